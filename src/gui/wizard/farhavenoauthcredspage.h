#pragma once

#include "creds/oauth.h"
#include "wizard/abstractcredentialswizardpage.h"

#include <QSharedPointer>

#include <memory>

namespace FHC {

class Account;
using AccountPtr = QSharedPointer<Account>;

/**
 * The OAuth login in the system browser: the page only tells the user to
 * switch to the browser, and hands the tokens to the setup driver's test.
 * Without a browser it falls back to the user-and-password page.
 */
class FarhavenOAuthCredsPage : public AbstractCredentialsWizardPage
{
    Q_OBJECT
public:
    FarhavenOAuthCredsPage();
    ~FarhavenOAuthCredsPage() override;

    void initializePage() override;
    void cleanupPage() override;
    bool isComplete() const override;
    AbstractCredentials *getCredentials() const override;
    void setConnected() override;

public slots:
    void asyncAuthResult(FHC::OAuth::Result result, const QString &user, const QString &token, const QString &reniewToken);

protected slots:
    void slotOpenBrowser();
    void slotCopyLinkToClipboard();

private:
    struct Form;

    AccountPtr account() const;

    QString _loginUser;
    QString _accessToken;
    QString _refreshToken;
    std::unique_ptr<OAuth> _oauth;
    std::unique_ptr<Form> _ui;
};

} // namespace FHC
