#pragma once

#include "wizard/abstractcredentialswizardpage.h"

#include <QSize>

namespace FHC {

class FarhavenWizard;
class WebView;

/// The setup wizard's login inside an embedded web view (login flow v1), or the provider's registration page.
class WebViewPage : public AbstractCredentialsWizardPage
{
    Q_OBJECT
public:
    /// `parent` is the wizard; it adopts the page when adding it.
    explicit WebViewPage(QWidget *parent = nullptr);
    ~WebViewPage() override;

    void initializePage() override;
    void cleanupPage() override;
    bool isComplete() const override;
    AbstractCredentials *getCredentials() const override;
    void setConnected() override;

private slots:
    void urlCatched(const QString &user, const QString &pass, const QString &host);

private:
    void resizeWizard();

    FarhavenWizard *_wizard;
    WebView *_loginView;
    QString _user;
    QString _pass;
    QSize _savedWizardSize;
};

} // namespace FHC
