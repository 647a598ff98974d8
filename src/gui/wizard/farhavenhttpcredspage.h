#pragma once

#include "wizard/abstractcredentialswizardpage.h"

#include <memory>

class QProgressIndicator;

namespace FHC {

class FarhavenWizard;

/// The login with user name and password (or an app password), tested by the setup driver before the wizard goes on.
class FarhavenHttpCredsPage : public AbstractCredentialsWizardPage
{
    Q_OBJECT
public:
    explicit FarhavenHttpCredsPage(QWidget *parent = nullptr);
    ~FarhavenHttpCredsPage() override;

    void initializePage() override;
    void cleanupPage() override;
    bool validatePage() override;
    AbstractCredentials *getCredentials() const override;
    void setConnected() override;
    /// An empty text hides the error.
    void setErrorString(const QString &error);

public slots:
    void slotStyleChanged();

private:
    struct Form;

    void startSpinner();
    void stopSpinner();
    void setupCustomization();

    std::unique_ptr<Form> _ui;
    bool _credentialsAccepted = false;
    QProgressIndicator *_progressIndicator;
    FarhavenWizard *_wizard;
};

} // namespace FHC
