#pragma once

#include <QWizardPage>

#include <memory>

namespace FHC {

class FarhavenWizard;

/**
 * The setup wizard's first page: a slide show of what the service offers,
 * log in to an existing server, create an account with a provider, or read
 * how to host one's own server.
 */
class WelcomePage : public QWizardPage
{
    Q_OBJECT
public:
    explicit WelcomePage(FarhavenWizard *wizard);
    ~WelcomePage() override;

    int nextId() const override;
    void initializePage() override;
    void setLoginButtonDefault();

private:
    struct Form;

    void setupUi();
    void setupSlideShow();
    void setupLoginButton();
    void setupCreateAccountButton();
    void setupHostYourOwnServerLabel();
    void styleSlideShow();

    std::unique_ptr<Form> _ui;
    FarhavenWizard *_wizard;
    int _nextPage;
};

} // namespace FHC
