#pragma once

#include "accounts/accountstate.h"
#include "engine/syncenginetypes.h"
#include "engine/syncfileitem.h"
#include "tray/activity.h"
#include "tray/notificationcache.h"

#include <QHash>
#include <QImage>
#include <QObject>
#include <QPointer>
#include <QTimer>
#include <QUrl>

#include <chrono>
#include <functional>

class QNetworkReply;

namespace FHC {

class AccountApp;
class ActivityListModel;
class Folder;
class NotificationConfirmJob;
class ProgressInfo;
class ServerNotificationHandler;
class UnifiedSearchResultsListModel;

/**
 * One account as the tray shows it: its activity and search models, when
 * activities, notifications and the user status are fetched, the desktop
 * notifications it raises, the actions of server notifications it sends,
 * and the rows it makes of its folders' sync results and errors.
 */
class User : public QObject
{
    Q_OBJECT
    Q_PROPERTY(QString name READ name NOTIFY nameChanged)
    Q_PROPERTY(QString server READ server CONSTANT)
    Q_PROPERTY(bool serverHasUserStatus READ serverHasUserStatus CONSTANT)
    Q_PROPERTY(QUrl statusIcon READ statusIcon NOTIFY statusChanged)
    Q_PROPERTY(QString statusEmoji READ statusEmoji NOTIFY statusChanged)
    Q_PROPERTY(QString statusMessage READ statusMessage NOTIFY statusChanged)
    Q_PROPERTY(bool desktopNotificationsAllowed READ isDesktopNotificationsAllowed NOTIFY desktopNotificationsAllowedChanged)
    Q_PROPERTY(bool hasLocalFolder READ hasLocalFolder NOTIFY hasLocalFolderChanged)
    Q_PROPERTY(bool serverHasParlance READ serverHasParlance NOTIFY serverHasParlanceChanged)
    Q_PROPERTY(QString avatar READ avatarUrl NOTIFY avatarChanged)
    Q_PROPERTY(bool isConnected READ isConnected NOTIFY accountStateChanged)
    Q_PROPERTY(FHC::UnifiedSearchResultsListModel *unifiedSearchResultsListModel READ getUnifiedSearchResultsListModel CONSTANT)

public:
    /// The periods that drive refreshes and expiries, and the clocks they are read on.
    struct Timing
    {
        std::chrono::milliseconds freePeriod { 15000 }; // no second fetch within it
        std::chrono::milliseconds notificationWindow { 3600000 }; // a desktop notification repeats only after it
        std::chrono::milliseconds errorExpiry { 600000 }; // per-file error rows live this long
        std::chrono::milliseconds expiryCheckInterval { 60000 };
        std::chrono::milliseconds pollInterval { 0 }; // 0: the configured notification refresh interval
        std::function<qint64()> monotonicMsecs; // null: a steady clock
        std::function<qint64()> epochMsecs; // null: the wall clock
    };
    static void setTiming(const Timing &timing);
    static const Timing &timing();
    /// How often a polling user refreshes.
    static std::chrono::milliseconds pollInterval();

    User(AccountStatePtr account, bool isCurrent = false, QObject *parent = nullptr);
    ~User() override;

    AccountPtr account() const;
    AccountStatePtr accountState() const { return _account; }

    void setCurrentUser(bool isCurrent) { _isCurrentUser = isCurrent; }
    bool isCurrentUser() const { return _isCurrentUser; }

    ActivityListModel *getActivityModel() const { return _activityModel; }
    UnifiedSearchResultsListModel *getUnifiedSearchResultsListModel() const { return _unifiedSearchResultsModel; }

    Folder *getFolder() const;
    bool hasLocalFolder() const { return getFolder() != nullptr; }
    void openLocalFolder();
    void login() const;
    void logout() const;
    void removeAccount() const;

    QString name() const;
    QString server(bool shortened = true) const;
    int status() const;
    QString statusMessage() const;
    QUrl statusIcon() const;
    QString statusEmoji() const;
    bool serverHasUserStatus() const;
    bool hasActivities() const;
    QImage avatar() const;
    QString avatarUrl() const;
    AccountApp *parlanceApp() const;
    bool serverHasParlance() const { return parlanceApp() != nullptr; }
    QList<QSharedPointer<AccountApp>> appList() const;
    bool isConnected() const;
    bool isDesktopNotificationsAllowed() const;
    bool isActivityOfCurrentAccount(const Folder *folder) const;
    static bool isUnsolvableConflict(const SyncFileItemPtr &item);

    void showDesktopNotification(const QString &title, const QString &message);

    /// Notification actions sent and not answered yet.
    int runningRequests() const { return _pendingActions.size(); }
    /// A fetch of the server's notifications has not answered yet.
    bool isFetchingNotifications() const { return !_notificationFetch.isNull(); }
    bool isPushMode() const { return _pushConnected; }
    bool isPolling() const { return _pollTimer.isActive(); }
    bool isExpiryTimerActive() const { return _expiredActivitiesCheckTimer.isActive(); }

    /// Stops the timers and cuts every connection: the user is on its way out.
    void retire();

signals:
    void guiLog(const QString &title, const QString &message);
    void nameChanged();
    void hasLocalFolderChanged();
    void serverHasParlanceChanged();
    void avatarChanged();
    void accountStateChanged();
    void statusChanged();
    void desktopNotificationsAllowedChanged();

public slots:
    void slotItemCompleted(const QString &folder, const FHC::SyncFileItemPtr &item);
    void slotProgressInfo(const QString &folder, const FHC::ProgressInfo &progress);
    void slotAddError(const QString &folderAlias, const QString &message, FHC::ErrorCategory category);
    void slotAddErrorToGui(const QString &folderAlias, FHC::SyncFileItem::Status status, const QString &errorMessage,
        const QString &subject = QString());
    void slotNotificationRequestFinished(int statusCode);
    void slotNotifyNetworkError(QNetworkReply *reply);
    void slotEndNotificationRequest(int replyCode);
    void slotNotifyServerFinished(const QString &reply, int replyCode);
    void slotSendNotificationRequest(const QString &accountName, const QString &link, const QByteArray &verb, int row);
    void slotBuildNotificationDisplay(const FHC::ActivityList &list);
    void slotRefreshNotifications();
    void slotRefreshActivities();
    void slotRefresh();
    void slotRefreshUserStatus();
    void slotRefreshImmediately();
    void setNotificationRefreshInterval(std::chrono::milliseconds interval);
    void slotRebuildNavigationAppList();

private slots:
    void slotCheckExpiredActivities();
    /// A folder that went away takes its error rows with it.
    void slotFolderListChanged();
    void slotPushNotificationsReady();
    void slotDisconnectPushNotifications();
    void slotReceivedPushNotification(FHC::Account *account);
    void slotReceivedPushActivity(FHC::Account *account);

private:
    void connectPushNotifications();
    bool checkPushNotificationsAreReady();
    void processCompletedSyncItem(const Folder *folder, const SyncFileItemPtr &item);
    /// The row goes to the activity list with the others of the same pass of the event loop.
    void queueErrorRow(const Activity &row);
    void addQueuedErrorRows();
    /// The folder of `alias` when it belongs to this user's account; null otherwise.
    Folder *ownFolder(const QString &alias) const;
    /// The action job that sent the signal being handled; null for any other sender.
    NotificationConfirmJob *senderJob() const;
    static qint64 monotonicNow();
    static qint64 epochNow();

    AccountStatePtr _account;
    bool _isCurrentUser;
    ActivityListModel *_activityModel;
    UnifiedSearchResultsListModel *_unifiedSearchResultsModel;
    QTimer _expiredActivitiesCheckTimer;
    QTimer _pollTimer;
    qint64 _lastFetchAt = -1; // on the monotonic clock; -1: never, or invalidated by push mode
    qint64 _lastNotificationShownAt = -1;
    NotificationCache _notificationCache;
    // Each action job until its first answer, with the row it acts on.
    QHash<QObject *, Activity> _pendingActions;
    QPointer<ServerNotificationHandler> _notificationFetch; // the newest, until it answers
    bool _pushConnected = false;
    QList<QMetaObject::Connection> _pushConnections;
    ActivityList _queuedErrorRows; // in the order they came
};

} // namespace FHC
