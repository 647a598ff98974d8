#pragma once

#include "creds/httpcredentials.h"
#include "creds/oauth.h"

#include <QPointer>
#include <QUrl>

namespace FHC {

/**
 * User name and password (or OAuth token) credentials of the client program.
 * When the server refuses them, asking the user finds out how the server
 * wants to log in: a password dialog, or an OAuth login in the browser.
 */
class HttpCredentialsGui : public HttpCredentials
{
    Q_OBJECT
public:
    HttpCredentialsGui();
    HttpCredentialsGui(const QString &user, const QString &password, const QByteArray &clientCertBundle,
        const QByteArray &clientCertPassword);
    /// After an OAuth login: the access token goes in as the password.
    HttpCredentialsGui(const QString &user, const QString &password, const QString &refreshToken,
        const QByteArray &clientCertBundle, const QByteArray &clientCertPassword);
    ~HttpCredentialsGui() override;

    /// Starts asking and returns at once; asked() tells the end.
    void askFromUser() override;

    /// The browser link of the running OAuth login; invalid when none runs.
    QUrl authorisationLink() const;

    /// The hint with a link to the server's app-password page; empty for servers too old to have one.
    static QString requestAppPasswordText(const Account *account);

public slots:
    void askFromUserAsync();
    void asyncAuthResult(FHC::OAuth::Result result, const QString &user, const QString &accessToken,
        const QString &refreshToken);
    void showDialog();

signals:
    void authorisationLinkChanged();

private:
    void startOAuth();
    void dropOAuth();

    QPointer<OAuth> _asyncAuth;
};

} // namespace FHC
