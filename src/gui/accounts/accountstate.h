#pragma once

#include "accounts/accountapp.h"
#include "accounts/connectionvalidator.h"
#include "network/account.h"

#include <QByteArray>
#include <QDateTime>
#include <QElapsedTimer>
#include <QExplicitlySharedDataPointer>
#include <QJsonDocument>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QSharedData>
#include <QSharedPointer>
#include <QStringList>

class QSettings;

namespace FHC {

class AbstractCredentials;
class AccountState;
class RemoteWipe;
using AccountStatePtr = QExplicitlySharedDataPointer<AccountState>;
using AccountAppPtr = QSharedPointer<AccountApp>;

/**
 * Whether one account can reach its server: starts connection checks, turns
 * their outcome into one of eight states, handles credentials that went bad
 * and brings the account back gradually after an outage. Also keeps the
 * server's navigation apps and the notification settings of the account.
 *
 * Held through AccountStatePtr; destroyed when the last handle goes.
 */
class AccountState : public QObject, public QSharedData
{
    Q_OBJECT
    Q_PROPERTY(FHC::AccountPtr account MEMBER _account)

public:
    enum State : int {
        SignedOut,
        Disconnected,
        Connected,
        ServiceUnavailable,
        MaintenanceMode,
        NetworkError,
        ConfigurationError,
        AskingCredentials,
    };
    Q_ENUM(State)

    explicit AccountState(AccountPtr account);
    ~AccountState() override;

    /// Nothing of the state is stored: the settings are not read.
    static AccountState *loadFromSettings(AccountPtr account, QSettings &settings);
    void writeToSettings(QSettings &settings);

    AccountPtr account() const { return _account; }

    ConnectionValidator::Status connectionStatus() const { return _connectionStatus; }
    /// The last check's outcome, also one held back while recovering; a sign-out clears it but for a TLS error.
    ConnectionValidator::Status lastConnectionStatus() const { return _lastConnectionValidatorStatus; }
    QStringList connectionErrors() const { return _connectionErrors; }

    State state() const { return _state; }
    static QString stateString(State state);

    bool isSignedOut() const { return _state == SignedOut; }
    bool isConnected() const { return _state == Connected; }

    void signOutByUi();
    void signIn();
    void trySignIn();
    void freshConnectionAttempt();
    void handleInvalidCredentials();

    /// A new settings object at "Accounts/<id>", owned by the caller.
    QSettings *settings();

    void tagLastSuccessfullETagRequest(const QDateTime &tp);

    QByteArray notificationsEtagResponseHeader() const { return _notificationsEtagResponseHeader; }
    void setNotificationsEtagResponseHeader(const QByteArray &value) { _notificationsEtagResponseHeader = value; }
    QByteArray navigationAppsEtagResponseHeader() const { return _navigationAppsEtagResponseHeader; }
    void setNavigationAppsEtagResponseHeader(const QByteArray &value) { _navigationAppsEtagResponseHeader = value; }

    bool isDesktopNotificationsAllowed() const { return _isDesktopNotificationsAllowed; }
    void setDesktopNotificationsAllowed(bool isAllowed);

    /// Shared: the tray keeps apps across a refresh of the list.
    QList<AccountAppPtr> appList() const { return _apps; }
    AccountAppPtr findApp(const QString &appId) const;

    /// Milliseconds between the first Connected after an outage and the return to Connected.
    int reconnectionDelay() const { return _maintenanceToConnectedDelay; }
    void setReconnectionDelay(int msec) { _maintenanceToConnectedDelay = msec; }

    QSharedPointer<RemoteWipe> remoteWipe() const { return _remoteWipe; }

    /// Whether a connection check runs now; a new one is refused meanwhile.
    bool isConnectionCheckRunning() const { return !_connectionValidator.isNull(); }

public slots:
    void setState(FHC::AccountState::State state);
    void checkConnectivity();
    void fetchNavigationApps();

signals:
    void stateChanged(FHC::AccountState::State state);
    void isConnectedChanged();
    void hasFetchedNavigationApps();
    void desktopNotificationsAllowedChanged();

protected slots:
    void slotConnectionValidatorResult(FHC::ConnectionValidator::Status status, const QStringList &errors);
    void slotHandleRemoteWipeCheck();
    void slotCredentialsFetched(FHC::AbstractCredentials *creds);
    void slotCredentialsAsked(FHC::AbstractCredentials *creds);
    void slotNavigationAppsFetched(const QJsonDocument &reply, int statusCode);
    void slotEtagResponseHeaderReceived(const QByteArray &value, int statusCode);
    void slotOcsError(int statusCode, const QString &message);

private:
    /// The gradual return after an outage; true when the result is to be applied now.
    bool mayApplyConnected();
    void applyValidatorStatus(ConnectionValidator::Status status);
    /// Forgets the credentials once the app-password read they would delete has answered.
    void forgetCredentialsAfterAppPasswordRead();

    AccountPtr _account;
    State _state = Disconnected;
    ConnectionValidator::Status _connectionStatus = ConnectionValidator::Undefined;
    ConnectionValidator::Status _lastConnectionValidatorStatus = ConnectionValidator::Undefined;
    QStringList _connectionErrors;
    bool _waitingForNewCredentials = false;
    QDateTime _timeOfLastETagCheck;
    QPointer<ConnectionValidator> _connectionValidator;
    QByteArray _notificationsEtagResponseHeader;
    QByteArray _navigationAppsEtagResponseHeader;
    QElapsedTimer _timeSinceMaintenanceOver;
    int _maintenanceToConnectedDelay;
    QSharedPointer<RemoteWipe> _remoteWipe;
    QList<AccountAppPtr> _apps;
    bool _isDesktopNotificationsAllowed = true;
    QMetaObject::Connection _pendingForget;
};

} // namespace FHC

Q_DECLARE_METATYPE(FHC::AccountStatePtr)
Q_DECLARE_METATYPE(FHC::AccountState *)
