/*
 * Tracks whether one account can reach its server and reports that through signals.
 * checkConnectivity() fetches the credentials if needed and runs one ConnectionValidator; the
 * result passes through slotConnectionValidatorResult() and applyValidatorStatus() to setState(),
 * which may start the next check itself. _waitingForNewCredentials blocks checks while the
 * keychain or the user is asked, so whatever ends the wait must clear it before checking again.
 * Failed requests and a lost push connection bring a check forward. Once connected, the server's
 * navigation apps are fetched.
 */
#include "accounts/accountstate.h"

#include "accounts/ocsnavigationappsjob.h"
#include "accounts/remotewipe.h"
#include "config/configfile.h"
#include "creds/abstractcredentials.h"
#include "creds/httpcredentials.h"
#include "network/serverunreachable.h"

#include <QJsonArray>
#include <QJsonObject>
#include <QLoggingCategory>
#include <QMetaEnum>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QRandomGenerator>
#include <QSettings>
#include <QSslConfiguration>
#include <QTimer>

Q_LOGGING_CATEGORY(lcAccountState, "tidewell.gui.account.state", QtInfoMsg)

namespace FHC {

namespace {
    /// A request or the push connection found no server: a check now rather than at the next period.
    void checkAfterFailure(AccountState *state)
    {
        // Only a state that claims a connection is wrong now; the periodic check brings the others back.
        if (!state->isConnected() || state->isConnectionCheckRunning())
            return;
        qCInfo(lcAccountState) << state->account()->displayName() << "could not reach its server; checking the connection now";
        // A poll that succeeded a moment ago says nothing about this failure.
        state->tagLastSuccessfullETagRequest(QDateTime());
        state->checkConnectivity();
    }

    /// Every request of the account goes through its access manager, a sync run's among them.
    void watchReplies(AccountState *state, QNetworkAccessManager *manager)
    {
        if (!manager)
            return;
        // The state is the context object, so the connection ends with whichever of the two is
        // destroyed first. checkAfterFailure() ignores failures while a check is running, so a
        // check's own failed requests do not start another.
        QObject::connect(manager, &QNetworkAccessManager::finished, state, [state](QNetworkReply *reply) {
            if (isServerUnreachable(*reply))
                checkAfterFailure(state);
        });
    }
}

// The delay after maintenance is drawn once per state: bounded() yields 0 to 239999, so it lies
// between 60000 and 299999 ms, one to just under five minutes. Clients of one server thus do not
// all return at the same moment.
AccountState::AccountState(AccountPtr account)
    : _account(account)
    , _maintenanceToConnectedDelay(60000 + static_cast<int>(QRandomGenerator::global()->bounded(240000u)))
{
    qRegisterMetaType<AccountState *>("AccountState*");
    qRegisterMetaType<AccountStatePtr>("FHC::AccountStatePtr");

    // Outlives this state while it tells the server about a wipe.
    _remoteWipe = QSharedPointer<RemoteWipe>(new RemoteWipe(_account), &RemoteWipe::release);

    // Credentials the account itself reports as invalid lead to a sign-out and a wipe check. Those
    // a connection check finds wrong go to handleInvalidCredentials() instead, which may ask the
    // user.
    connect(_account.data(), &Account::invalidCredentials, this, &AccountState::slotHandleRemoteWipeCheck);
    connect(_account.data(), &Account::credentialsFetched, this, &AccountState::slotCredentialsFetched);
    connect(_account.data(), &Account::credentialsAsked, this, &AccountState::slotCredentialsAsked);
    connect(_account.data(), &Account::pushNotificationsDisabled, this, [this] { checkAfterFailure(this); });
    watchReplies(this, _account->networkAccessManager());
    connect(this, &AccountState::isConnectedChanged, this, [this] {
        if (isConnected())
            fetchNavigationApps();
    });
}

AccountState::~AccountState() = default;

// Reads nothing from the group, as no values of the state are stored. The caller takes over the
// new object; AccountManager::restore() passes it on to addAccountState(), which puts it in a
// shared pointer.
AccountState *AccountState::loadFromSettings(AccountPtr account, QSettings &settings)
{
    Q_UNUSED(settings)
    return new AccountState(account);
}

// Writes nothing; the account's own values are stored by AccountManager::saveAccountHelper().
void AccountState::writeToSettings(QSettings &settings)
{
    Q_UNUSED(settings)
}

QString AccountState::stateString(State state)
{
    switch (state) {
    case SignedOut:
        return tr("Signed out");
    case Disconnected:
        return tr("Disconnected");
    case Connected:
        return tr("Connected");
    case ServiceUnavailable:
        return tr("Service unavailable");
    case MaintenanceMode:
        return tr("Maintenance mode");
    case NetworkError:
        return tr("Network error");
    case ConfigurationError:
        return tr("Configuration error");
    case AskingCredentials:
        return tr("Asking Credentials");
    }
    return tr("Unknown account state");
}

// Every change of _state in this code goes through here. The follow-up work, including a new
// check, is started before the signals are emitted.
void AccountState::setState(State state)
{
    if (_state == state) {
        // A repeated state is still announced but starts no work. A second ServiceUnavailable
        // result ends here; without this, each one would launch another full check for as long as
        // the outage lasts.
        emit stateChanged(_state);
        return;
    }

    qCInfo(lcAccountState) << "AccountState state change: " << stateString(_state) << "->" << stateString(state);
    const State oldState = _state;
    _state = state;

    if (_state == SignedOut) {
        _connectionStatus = ConnectionValidator::Undefined;
        _connectionErrors.clear();
        // A signed-out account is not connected, whatever the last check found; the tray offers
        // "Log in" on this. A TLS error stays: the periodic check tries to sign in again on it.
        if (_lastConnectionValidatorStatus != ConnectionValidator::SslError)
            _lastConnectionValidatorStatus = ConnectionValidator::Undefined;
    } else if (oldState == SignedOut && _state == Disconnected) {
        checkConnectivity();
    } else if (_state == ServiceUnavailable) {
        // The running validator reported the outage and deletes itself; a new full check
        // finds out whether the server is in maintenance.
        _connectionValidator = nullptr;
        checkConnectivity();
    }

    // Only steps into or out of Connected count: from Disconnected to NetworkError, stateChanged
    // is emitted alone.
    if (oldState == Connected || _state == Connected)
        emit isConnectedChanged();
    emit stateChanged(_state);
}

// Credentials and cookies are dropped before the state changes, so listeners of stateChanged see
// the account already without them.
void AccountState::signOutByUi()
{
    if (AbstractCredentials *creds = _account->credentials())
        creds->forgetSensitiveData();
    _account->clearCookieJar();
    setState(SignedOut);
}

// The flag must be cleared first: the step from SignedOut to Disconnected makes setState() call
// checkConnectivity(), which returns at once while the flag is set. In other states nothing
// happens.
void AccountState::signIn()
{
    if (_state == SignedOut) {
        _waitingForNewCredentials = false;
        setState(Disconnected);
    }
}

// The rejected certificates are reset before signIn() starts its check, so earlier refusals do not
// decide it. The state is tested again afterwards in case it has changed meanwhile.
void AccountState::trySignIn()
{
    if (!isSignedOut() || !_account)
        return;
    _account->resetRejectedCertificates();
    if (isSignedOut())
        signIn();
}

// Leaving Connected first forces a full check, since the recent-poll shortcut and the lighter
// authentication check both apply only to a connected account.
void AccountState::freshConnectionAttempt()
{
    if (isConnected())
        setState(Disconnected);
    checkConnectivity();
}

// Returns a new object standing in the account's own group, such as "Accounts/0" for the id "0".
// The caller must delete it.
QSettings *AccountState::settings()
{
    auto settings = ConfigFile::settingsWithGroup(QStringLiteral("Accounts"));
    settings->beginGroup(_account->id());
    return settings;
}

// A recent time lets checkConnectivity() skip its check; an invalid one switches that shortcut
// off.
void AccountState::tagLastSuccessfullETagRequest(const QDateTime &tp)
{
    _timeOfLastETagCheck = tp;
}

void AccountState::setDesktopNotificationsAllowed(bool isAllowed)
{
    if (_isDesktopNotificationsAllowed == isAllowed)
        return;
    _isDesktopNotificationsAllowed = isAllowed;
    emit desktopNotificationsAllowedChanged();
}

AccountAppPtr AccountState::findApp(const QString &appId) const
{
    // An app sent without an id has an empty one, so an empty search text would otherwise match
    // it.
    if (appId.isEmpty())
        return AccountAppPtr();
    for (const auto &app : _apps) {
        if (app->id() == appId)
            return app;
    }
    return AccountAppPtr();
}

// Runs at most one check at a time and does nothing while signed out or waiting for credentials.
// The outcome arrives later in slotConnectionValidatorResult().
void AccountState::checkConnectivity()
{
    if (isSignedOut() || _waitingForNewCredentials)
        return;

    if (_connectionValidator) {
        qCWarning(lcAccountState) << "ConnectionValidator already running, ignoring" << _account->displayName();
        return;
    }

    // Credentials come from the keychain first; their answer starts the check again.
    AbstractCredentials *creds = _account->credentials();
    if (creds && !creds->wasFetched()) {
        // Set before the fetch, because the answer clears it. Set afterwards, it would stay on for
        // good if the answer came during the call.
        _waitingForNewCredentials = true;
        creds->fetchFromKeychain();
        return;
    }

    // The interval is turned into whole seconds: 30000 gives 30, so a poll 30 s ago still counts
    // and one 31 s ago does not. The validity test below is needed because secsTo() returns 0 for
    // an invalid time, which would look recent.
    const qint64 pollSeconds = ConfigFile().remotePollInterval().count() / 1000;
    const qint64 elapsed = _timeOfLastETagCheck.secsTo(QDateTime::currentDateTimeUtc());
    if (isConnected() && _timeOfLastETagCheck.isValid() && elapsed <= pollSeconds) {
        qCDebug(lcAccountState) << _account->displayName() << "The last ETag check succeeded within the last "
                                << pollSeconds << "s (" << elapsed << "s). No connection check needed!";
        return;
    }

    auto validator = new ConnectionValidator(AccountStatePtr(this));
    _connectionValidator = validator;
    connect(validator, &ConnectionValidator::connectionResult, this, &AccountState::slotConnectionValidatorResult);
    // A connected account only has its login checked. In any other state the server is examined
    // too, after resetting the access manager and the TLS configuration.
    if (isConnected()) {
        validator->checkAuthentication();
    } else {
        const QNetworkAccessManager *before = _account->networkAccessManager();
        _account->resetNetworkAccessManager();
        // A new manager lacks the connection made for the old one. Watching the same manager twice
        // would handle each failure twice.
        if (_account->networkAccessManager() != before)
            watchReplies(this, _account->networkAccessManager());
        _account->setSslConfiguration(QSslConfiguration());
        validator->checkServerAndAuth();
    }
}

// Holds back the first Connected results after an outage until the delay is over.
// _connectionStatus still names the outage during that time, because
// slotConnectionValidatorResult() returns before updating it when this gives false.
bool AccountState::mayApplyConnected()
{
    if (_connectionStatus != ConnectionValidator::ServiceUnavailable
        && _connectionStatus != ConnectionValidator::MaintenanceMode)
        return true;

    if (!_timeSinceMaintenanceOver.isValid()) {
        qCInfo(lcAccountState) << "AccountState reconnection: delaying for" << _maintenanceToConnectedDelay << "ms";
        _timeSinceMaintenanceOver.start();
        // The extra 100 ms place the check after the delay: with 90000 ms it starts at about
        // 90100, when elapsed() is no longer below the limit.
        QTimer::singleShot(_maintenanceToConnectedDelay + 100, this, &AccountState::checkConnectivity);
        return false;
    }
    if (_timeSinceMaintenanceOver.elapsed() < _maintenanceToConnectedDelay) {
        qCInfo(lcAccountState) << "AccountState reconnection: only" << _timeSinceMaintenanceOver.elapsed() << "ms have passed";
        return false;
    }
    return true;
}

// Takes the result of a check. One that arrives after signing out is dropped, so it cannot bring
// the account back.
void AccountState::slotConnectionValidatorResult(ConnectionValidator::Status status, const QStringList &errors)
{
    if (isSignedOut()) {
        qCWarning(lcAccountState) << "Signed out, ignoring" << status << _account->url().toString(QUrl::RemoveUserInfo);
        return;
    }

    // Recorded even when a Connected result is held back below, so this value can be ahead of
    // _connectionStatus.
    _lastConnectionValidatorStatus = status;
    if (status == ConnectionValidator::Connected && !mayApplyConnected())
        return;

    if (_connectionStatus != status) {
        qCInfo(lcAccountState).noquote() << "AccountState connection status change: "
                                         << QMetaEnum::fromType<ConnectionValidator::Status>().valueToKey(_connectionStatus)
                                         << "->" << QMetaEnum::fromType<ConnectionValidator::Status>().valueToKey(status);
        _connectionStatus = status;
    }
    _connectionErrors = errors;
    applyValidatorStatus(status);
}

void AccountState::applyValidatorStatus(ConnectionValidator::Status status)
{
    switch (status) {
    case ConnectionValidator::Connected:
        // A check that merely confirms the connection stops here, so the apps and the push
        // connection are not set up again each time.
        if (_state != Connected) {
            setState(Connected);
            fetchNavigationApps();
            _account->trySetupPushNotifications();
        }
        break;
    case ConnectionValidator::Undefined:
    case ConnectionValidator::NotConfigured:
        setState(Disconnected);
        break;
    case ConnectionValidator::ServerVersionMismatch:
        setState(ConfigurationError);
        break;
    case ConnectionValidator::CredentialsNotReady:
    case ConnectionValidator::CredentialsWrong:
        handleInvalidCredentials();
        break;
    case ConnectionValidator::SslError:
        setState(SignedOut);
        break;
    case ConnectionValidator::StatusNotFound:
    case ConnectionValidator::Timeout:
        setState(NetworkError);
        break;
    case ConnectionValidator::ServiceUnavailable:
        // Every new outage discards the time already waited; the next Connected result starts the
        // delay from zero.
        _timeSinceMaintenanceOver.invalidate();
        setState(ServiceUnavailable);
        break;
    case ConnectionValidator::MaintenanceMode:
        _timeSinceMaintenanceOver.invalidate();
        setState(MaintenanceMode);
        break;
    }
}

// Tries to renew the login, first without the user if possible. The flag is set before setState(),
// so a check requested by a listener does not start in between, and a repeated report returns at
// the top. Without a credentials object the account is signed out.
void AccountState::handleInvalidCredentials()
{
    if (isSignedOut() || _waitingForNewCredentials)
        return;

    qCInfo(lcAccountState) << "Invalid credentials for" << _account->url().toString(QUrl::RemoveUserInfo) << "asking user";
    _waitingForNewCredentials = true;
    setState(AskingCredentials);

    AbstractCredentials *creds = _account->credentials();
    if (!creds) {
        _waitingForNewCredentials = false;
        setState(SignedOut);
        return;
    }
    if (creds->ready())
        creds->invalidateToken();
    // When refreshAccessToken() returns true the user is not asked, and the flag stays set until
    // one of the credentials slots clears it.
    if (auto httpCreds = qobject_cast<HttpCredentials *>(creds)) {
        if (httpCreds->refreshAccessToken())
            return;
    }
    creds->askFromUser();
}

// Continues the check that checkConnectivity() broke off to read the keychain. The flag has to go
// first, or that call would return at once.
void AccountState::slotCredentialsFetched(AbstractCredentials *)
{
    qCInfo(lcAccountState) << "Fetched credentials for" << _account->url().toString(QUrl::RemoveUserInfo)
                           << "attempting to connect";
    _waitingForNewCredentials = false;
    checkConnectivity();
}

void AccountState::slotCredentialsAsked(AbstractCredentials *creds)
{
    qCInfo(lcAccountState) << "Credentials asked for" << _account->url().toString(QUrl::RemoveUserInfo)
                           << "are they ready?" << (creds && creds->ready() ? "true" : "false");
    _waitingForNewCredentials = false;

    if (!creds || !creds->ready()) {
        // The user cancelled or gave nothing.
        setState(SignedOut);
        return;
    }

    if (_connectionValidator) {
        // Restart the check with the new credentials.
        _connectionValidator->deleteLater();
        // checkConnectivity() refuses to start while this pointer is set, and deleteLater() takes
        // effect only after control returns to the event loop.
        _connectionValidator = nullptr;
    }
    checkConnectivity();
}

// Postpones erasing the credentials until the app password has been read. One pending connection
// is enough, so further calls before that return at once.
void AccountState::forgetCredentialsAfterAppPasswordRead()
{
    if (_pendingForget)
        return;
    _pendingForget = connect(_account.data(), &Account::appPasswordRetrieved, this, [this] {
        // Makes this a one-time reaction; emptying the handle lets a later call set up a new one.
        disconnect(_pendingForget);
        _pendingForget = QMetaObject::Connection();
        if (AbstractCredentials *creds = _account->credentials())
            creds->forgetSensitiveData();
    });
}

void AccountState::slotHandleRemoteWipeCheck()
{
    // Signed out as by the user, except that the keychain entries go only once the
    // app password the wipe check needs has been read.
    if (_account->credentials())
        forgetCredentialsAfterAppPasswordRead();
    _account->clearCookieJar();
    setState(SignedOut);

    qCInfo(lcAccountState) << "Invalid credentials for" << _account->url().toString(QUrl::RemoveUserInfo)
                           << "checking for remote wipe request";
    // Ends a wait that a check or a login request had begun, as the account is now signed out.
    _waitingForNewCredentials = false;
    setState(SignedOut);
}

// Sends the ETag of the last list received, so an unchanged list can be answered with 304 and no
// content. The header is empty until a first answer has supplied an ETag.
void AccountState::fetchNavigationApps()
{
    auto job = new OcsNavigationAppsJob(_account);
    job->addRawHeader("If-None-Match", _navigationAppsEtagResponseHeader);
    connect(job, &OcsNavigationAppsJob::appsJobFinished, this, &AccountState::slotNavigationAppsFetched);
    connect(job, &OcsNavigationAppsJob::etagResponseHeaderReceived, this, &AccountState::slotEtagResponseHeaderReceived);
    connect(job, &OcsNavigationAppsJob::ocsError, this, &AccountState::slotOcsError);
    job->getNavigationApps();
}

// Only a 200 answer carries a list. Keeping the ETag of an error answer could make a later request
// report an unchanged list that was never received.
void AccountState::slotEtagResponseHeaderReceived(const QByteArray &value, int statusCode)
{
    if (statusCode != 200)
        return;
    qCDebug(lcAccountState) << "New navigation apps ETag Response Header received " << value;
    _navigationAppsEtagResponseHeader = value;
}

void AccountState::slotOcsError(int statusCode, const QString &message)
{
    qCDebug(lcAccountState) << "Error " << statusCode << " while fetching new navigation apps: " << message;
}

// A 304 keeps the present entries and emits nothing. Other answers replace the whole list, so an
// empty reply leaves it empty.
void AccountState::slotNavigationAppsFetched(const QJsonDocument &reply, int statusCode)
{
    if (!_account)
        return;
    if (statusCode == 304) {
        qCWarning(lcAccountState) << "Status code " << statusCode << " Not Modified - No new navigation apps.";
        return;
    }

    _apps.clear();
    if (!reply.isEmpty()) {
        // The entries are expected under "ocs" and then "data". If either is missing, Qt returns
        // an empty array and the loop adds nothing.
        const QJsonArray navLinks = reply.object().value(QStringLiteral("ocs")).toObject().value(QStringLiteral("data")).toArray();
        for (const QJsonValue &value : navLinks) {
            const QJsonObject navLink = value.toObject();
            _apps.append(AccountAppPtr(new AccountApp(navLink.value(QStringLiteral("name")).toString(),
                QUrl(navLink.value(QStringLiteral("href")).toString()), navLink.value(QStringLiteral("id")).toString(),
                QUrl(navLink.value(QStringLiteral("icon")).toString()))));
        }
    }
    // Emitted for an empty list as well, so that listeners can drop entries that are gone.
    emit hasFetchedNavigationApps();
}

} // namespace FHC
