#pragma once

#include "network/account.h"

#include <QExplicitlySharedDataPointer>
#include <QJsonDocument>
#include <QJsonObject>
#include <QNetworkProxy>
#include <QObject>
#include <QStringList>
#include <QTimer>
#include <QUrl>

class QNetworkReply;

namespace FHC {

class AccountState;
class UserInfo;
using AccountStatePtr = QExplicitlySharedDataPointer<AccountState>;

/**
 * Checks once whether an account can reach and use its server, reports the
 * outcome through connectionResult() exactly once and then deletes itself.
 *
 * The full check (checkServerAndAuth) sets the proxy up, reads the status
 * document, authenticates, reads the capabilities and the user information
 * and starts the end-to-end encryption; checkAuthentication alone sends one
 * authenticated request as a ping.
 */
class ConnectionValidator : public QObject
{
    Q_OBJECT
public:
    explicit ConnectionValidator(AccountStatePtr accountState, QObject *parent = nullptr);
    ~ConnectionValidator() override;

    enum Status {
        Undefined,
        Connected,
        NotConfigured,
        ServerVersionMismatch,
        CredentialsNotReady,
        CredentialsWrong,
        SslError,
        StatusNotFound,
        ServiceUnavailable,
        MaintenanceMode,
        Timeout,
    };
    Q_ENUM(Status)

    /// Bounds of the check, in milliseconds; changeable so tests take seconds.
    struct Timeouts
    {
        int request = 57000; // status document, authentication, capabilities
        int proxyLookup = 57000; // the system proxy look-up
        int encryptionStartUp = 5 * 60 * 1000; // may wait for the user's mnemonic
    };
    static Timeouts timeouts();
    static void setTimeouts(const Timeouts &timeouts);

    /// Whether the account may follow its status document from `from` to `to`.
    static bool isAcceptedMove(const QUrl &from, const QUrl &to);

public slots:
    void checkServerAndAuth();
    void checkAuthentication();
    void systemProxyLookupDone(const QNetworkProxy &proxy);

signals:
    void connectionResult(FHC::ConnectionValidator::Status status, const QStringList &errors);

protected slots:
    void slotCheckServerAndAuth();
    void slotStatusFound(const QUrl &url, const QJsonObject &info);
    void slotNoStatusFound(QNetworkReply *reply);
    void slotJobTimeout(const QUrl &url);
    void slotAuthSuccess();
    void slotAuthFailed(QNetworkReply *reply);
    void slotCapabilitiesRecieved(const QJsonDocument &json);
    void slotUserFetched(FHC::UserInfo *userInfo);

private:
    void reportConnected();
    void reportResult(Status status);
    void checkServerCapabilities();
    void fetchUser();
    bool setAndCheckServerVersion(const QString &version);
    /// Ends the check as Timeout when the step that starts now does not answer in time.
    void armWatchdog(int msec, const QString &step);

    QStringList _errors;
    AccountStatePtr _accountState;
    AccountPtr _account;
    bool _isCheckingServerAndAuth = false;
    bool _reported = false;
    QTimer _watchdog;
    QString _watchedStep;
};

} // namespace FHC
