#pragma once

#include "tray/activity.h"

#include <QAbstractListModel>
#include <QJsonDocument>
#include <QPointer>
#include <QSet>

#include <array>
#include <functional>
#include <optional>

class QDialog;

namespace FHC {

class AccountState;
class ConflictDialog;
class Folder;
class InvalidFilenameDialog;

/**
 * One account's activity list: errors, the ignored-files summary, server
 * notifications, sync results and the server's activities, merged into one
 * list for the tray window. Pages server activities in by itself; a click on
 * a row opens its folder, its link, or the dialog that resolves its problem.
 */
class ActivityListModel : public QAbstractListModel
{
    Q_OBJECT
    Q_PROPERTY(FHC::AccountState *accountState READ accountState CONSTANT)

public:
    enum DataRole {
        ActionIconRole = Qt::UserRole + 1,
        UserIconRole,
        AccountRole,
        ObjectTypeRole,
        ActionsLinksRole,
        ActionTextRole,
        ActionTextColorRole,
        ActionRole,
        MessageRole,
        DisplayPathRole,
        PathRole,
        AbsolutePathRole,
        DisplayLocationRole,
        LinkRole,
        PointInTimeRole,
        AccountConnectedRole,
        SyncFileStatusRole,
        DisplayActions,
        ShareableRole,
    };
    Q_ENUM(DataRole)

    static constexpr int maxActivities = 100;
    static constexpr int maxActivitiesDays = 30;
    /// A row's filled subject is cut off at this many characters.
    static constexpr int maxSubjectDisplayLength = 4096;

    explicit ActivityListModel(QObject *parent = nullptr);
    explicit ActivityListModel(AccountState *accountState, QObject *parent = nullptr);

    QVariant data(const QModelIndex &index, int role) const override;
    int rowCount(const QModelIndex &parent = QModelIndex()) const override;
    QHash<int, QByteArray> roleNames() const override;
    bool canFetchMore(const QModelIndex &parent) const override;
    void fetchMore(const QModelIndex &parent) override;

    AccountState *accountState() const { return _accountState.data(); }
    void setAccountState(AccountState *state) { _accountState = state; }
    bool currentlyFetching() const { return _currentlyFetching; }
    void setCurrentlyFetching(bool value) { _currentlyFetching = value; }
    bool doneFetching() const { return _doneFetching; }
    void setDoneFetching(bool value) { _doneFetching = value; }
    void setHideOldActivities(bool value) { _hideOldActivities = value; }
    void setDisplayActions(bool value) { _displayActions = value; }

    void addErrorToActivityList(Activity activity);
    /// Rows that came together, in the order they came: each run of them that
    /// lands on neighbouring rows reaches the view as one insertion.
    void addErrorsToActivityList(const ActivityList &activities);
    void addIgnoredFileToList(Activity activity);
    void addNotificationToActivityList(Activity activity);
    /// The server's whole list, in its order, in place of the notifications
    /// shown: the rows that go and the rows that come reach the view as one
    /// removal or insertion per run of neighbouring rows.
    void setNotifications(const ActivityList &notifications);
    void addSyncFileItemToActivityList(Activity activity);
    void clearNotifications();
    void removeActivityFromActivityList(Activity activity);
    void removeActivityFromActivityList(int row);
    /// Each run of neighbouring rows among them leaves the view in one removal.
    void removeActivitiesFromActivityList(const ActivityList &activities);

    ActivityList errorActivities() const { return _errors; }
    /// The row's entry; a default entry outside the list. Callers that act
    /// later keep this, not the row, which may have moved meanwhile.
    Activity activityAt(int row) const;

    void combineActivityLists();
    bool canFetchActivities() const;

    ConflictDialog *currentConflictDialog() const;
    InvalidFilenameDialog *currentInvalidFilenameDialog() const;

    Q_INVOKABLE void triggerDefaultAction(int activityIndex);
    Q_INVOKABLE void triggerAction(int activityIndex, int actionIndex);
    /// A row's age is worked out when the view reads it: tells the view to read every row's age again.
    Q_INVOKABLE void refreshTimes();

    /// Seam for tests: the time rows' ages are measured up to; empty: the system clock.
    void setClock(std::function<QDateTime()> clock) { _clock = std::move(clock); }

public slots:
    void slotRefreshActivity();
    void slotRemoveAccount();

signals:
    void activityJobStatusCode(int statusCode);
    void sendNotificationRequest(const QString &accountName, const QString &link, const QByteArray &verb, int row);

protected slots:
    void activitiesReceived(const QJsonDocument &json, int statusCode);

protected:
    virtual void startFetchJob();
    /// The activity the server sent, its rich subject resolved.
    Activity activityFromJson(const QJsonObject &json) const;

private:
    struct LocalPaths
    {
        QString display;
        QString absolute;
    };
    /// `state`: the entry's account, looked up once per data() call.
    LocalPaths localPaths(const Activity &activity, const AccountState *state) const;
    LocalPaths lookUpLocalPaths(const Activity &activity, const AccountState *state) const;
    QVariant roleData(const Activity &activity, const AccountState *state, int role) const;
    QString iconFor(const Activity &activity) const;
    Activity moreActivitiesEntry() const;
    void resetPaging();
    /// Where the sections of the final list begin.
    int notificationsStart() const;
    int serverActivitiesStart() const;
    /// The rows that show the server's activities and the more-activities entry; none while the shown list lags.
    ActivityList shownServerRows() const;
    /// A refresh's first answer replaces the activities shown until then.
    void startOverIfRefreshed();
    void showServerActivities(const ActivityList &shownBefore);
    /// Rows from `start` on read `shown`; makes them read `wanted` by
    /// removals and insertions of runs of neighbouring rows. False, with
    /// nothing changed, when the rows in both would change their order.
    bool replaceRows(int start, const ActivityList &shown, const ActivityList &wanted);
    /// Per list a removal searches (errors, notifications, server activities): the entries to take out.
    using RemovalMarks = std::array<QVector<bool>, 3>;
    std::array<ActivityList *, 3> removableLists();
    void takeOut(const RemovalMarks &gone);
    void openInvalidFilenameDialog(const Activity &activity, Folder *folder);
    void openConflictDialog(const Activity &activity, Folder *folder);
    void showResolvingDialog(QDialog *dialog, Folder *folder);

    ActivityList _serverActivities;
    ActivityList _syncFileItems;
    ActivityList _notifications;
    QSet<QString> _ignoredFileNames; // every file the summary names; none: no summary
    Activity _ignoredFilesNotification;
    ActivityList _errors;
    ActivityList _finalList;
    bool _finalListCurrent = true; // what a rebuild of the lists would give
    qlonglong _lastActivityId = 0;
    bool _displayActions = true;
    int _totalActivitiesFetched = 0;
    bool _moreActivitiesAvailable = false;
    bool _serverActivitiesStartOver = false; // refreshed: the next answer replaces what is shown
    QPointer<ConflictDialog> _currentConflictDialog;
    QPointer<InvalidFilenameDialog> _currentInvalidFilenameDialog;
    QPointer<AccountState> _accountState;
    bool _currentlyFetching = false;
    bool _doneFetching = false;
    bool _hideOldActivities = true;
    std::function<QDateTime()> _clock;
    // A row's view reads its five path roles one after another: the disk and
    // the journal are asked once for them, and asked again after the event
    // loop's next pass.
    struct RecentLocalPaths
    {
        const AccountState *state = nullptr;
        QString folder;
        QString file;
        LocalPaths paths;
    };
    mutable std::optional<RecentLocalPaths> _recentLocalPaths;
};

} // namespace FHC
