/*
 * Stands for one account in the tray: it passes on the account's name, avatar, status and apps,
 * keeps its activities and notifications up to date, and sends the actions a user picks on a
 * notification. News comes by push when the server offers it for both activities and notifications
 * and the channel is ready; otherwise a poll timer drives slotRefresh(). Both ways end in the same
 * refresh methods. Actions under way are held by job in _pendingActions, which ties an answer to
 * the entry it was meant for. retire() cuts the user off from its timers and the shared objects it
 * listens to.
 */
#include "tray/user.h"

#include "accounts/accountapp.h"
#include "accounts/accountmanager.h"
#include "config/configfile.h"
#include "config/logger.h"
#include "creds/abstractcredentials.h"
#include "desktop/urlopener.h"
#include "folders/folder.h"
#include "folders/folderman.h"
#include "network/abstractnetworkjob.h"
#include "network/capabilities.h"
#include "network/jobs/avatarjob.h"
#include "network/pushnotifications.h"
#include "network/services/userstatusconnector.h"
#include "propagation/progressdispatcher.h"
#include "tray/activitylistmodel.h"
#include "tray/notificationconfirmjob.h"
#include "tray/servernotificationhandler.h"
#include "tray/unifiedsearchresultslistmodel.h"
#include "tray/userappsmodel.h"

#include <QElapsedTimer>
#include <QLoggingCategory>
#include <QNetworkReply>

Q_DECLARE_LOGGING_CATEGORY(lcActivity)

namespace FHC {

namespace {
    // A single store for all users, so setTiming() changes the clock and the periods for each of
    // them at once.
    User::Timing &timingStore()
    {
        static User::Timing timing;
        return timing;
    }

    const QString parlanceAppId = QStringLiteral("hollin");
}

void User::setTiming(const Timing &timing)
{
    timingStore() = timing;
}

const User::Timing &User::timing()
{
    return timingStore();
}

qint64 User::monotonicNow()
{
    // A replacement clock takes precedence and its value is used as it is, so it has to keep to
    // the same rule as the built-in one: never negative, as -1 marks a time not set.
    if (timing().monotonicMsecs)
        return timing().monotonicMsecs();
    static QElapsedTimer clock;
    if (!clock.isValid())
        clock.start();
    // Never 0 or below: -1 means "not started".
    return clock.elapsed() + 1;
}

qint64 User::epochNow()
{
    return timing().epochMsecs ? timing().epochMsecs() : QDateTime::currentMSecsSinceEpoch();
}

std::chrono::milliseconds User::pollInterval()
{
    // Zero or less means no override; the interval then comes from the configuration, read afresh
    // on each call.
    if (timing().pollInterval.count() > 0)
        return timing().pollInterval;
    return ConfigFile().notificationRefreshInterval();
}

User::User(AccountStatePtr account, bool isCurrent, QObject *parent)
    : QObject(parent)
    , _account(account)
    , _isCurrentUser(isCurrent)
    , _activityModel(new ActivityListModel(_account.data(), this))
    , _unifiedSearchResultsModel(new UnifiedSearchResultsListModel(_account.data(), this))
{
    ProgressDispatcher *dispatcher = ProgressDispatcher::instance();
    connect(dispatcher, &ProgressDispatcher::progressInfo, this, &User::slotProgressInfo);
    connect(dispatcher, &ProgressDispatcher::itemCompleted, this, &User::slotItemCompleted);
    connect(dispatcher, &ProgressDispatcher::syncError, this, &User::slotAddError);
    connect(dispatcher, &ProgressDispatcher::addErrorToGui, this,
        [this](const QString &alias, SyncFileItem::Status status, const QString &message, const QString &subject) {
            slotAddErrorToGui(alias, status, message, subject);
        });

    connect(&_pollTimer, &QTimer::timeout, this, &User::slotRefresh);
    connect(&_expiredActivitiesCheckTimer, &QTimer::timeout, this, &User::slotCheckExpiredActivities);

    // The user is the context: a user that went away hears nothing more.
    connect(_account.data(), &AccountState::stateChanged, this, [this] {
        if (isConnected())
            slotRefreshImmediately();
    });
    connect(_account.data(), &AccountState::stateChanged, this, &User::accountStateChanged);
    connect(_account.data(), &AccountState::hasFetchedNavigationApps, this, &User::slotRebuildNavigationAppList);
    connect(_account.data(), &AccountState::desktopNotificationsAllowedChanged, this, &User::desktopNotificationsAllowedChanged);
    Account *acc = _account->account().data();
    connect(acc, &Account::accountChangedDisplayName, this, &User::nameChanged);
    connect(acc, &Account::accountChangedAvatar, this, &User::avatarChanged);
    connect(acc, &Account::userStatusChanged, this, &User::statusChanged);
    connect(FolderMan::instance(), &FolderMan::folderListChanged, this, &User::hasLocalFolderChanged);
    connect(FolderMan::instance(), &FolderMan::folderListChanged, this, &User::slotFolderListChanged);

    // Desktop notifications leave through this signal: showDesktopNotification() emits guiLog and
    // the logger passes it on.
    connect(this, &User::guiLog, Logger::instance(), &Logger::guiLog);
    connect(_activityModel, &ActivityListModel::sendNotificationRequest, this, &User::slotSendNotificationRequest);
}

User::~User() = default;

void User::retire()
{
    // The timers are stopped and not disconnected, so starting one again would bring the refreshes
    // back.
    _pollTimer.stop();
    _expiredActivitiesCheckTimer.stop();
    for (const QMetaObject::Connection &connection : qAsConst(_pushConnections))
        disconnect(connection);
    _pushConnections.clear();
    _pushConnected = false;
    // Everything else was connected with the user as receiver or context.
    disconnect(_account.data(), nullptr, this, nullptr);
    disconnect(_account->account().data(), nullptr, this, nullptr);
    disconnect(ProgressDispatcher::instance(), nullptr, this, nullptr);
    disconnect(FolderMan::instance(), nullptr, this, nullptr);
    // keys() returns a copy, so the loop doesn't depend on the map staying unchanged. The jobs go
    // on; only their answers, and their destruction, no longer reach this user.
    for (QObject *job : _pendingActions.keys())
        disconnect(job, nullptr, this, nullptr);
    _pendingActions.clear();
}

AccountPtr User::account() const
{
    return _account->account();
}

Folder *User::getFolder() const
{
    // An account may have several sync folders; the first in the map's order is taken, and null is
    // returned when it has none.
    for (Folder *folder : FolderMan::instance()->map()) {
        if (folder->accountState() == _account.data())
            return folder;
    }
    return nullptr;
}

void User::openLocalFolder()
{
    if (const Folder *folder = getFolder())
        UrlOpener::open(QUrl::fromLocalFile(folder->path()));
}

void User::login() const
{
    account()->resetRejectedCertificates();
    _account->signIn();
}

void User::logout() const
{
    _account->signOutByUi();
}

void User::removeAccount() const
{
    AccountManager *manager = AccountManager::instance();
    manager->deleteAccount(_account.data());
    manager->save();
}

QString User::name() const
{
    // The display name can be empty, in which case the login name stands in; without credentials
    // the result is empty.
    const QString displayName = account()->davDisplayName();
    if (!displayName.isEmpty())
        return displayName;
    AbstractCredentials *credentials = account()->credentials();
    return credentials ? credentials->user() : QString();
}

QString User::server(bool shortened) const
{
    QString url = account()->url().toString();
    // Only the scheme is removed; a port or a path stays visible.
    if (shortened) {
        url.remove(QStringLiteral("https://"));
        url.remove(QStringLiteral("http://"));
    }
    return url;
}

int User::status() const
{
    const auto connector = account()->userStatusConnector();
    // Without a connector the user counts as online, while the message, icon and emoji below come
    // back empty.
    return connector ? int(connector->userStatus().state()) : int(UserStatus::OnlineStatus::Online);
}

QString User::statusMessage() const
{
    const auto connector = account()->userStatusConnector();
    return connector ? connector->userStatus().message() : QString();
}

QUrl User::statusIcon() const
{
    const auto connector = account()->userStatusConnector();
    return connector ? connector->userStatus().stateIcon() : QUrl();
}

QString User::statusEmoji() const
{
    const auto connector = account()->userStatusConnector();
    return connector ? connector->userStatus().icon() : QString();
}

bool User::serverHasUserStatus() const
{
    return account()->capabilities().userStatus();
}

bool User::hasActivities() const
{
    return account()->capabilities().hasActivities();
}

QImage User::avatar() const
{
    const QImage image = account()->avatar();
    // A null image is passed on as such and not cropped, so that callers can still tell that there
    // is no avatar.
    return image.isNull() ? QImage() : AvatarJob::makeCircularAvatar(image);
}

QString User::avatarUrl() const
{
    // Empty without an avatar, which lets a view choose its own fallback instead of asking the
    // image provider for nothing.
    if (account()->avatar().isNull())
        return QString();
    return QStringLiteral("image://avatars/") + account()->id();
}

AccountApp *User::parlanceApp() const
{
    // The raw pointer doesn't keep the app alive, so it should not be held beyond a rebuild of the
    // app list.
    return _account->findApp(parlanceAppId).data();
}

QList<QSharedPointer<AccountApp>> User::appList() const
{
    return _account->appList();
}

bool User::isConnected() const
{
    // Goes by the result of the last connection check, whereas the refresh methods ask the account
    // state's own isConnected().
    return _account->lastConnectionStatus() == ConnectionValidator::Connected;
}

bool User::isDesktopNotificationsAllowed() const
{
    return _account->isDesktopNotificationsAllowed();
}

bool User::isActivityOfCurrentAccount(const Folder *folder) const
{
    return folder && folder->accountState() == _account.data();
}

// Refreshes

void User::slotRefresh()
{
    // The status is fetched on each poll, before the push check, because the two push signals
    // connected here cover only notifications and activities.
    slotRefreshUserStatus();
    if (checkPushNotificationsAreReady()) {
        // Push events fetch; the first poll after push ends fetches activities again.
        _lastFetchAt = -1;
        return;
    }
    // Polls that come too soon after a fetch are dropped. With a free period of 15000 ms and a
    // fetch at 100000, a poll at 110000 does nothing and one at 116000 fetches notifications.
    if (_lastFetchAt >= 0) {
        const qint64 elapsed = monotonicNow() - _lastFetchAt;
        if (elapsed < timing().freePeriod.count()) {
            qCDebug(lcActivity) << "Do not check as last check is only secs ago: " << elapsed / 1000;
            return;
        }
    }
    // Returning before the time is noted leaves the next poll free to try again at once.
    if (!_account->isConnected())
        return;
    // Activities are fetched only on the first poll, or the first after push; later polls bring
    // just the notifications.
    if (_lastFetchAt < 0)
        slotRefreshActivities();
    slotRefreshNotifications();
    _lastFetchAt = monotonicNow();
}

void User::slotRefreshImmediately()
{
    // Neither looks at nor sets the time of the last fetch, so the free period can't hold it back
    // and the next poll isn't put off by it.
    if (_account->isConnected())
        slotRefreshActivities();
    slotRefreshNotifications();
}

void User::slotRefreshActivities()
{
    _activityModel->slotRefreshActivity();
}

void User::slotRefreshUserStatus()
{
    if (!_account->isConnected())
        return;
    if (const auto connector = account()->userStatusConnector())
        connector->fetchUserStatus();
}

void User::slotRefreshNotifications()
{
    // While an action waits for its answer, a fetched list could still hold the notification being
    // dealt with. The request is dropped and not queued; a later poll or push event has to ask
    // again.
    if (runningRequests() > 0) {
        qCWarning(lcActivity) << "Notification request counter not zero.";
        return;
    }
    // Only the newest list is shown: an older reply that arrives after it
    // would bring back what the user just dismissed.
    if (_notificationFetch)
        disconnect(_notificationFetch, &ServerNotificationHandler::newNotificationList, this, nullptr);
    auto handler = new ServerNotificationHandler(_account.data());
    _notificationFetch = handler;
    // Connected before the fetch starts, so no answer can be missed.
    connect(handler, &ServerNotificationHandler::newNotificationList, this, &User::slotBuildNotificationDisplay);
    handler->slotFetchNotifications();
}

void User::slotBuildNotificationDisplay(const ActivityList &list)
{
    // The account's name helps only when there are several to tell apart.
    const bool oneAccount = AccountManager::instance()->accounts().size() == 1;
    for (const Activity &activity : list)
        showDesktopNotification(activity._subject, oneAccount ? QString() : activity._accountName);
    // The whole answer at once: each change of the list makes the view lay its rows out again.
    _activityModel->setNotifications(list);
}

void User::showDesktopNotification(const QString &title, const QString &message)
{
    if (!ConfigFile().optionalServerNotifications() || !isDesktopNotificationsAllowed())
        return;
    const qint64 now = monotonicNow();
    // Repeats are held back until nothing new was shown for a whole window. With a window of 60000
    // ms, a text shown at 10000 is suppressed at 50000 and shown again at 71000. Only a
    // notification really shown moves the time, so another one shown at 50000 would keep the first
    // suppressed at 71000.
    if (_lastNotificationShownAt < 0 || now - _lastNotificationShownAt > timing().notificationWindow.count())
        _notificationCache.clear();
    const NotificationCache::Notification notification { title, message };
    if (_notificationCache.contains(notification))
        return;
    _notificationCache.insert(notification);
    emit guiLog(title, message);
    _lastNotificationShownAt = now;
}

// Actions of server notifications

void User::slotSendNotificationRequest(const QString &accountName, const QString &link, const QByteArray &verb, int row)
{
    qCInfo(lcActivity) << "Server Notification Request " << verb << link << "on account" << accountName;
    static const QList<QByteArray> validVerbs = { "GET", "PUT", "POST", "DELETE" };
    // The comparison is exact, so a verb in lower case is refused as well.
    if (!validVerbs.contains(verb)) {
        qCWarning(lcActivity) << "Notification Links: Invalid verb:" << verb;
        return;
    }
    // The account is looked up by the name in the request, and the link is then checked against
    // that account's server, not against this user's.
    const AccountStatePtr state = AccountManager::instance()->account(accountName);
    if (!state)
        return;
    const QUrl url(link, QUrl::TolerantMode);
    // The job would refuse these unsent; refused here, they never count as running.
    if (!url.isValid() || url.isEmpty() || !isSameOrigin(url, state->account()->url())) {
        qCWarning(lcActivity) << "Notification Links: refusing a link that is not on the account's server:" << url.toString(QUrl::RemoveUserInfo);
        return;
    }
    auto job = new NotificationConfirmJob(state->account());
    job->setLinkAndVerb(url, verb);
    job->setProperty("activityRow", row);
    connect(job, &NotificationConfirmJob::networkError, this, &User::slotNotifyNetworkError);
    connect(job, &NotificationConfirmJob::jobFinished, this, &User::slotNotifyServerFinished);
    // The row's entry, not the row: the list may change before the answer comes.
    _pendingActions.insert(job, _activityModel->activityAt(row));
    // A job gone without an answer must not hold notification fetching off for good.
    connect(job, &QObject::destroyed, this, [this, job] { _pendingActions.remove(job); });
    // Started last: the connections and the pending entry must be in place before an answer can
    // come, because an answer without an entry is ignored.
    job->start();
}

NotificationConfirmJob *User::senderJob() const
{
    // sender() holds for the whole run of a slot, including the methods it calls directly, so the
    // ones further down can use it as well. Called outside a signal, this returns null and the
    // slots do nothing.
    return qobject_cast<NotificationConfirmJob *>(sender());
}

void User::slotNotifyServerFinished(const QString &reply, int replyCode)
{
    if (!senderJob())
        return;
    slotEndNotificationRequest(replyCode);
    qCInfo(lcActivity) << "Server Notification reply code" << replyCode << reply;
}

void User::slotNotifyNetworkError(QNetworkReply *reply)
{
    if (!senderJob())
        return;
    // An error without an HTTP answer, such as a lost connection, has no status attribute and
    // yields 0.
    const int code = reply ? reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt() : 0;
    slotEndNotificationRequest(code);
    qCWarning(lcActivity) << "Server notify job failed with code " << code;
}

void User::slotEndNotificationRequest(int replyCode)
{
    // A job that reports a network error and then its end is answered once.
    if (!_pendingActions.contains(sender()))
        return;
    slotNotificationRequestFinished(replyCode);
}

void User::slotNotificationRequestFinished(int statusCode)
{
    const auto pending = _pendingActions.find(sender());
    if (pending == _pendingActions.end())
        return;
    // Copied before the erase, which destroys the stored entry. Erasing first also means that a
    // second signal from the same job finds nothing.
    const Activity actedOn = pending.value();
    _pendingActions.erase(pending);
    if (NotificationConfirmJob::isSuccess(statusCode)) {
        qCWarning(lcActivity) << "Notification Request to Server successed, rebuilding list.";
        // Removed by its content and not by a row number, which may point to another entry by now.
        // After a failure the entry stays, so the user can try again.
        _activityModel->removeActivityFromActivityList(actedOn);
    } else {
        qCWarning(lcActivity) << "Notification Request to Server failed, leave notification visible.";
    }
}

// Push notifications

bool User::checkPushNotificationsAreReady()
{
    // More than a test: when push is usable it also connects to it, and when not it arranges to be
    // told once it is. Both kinds of event must be offered, since polling stops for both together.
    const AccountPtr acc = account();
    PushNotifications *push = acc->pushNotifications();
    const auto types = acc->capabilities().availablePushNotifications();
    if (push && types.testFlag(PushNotificationType::Activities) && types.testFlag(PushNotificationType::Notifications)
        && push->isReady()) {
        connectPushNotifications();
        return true;
    }
    // This runs on each poll without push, so the unique flag keeps the connections from piling up
    // and slotPushNotificationsReady() from running several times for one signal.
    connect(acc.data(), &Account::pushNotificationsReady, this, &User::slotPushNotificationsReady, Qt::UniqueConnection);
    return false;
}

void User::connectPushNotifications()
{
    // May be called on each poll and again when push gets ready; without the flag each event would
    // then trigger several fetches.
    if (_pushConnected)
        return;
    const AccountPtr acc = account();
    PushNotifications *push = acc->pushNotifications();
    if (!push)
        return;
    // The handles are kept so that exactly these three can be dropped when push ends, leaving the
    // user's other connections to the account in place.
    _pushConnections = {
        connect(acc.data(), &Account::pushNotificationsDisabled, this, &User::slotDisconnectPushNotifications),
        connect(push, &PushNotifications::notificationsChanged, this, &User::slotReceivedPushNotification),
        connect(push, &PushNotifications::activitiesChanged, this, &User::slotReceivedPushActivity),
    };
    _pushConnected = true;
}

void User::slotPushNotificationsReady()
{
    qCInfo(lcActivity) << "Push notifications are ready";
    // From here on events drive the refreshes; the timer is started again by
    // slotDisconnectPushNotifications().
    if (_pollTimer.isActive())
        _pollTimer.stop();
    connectPushNotifications();
}

void User::slotDisconnectPushNotifications()
{
    for (const QMetaObject::Connection &connection : qAsConst(_pushConnections))
        disconnect(connection);
    _pushConnections.clear();
    // Must be cleared before the next call, which checks push again: if push is ready after all,
    // connectPushNotifications() would otherwise return early with no connections left, and no
    // timer would run either.
    _pushConnected = false;
    setNotificationRefreshInterval(pollInterval());
}

void User::slotReceivedPushNotification(Account *account)
{
    // Events are matched by account id, so one for another account, or without an account, fetches
    // nothing.
    if (account && account->id() == this->account()->id())
        slotRefreshNotifications();
}

void User::slotReceivedPushActivity(Account *account)
{
    if (account && account->id() == this->account()->id())
        slotRefreshActivities();
}

void User::setNotificationRefreshInterval(std::chrono::milliseconds interval)
{
    // With push ready no timer is started. Otherwise start() replaces a running interval with the
    // new one, and the first poll comes only after a full interval.
    if (checkPushNotificationsAreReady())
        return;
    qCDebug(lcActivity) << "Starting Notification refresh timer with " << interval.count() / 1000 << " sec interval";
    _pollTimer.start(int(interval.count()));
}

void User::slotRebuildNavigationAppList()
{
    // Whether the app is there depends on the account's app list, which has just been fetched, so
    // views are told to ask again. The app model rebuilt next is a single one shared by all users.
    emit serverHasParlanceChanged();
    UserAppsModel::instance()->buildAppList();
}

} // namespace FHC
