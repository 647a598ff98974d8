// The merged activity list of one account against the test server: the order
// of kinds, the roles, paging of server activities, row identity and the
// clicks on rows and their actions.

#include "fixtures/trayfixture.h"
#include "tray/activitylistmodel.h"

#include <QSignalSpy>

using namespace FHC;
using namespace TrayTest;

namespace {

// Callers convert the result at once. An invalid QVariant becomes an empty string or false there,
// so a comparison with an empty value also passes for a role that gives nothing.
QVariant role(const ActivityListModel &model, int row, int role)
{
    return model.data(model.index(row), role);
}

/// Pages in until the model says it is done; true when it got there.
bool fetchAll(ActivityListModel &model)
{
    // The loop below looks at the model at once. It relies on this call having marked the model as
    // fetching, or on canFetchMore() being true, since otherwise it would report success before
    // any page arrived.
    model.slotRefreshActivity();
    QDeadlineTimer deadline(20000);
    while (!deadline.hasExpired()) {
        // While a page is on its way nothing is asked for. Between pages this plays the part of a
        // view that scrolls on, calling fetchMore() until the model declines.
        if (!model.currentlyFetching()) {
            if (!model.canFetchMore(QModelIndex()))
                return true;
            model.fetchMore(QModelIndex());
        }
        QTest::qWait(5);
    }
    // Reached only when 20 seconds were not enough; callers turn it into a failure.
    return false;
}

// Writes each request as "since/limit", for example "951/50", so that a whole paging sequence can
// be compared as one list. A missing query item leaves its side of the slash empty.
QStringList sinceValues(const QList<TestServer::RecordedRequest> &requests)
{
    QStringList out;
    for (const auto &r : requests)
        out.append(r.query.queryItemValue(QStringLiteral("since")) + QLatin1Char('/') + r.query.queryItemValue(QStringLiteral("limit")));
    return out;
}

} // namespace

// Every test builds its own model on the account that init() provides, so rows do not carry over
// between tests. The rows come from two sources: those the test adds directly and those fetched
// from the test server.
class TestActivityListModel : public QObject, public TrayTest::Fixture
{
    Q_OBJECT

private slots:
    void initTestCase() { QVERIFY(initSocketSuite()); }
    // Runs for each data row as well, so the request log and the seeded activities start anew with
    // every row.
    void init() { QVERIFY(startTray()); }
    void cleanup() { stopAll(); }

    void rowsCompareByKindIdAndAccount()
    {
        Activity a;
        // An id of 0 marks an entry that was not filled in; the test of removals relies on it to
        // recognise a row that does not exist.
        QCOMPARE(a._id, 0);
        Activity b = a;
        b._type = Activity::NotificationType;
        a._type = Activity::NotificationType;
        a._id = b._id = 7;
        a._accountName = b._accountName = QStringLiteral("alice@host");
        a._subject = QStringLiteral("one");
        b._subject = QStringLiteral("two");
        // The subjects differ and the entries are still equal, so equality rests on identity and
        // not on the text shown.
        QVERIFY(a == b);
        // The same id under another kind is a different row, as notifications and activities may
        // use the same numbers.
        b._type = Activity::ActivityType;
        QVERIFY(!(a == b));

        // Rows the client makes: unique, never the more-activities id nor a server id.
        QSet<qlonglong> ids;
        for (int i = 0; i < 1000; ++i) {
            const qlonglong id = Activity::uniqueLocalId();
            // Local ids lie below the reserved id of the more-activities entry, which keeps them
            // apart from that entry.
            QVERIFY(id < Activity::moreActivitiesId);
            ids.insert(id);
        }
        // A set drops duplicates, so the full count shows that no id was given out twice.
        QCOMPARE(ids.size(), 1000);

        const QDateTime now = QDateTime::currentDateTime();
        // The three copies differ only in their time, so the sort can depend on nothing else. With
        // offsets of -60, 0 and -120 seconds the result is 0, -60, -120: the newer entry compares
        // as the smaller one.
        ActivityList list { a, a, a };
        list[0]._dateTime = now.addSecs(-60);
        list[1]._dateTime = now;
        list[2]._dateTime = now.addSecs(-120);
        std::sort(list.begin(), list.end());
        QCOMPARE(list.at(0)._dateTime, now);
        QCOMPARE(list.at(2)._dateTime, now.addSecs(-120));
        // Looking up an unknown parameter must give a default entry with an empty name, which is
        // what a placeholder without a parameter is filled with.
        QCOMPARE(a._subjectRichParameters.value(QStringLiteral("unknown")).name, QString());
    }

    void mergedListOrderAndRoles()
    {
        Folder *docs = addFolder(_alice, QStringLiteral("docs"));
        QVERIFY(docs);
        QVERIFY(FolderTest::writeFile(docs->path() + QStringLiteral("sub/report.txt"), "x"));
        QVERIFY(FolderTest::writeFile(docs->path() + QStringLiteral("secret.bin"), "x"));
        // The file gets a journal record besides its copy on disk. Rows for it are expected to be
        // shareable, apart from the one for ignored files.
        setRecord(docs, QStringLiteral("sub/report.txt"));
        // The encrypted file exists on disk and in the journal too, but its row is expected to
        // have neither a local path nor a share option, while its display path stays.
        SyncJournalFileRecord encrypted;
        encrypted._path = "secret.bin";
        encrypted._type = ItemTypeFile;
        encrypted._isE2eEncrypted = true;
        docs->journal()->setFileRecord(encrypted);
        // The first activity names a file that is in the folder, the second one that is not there,
        // so the second must show no path at all.
        QJsonArray activities { serverActivity(12, 0, QStringLiteral("/sub/report.txt")), serverActivity(11, 0.5, QStringLiteral("/gone.txt")) };
        _server->activities().setActivities(QStringLiteral("alice"), activities);

        ActivityListModel model(_alice.data());
        const QString account = aliceName();
        // The rows are added in an order unlike the one expected on screen, so the position of a
        // row must come from its kind and time and not from the order of the calls.
        Activity created = localRow(Activity::SyncFileItemType, 4, QStringLiteral("docs"), QStringLiteral("sub/report.txt"), account, 30);
        created._fileAction = QStringLiteral("file_created");
        model.addSyncFileItemToActivityList(created);
        model.addSyncFileItemToActivityList(localRow(Activity::SyncFileItemType, 4, QStringLiteral("docs"), QStringLiteral("secret.bin"), account, 40));
        Activity notification = localRow(Activity::NotificationType, 0, QString(), QString(), account, 3600);
        notification._id = 5;
        notification._subject = QStringLiteral("Ann shared a file");
        model.addNotificationToActivityList(notification);
        model.addIgnoredFileToList(localRow(Activity::SyncFileItemType, 6, QStringLiteral("docs"), QStringLiteral("sub/report.txt"), account));
        // Errors go on top whatever their time, newest first.
        model.addErrorToActivityList(localRow(Activity::SyncFileItemType, 2, QStringLiteral("docs"), QStringLiteral("sub/report.txt"), account, 7200));
        // At 10000 seconds this error is older than the one of 7200 seconds, so it must come
        // second although it was added later.
        model.addErrorToActivityList(localRow(Activity::SyncResultType, 7, QStringLiteral("docs"), QString(), account, 10000));
        QVERIFY(fetchAll(model));

        // What a row must show. localCopy decides two roles at once: the absolute path of the file
        // and the address of the directory that contains it.
        struct Row
        {
            QString type;
            QString icon;
            QString displayPath;
            QString displayLocation;
            bool localCopy;
            bool shareable;
        };
        // PathRole names the containing directory and not the file. All rows here with a local
        // copy lie in "sub", so one address serves them all.
        const QString sub = docs->path() + QStringLiteral("sub");
        // From the top: errors, the ignored files, notifications, sync results and server
        // activities. Within a kind the newest comes first, so the file of 30 seconds ago stands
        // above the one of 40 seconds ago, and activity 12 above 11.
        const QList<Row> expected {
            { "File", "qrc:///client/theme/black/state-error.svg", "sub/report.txt", "sub", true, true },
            { "Sync", "qrc:///client/theme/black/state-error.svg", "", "", false, false },
            { "File", "qrc:///client/theme/black/state-info.svg", "sub/report.txt", "sub", true, false },
            { "Notification", "qrc:///client/theme/black/bell.svg", "", "", false, false },
            { "File", "qrc:///client/theme/colored/add.svg", "sub/report.txt", "sub", true, true },
            { "File", "qrc:///client/theme/change.svg", "secret.bin", "", false, false },
            { "Activity", "https://cloud.example/icons/change.svg", "sub/report.txt", "sub", true, true },
            { "Activity", "https://cloud.example/icons/change.svg", "", "", false, false },
        };
        // Compared first, so that the loop does not run over rows the model does not have.
        QCOMPARE(model.rowCount(), expected.size());
        for (int row = 0; row < expected.size(); ++row) {
            const Row &e = expected.at(row);
            // Names the row in the failure message, since all rows share the same checks.
            const QByteArray where = "row " + QByteArray::number(row);
            QVERIFY2(role(model, row, ActivityListModel::ActionRole).toString() == e.type, where);
            QVERIFY2(role(model, row, ActivityListModel::ActionIconRole).toString() == e.icon, where);
            QVERIFY2(role(model, row, ActivityListModel::DisplayPathRole).toString() == e.displayPath, where);
            QVERIFY2(role(model, row, ActivityListModel::DisplayLocationRole).toString() == e.displayLocation, where);
            // A row without a local copy must give an empty string, not a path built from the
            // folder alone.
            QVERIFY2(role(model, row, ActivityListModel::AbsolutePathRole).toString()
                    == (e.localCopy ? docs->cleanPath() + QLatin1Char('/') + e.displayPath : QString()),
                where);
            QVERIFY2(role(model, row, ActivityListModel::PathRole).toUrl() == (e.localCopy ? QUrl::fromLocalFile(sub) : QUrl()), where);
            QVERIFY2(role(model, row, ActivityListModel::ShareableRole).toBool() == e.shareable, where);
            QVERIFY2(role(model, row, ActivityListModel::ActionTextColorRole).toString() == QLatin1String("#222"), where);
            QVERIFY2(role(model, row, ActivityListModel::AccountConnectedRole).toBool(), where);
        }
        // The summary row replaces the text of the ignored file with this fixed sentence.
        QCOMPARE(role(model, 2, ActivityListModel::ActionTextRole).toString(), QStringLiteral("Files from the ignore list as well as symbolic links are not synced."));
        // Ages count in calendar days first: shortly after midnight an hour ago was yesterday.
        const auto ago = [](int seconds, const QString &sameDay) {
            // At 00:30 UTC an hour ago was 23:30 of the previous day, which reads "1 day ago"; at
            // 01:30 it was 00:30 of the same day, which reads "1 hour ago".
            const QDateTime now = QDateTime::currentDateTimeUtc();
            return now.addSecs(-seconds).date() == now.date() ? sameDay : QStringLiteral("1 day ago");
        };
        QCOMPARE(role(model, 0, ActivityListModel::PointInTimeRole).toString(), ago(7200, QStringLiteral("2 hours ago")));
        QCOMPARE(role(model, 3, ActivityListModel::PointInTimeRole).toString(), ago(3600, QStringLiteral("1 hour ago")));
        // Row 6 is the first server activity, and its link carries its id, 12.
        QCOMPARE(role(model, 6, ActivityListModel::LinkRole).toUrl(), QUrl(QStringLiteral("https://cloud.example/apps/files/?id=12")));
        // QML delegates refer to roles by these names, so a changed name would break them without
        // a compile error.
        QCOMPARE(model.roleNames().value(ActivityListModel::ShareableRole), QByteArray("isShareable"));
        // This role can be asked for from C++ but has no name, so QML delegates do not get it.
        QVERIFY(!model.roleNames().contains(ActivityListModel::AccountRole));

        // An entry of an account that is not configured gives nothing.
        model.addErrorToActivityList(localRow(Activity::SyncResultType, 7, QString(), QString(), QStringLiteral("bob@elsewhere")));
        // The new error is more recent than the others and so takes row 0. An invalid variant is
        // expected, not an empty string.
        QVERIFY(!role(model, 0, ActivityListModel::ActionRole).isValid());
    }

    void iconsByKindAndStatus_data()
    {
        QTest::addColumn<int>("type");
        QTest::addColumn<int>("status");
        QTest::addColumn<QString>("fileAction");
        QTest::addColumn<QString>("icon");
        const QString warning = QStringLiteral("qrc:///client/theme/black/state-warning.svg");
        const QString error = QStringLiteral("qrc:///client/theme/black/state-error.svg");
        // For a file the status picks the icon in these ranges. The file action is left empty
        // here, since it does not matter for them.
        for (const int status : { 3, 5, 7, 8, 9 })
            QTest::addRow("file, warning %d", status) << int(Activity::SyncFileItemType) << status << QString() << warning;
        for (const int status : { 1, 2, 10, 11 })
            QTest::addRow("file, error %d", status) << int(Activity::SyncFileItemType) << status << QString() << error;
        // The status wins over the action: with status 6 a created file still shows the info icon
        // and not the one for adding.
        QTest::newRow("file, ignored") << int(Activity::SyncFileItemType) << 6 << "file_created" << "qrc:///client/theme/black/state-info.svg";
        QTest::newRow("file, created") << int(Activity::SyncFileItemType) << 4 << "file_created" << "qrc:///client/theme/colored/add.svg";
        QTest::newRow("file, deleted") << int(Activity::SyncFileItemType) << 0 << "file_deleted" << "qrc:///client/theme/colored/delete.svg";
        // Neither the status nor the action is one with an icon of its own, so the general change
        // icon is the fallback.
        QTest::newRow("file, unknown status") << int(Activity::SyncFileItemType) << 42 << "file_renamed" << "qrc:///client/theme/change.svg";
        // The same status 7 gives a warning for a file but an error for a sync result, so the kind
        // has to be looked at before the status.
        QTest::newRow("sync") << int(Activity::SyncResultType) << 7 << QString() << error;
        QTest::newRow("notification") << int(Activity::NotificationType) << 0 << QString() << "qrc:///client/theme/black/bell.svg";
        // Activities normally bring the address of their icon from the server; without one the
        // built-in icon is used.
        QTest::newRow("activity without icon") << int(Activity::ActivityType) << 0 << QString() << "qrc:///client/theme/black/activity.svg";
    }

    void iconsByKindAndStatus()
    {
        QFETCH(int, type);
        QFETCH(int, status);
        QFETCH(QString, fileAction);
        QFETCH(QString, icon);
        ActivityListModel model(_alice.data());
        // The column holds a plain int, which QFETCH can carry without the enum being registered
        // as a meta type, so it is cast back here.
        Activity a = localRow(Activity::Type(type), status, QString(), QString(), aliceName());
        a._fileAction = fileAction;
        // Every kind is put in through the error list, which makes it row 0. The icon must depend
        // on the entry and not on the list it came in by.
        model.addErrorToActivityList(a);
        QCOMPARE(role(model, 0, ActivityListModel::ActionIconRole).toString(), icon);
    }

    void serverDataGivesOnlyWebAddresses()
    {
        // Three activities: one with addresses of other schemes, one without an icon and one as
        // usual. Their ids 3, 2 and 1 put them in rows 0, 1 and 2.
        QJsonObject odd = serverActivity(3);
        odd.insert(QStringLiteral("icon"), QStringLiteral("file:///etc/hostname"));
        odd.insert(QStringLiteral("link"), QStringLiteral("javascript:alert(1)"));
        QJsonObject bare = serverActivity(2);
        bare.remove(QStringLiteral("icon"));
        _server->activities().setActivities(QStringLiteral("alice"), { odd, bare, serverActivity(1) });
        ActivityListModel model(_alice.data());
        QVERIFY(fetchAll(model));
        QCOMPARE(model.rowCount(), 3);
        // An address that is not a web address is treated like a missing one, so rows 0 and 1 end
        // up with the same built-in icon.
        QCOMPARE(role(model, 0, ActivityListModel::ActionIconRole).toString(), QStringLiteral("qrc:///client/theme/black/activity.svg"));
        // The rejected link is dropped as a whole, which also leaves the click below nothing to
        // open.
        QCOMPARE(role(model, 0, ActivityListModel::LinkRole).toString(), QString());
        QCOMPARE(role(model, 1, ActivityListModel::ActionIconRole).toString(), QStringLiteral("qrc:///client/theme/black/activity.svg"));

        OpenedUrls opened;
        model.triggerDefaultAction(0);
        QVERIFY(opened.urls.isEmpty());
        // The contrast to the click before: an ordinary web link is still opened, so the empty
        // result above is not due to clicks doing nothing.
        model.triggerDefaultAction(2);
        QCOMPARE(opened.urls, QList<QUrl> { QUrl(QStringLiteral("https://cloud.example/apps/files/?id=1")) });
    }

    // Paths are resolved before they name a local file; one that leaves its
    // folder names none, and a click on its row opens nothing local.
    void pathsLeavingTheFolderGetNoLocalFile_data()
    {
        QTest::addColumn<bool>("fromServer"); // else a sync row of the folder
        QTest::addColumn<QString>("file");
        QTest::addColumn<QString>("local"); // in the folder; empty: no local file
        // The path resolves to /Remote/report.txt, and with the folder's remote path /Remote taken
        // off, report.txt remains.
        QTest::newRow("server, resolved inside") << true << "/Remote/sub/../report.txt" << "report.txt";
        // This resolves to /outside.txt. It begins with the folder's remote path as text, so a
        // comparison made before resolving would accept it.
        QTest::newRow("server, leaves the folder") << true << "/Remote/../outside.txt" << QString();
        QTest::newRow("server, leaves the root") << true << "/../outside.txt" << QString();
        // The path of a sync row is already relative to the folder, so a single parent segment is
        // enough to leave it.
        QTest::newRow("sync row, leaves the folder") << false << "../outside.txt" << QString();
    }

    void pathsLeavingTheFolderGetNoLocalFile()
    {
        QFETCH(bool, fromServer);
        QFETCH(QString, file);
        QFETCH(QString, local);
        Folder *docs = addFolder(_alice, QStringLiteral("docs"), QStringLiteral("/Remote"));
        QVERIFY(docs);
        QVERIFY(FolderTest::writeFile(docs->path() + QStringLiteral("report.txt"), "x"));
        // The file really exists beside the folder. A row without a local path can therefore not
        // be explained by the file simply being absent.
        QVERIFY(FolderTest::writeFile(docs->path() + QStringLiteral("../outside.txt"), "x"));
        ActivityListModel model(_alice.data());
        // Stays empty for a sync row, which in this test has no link to fall back on.
        QUrl link;
        if (fromServer) {
            _server->activities().setActivities(QStringLiteral("alice"), { serverActivity(1, 0, file) });
            QVERIFY(fetchAll(model));
            link = QUrl(QStringLiteral("https://cloud.example/apps/files/?id=1"));
        } else {
            model.addSyncFileItemToActivityList(localRow(Activity::SyncFileItemType, 4, QStringLiteral("docs"), file, aliceName()));
        }
        QCOMPARE(model.rowCount(), 1);
        // Built from the resolved path, so the row with "sub/.." must not keep those segments in
        // its absolute path.
        const QString absolute = local.isEmpty() ? QString() : docs->cleanPath() + QLatin1Char('/') + local;
        QCOMPARE(role(model, 0, ActivityListModel::AbsolutePathRole).toString(), absolute);
        // Sharing depends on the local file here: a row that names none must not offer it.
        QCOMPARE(role(model, 0, ActivityListModel::ShareableRole).toBool(), !local.isEmpty());
        // The display path goes as well, so the user is not shown a path that leads out of the
        // folder.
        if (local.isEmpty())
            QCOMPARE(role(model, 0, ActivityListModel::DisplayPathRole).toString(), QString());

        OpenedUrls opened;
        model.triggerDefaultAction(0);
        // Three outcomes of a click: the directory of the local file, which here is the folder
        // itself; failing that, the link of the server activity; and for a sync row without
        // either, nothing.
        const QList<QUrl> expected = local.isEmpty() ? (link.isEmpty() ? QList<QUrl>() : QList<QUrl> { link })
                                                     : QList<QUrl> { QUrl::fromLocalFile(docs->cleanPath()) };
        QCOMPARE(opened.urls, expected);
    }

    void paging_data()
    {
        QTest::addColumn<int>("seeded");
        QTest::addColumn<int>("maxPageSize"); // 0: as asked
        QTest::addColumn<int>("oldFrom"); // index of the first activity older than 30 days; -1: none
        QTest::addColumn<QStringList>("requests"); // "since/limit"
        QTest::addColumn<int>("rows"); // server activities shown
        QTest::addColumn<bool>("moreRow");
        // The ids run from 1000 down. The first page of 50 ends at 951, and the next brings the
        // remaining 20 and ends at 931. Being shorter than the limit does not end the paging; only
        // the empty third page does.
        QTest::newRow("empty page ends") << 70 << 0 << -1 << QStringList { "0/50", "951/50", "931/50" } << 70 << false;
        // Two full pages make 100 rows, which is the limit, so no third request follows and the
        // entry pointing to the Activity app is added.
        QTest::newRow("100 at a page's end") << 150 << 0 << -1 << QStringList { "0/50", "951/50" } << 100 << true;
        // The server gives 30 at a time although 50 are asked for. Three pages make 90 rows, and
        // of the fourth only 10 are taken; the other 20 are dropped.
        QTest::newRow("100 inside a page") << 150 << 30 << -1 << QStringList { "0/50", "971/50", "941/50", "911/50" } << 100 << true;
        // Indexes 0 and 1 are recent and index 2 is the first beyond the age limit. That one is
        // still shown, which makes 3 rows, and everything after it is left out.
        QTest::newRow("age limit") << 10 << 0 << 2 << QStringList { "0/50" } << 3 << true;
        QTest::newRow("nothing") << 0 << 0 << -1 << QStringList { "0/50" } << 0 << false;
    }

    void paging()
    {
        QFETCH(int, seeded);
        QFETCH(int, maxPageSize);
        QFETCH(int, oldFrom);
        QFETCH(QStringList, requests);
        QFETCH(int, rows);
        QFETCH(bool, moreRow);
        QJsonArray list = serverActivities(seeded, 1000);
        if (oldFrom >= 0) {
            // Replaces the tail by entries with the same ids but past the age limit: index 2
            // becomes activity 998 at 33 days, index 3 activity 997 at 34 days.
            for (int i = oldFrom; i < list.size(); ++i)
                list[i] = serverActivity(1000 - i, 31 + i);
        }
        _server->activities().setActivities(QStringLiteral("alice"), list);
        // Set before the model exists, as the first request already depends on it.
        _server->activities().setMaxPageSize(maxPageSize);
        ActivityListModel model(_alice.data());
        QSignalSpy codes(&model, &ActivityListModel::activityJobStatusCode);
        QVERIFY(fetchAll(model));
        QCOMPARE(sinceValues(_server->requests("GET", QStringLiteral("/activity$"))), requests);
        // One status code per request, including the one that brings an empty page.
        QCOMPARE(codes.size(), requests.size());
        QCOMPARE(model.rowCount(), rows + (moreRow ? 1 : 0));
        if (moreRow) {
            // The extra entry must be the very last row. It has its own colour and no age, since
            // it stands for no single event.
            const int last = model.rowCount() - 1;
            QCOMPARE(role(model, last, ActivityListModel::ActionTextColorRole).toString(), QStringLiteral("#808080"));
            QCOMPARE(role(model, last, ActivityListModel::PointInTimeRole).toString(), QString());
            QCOMPARE(role(model, last, ActivityListModel::ActionTextRole).toString(), QStringLiteral("For more activities please open the Activity app."));
            // The row above it is the last real activity: with 100 rows that is 1000 - 100 + 1 =
            // 901, and with the 3 rows of the age limit it is 998.
            QCOMPARE(role(model, last - 1, ActivityListModel::ActionTextRole).toString(), QStringLiteral("Activity %1").arg(1000 - rows + 1));
        }

        // A refresh starts over.
        const int before = _server->requests("GET", QStringLiteral("/activity$")).size();
        QVERIFY(fetchAll(model));
        // The same sequence again, beginning with since 0. A model that remembered its last id or
        // its end would ask for less.
        QCOMPARE(sinceValues(_server->requests("GET", QStringLiteral("/activity$"))).mid(before), requests);
        QCOMPARE(model.rowCount(), rows + (moreRow ? 1 : 0));
    }

    void richSubjects_data()
    {
        QTest::addColumn<QJsonArray>("rich");
        QTest::addColumn<QString>("shown");
        // Parameters by placeholder name. Only the name is shown in the text; the other values are
        // there as a server would send them.
        const QJsonObject parameters {
            { QStringLiteral("user"), QJsonObject { { QStringLiteral("type"), QStringLiteral("user") }, { QStringLiteral("id"), QStringLiteral("ann") }, { QStringLiteral("name"), QStringLiteral("Ann") } } },
            { QStringLiteral("file"), QJsonObject { { QStringLiteral("type"), QStringLiteral("file") }, { QStringLiteral("id"), 4 }, { QStringLiteral("name"), QStringLiteral("report.txt") }, { QStringLiteral("path"), QStringLiteral("Docs/report.txt") } } },
        };
        QTest::newRow("replaced") << QJsonArray { QStringLiteral("{user} changed {file}"), parameters } << QStringLiteral("Ann changed report.txt");
        // There is no parameter called target, so its placeholder vanishes and the space before it
        // remains at the end.
        QTest::newRow("missing parameter") << QJsonArray { QStringLiteral("{user} moved {file} to {target}"), parameters } << QStringLiteral("Ann moved report.txt to ");
        // A text without its parameters cannot be filled, so the plain subject is shown instead of
        // one with open placeholders.
        QTest::newRow("one element") << QJsonArray { QStringLiteral("{user} changed") } << QStringLiteral("Activity 1");
        // A name is text: its braces are not placeholders.
        QJsonObject braced = parameters;
        // The user's name looks like the placeholder for the file. Filling in several passes would
        // turn it into "report.txt changed report.txt".
        braced.insert(QStringLiteral("user"), QJsonObject { { QStringLiteral("type"), QStringLiteral("user") }, { QStringLiteral("name"), QStringLiteral("{file}") } });
        QTest::newRow("name with braces") << QJsonArray { QStringLiteral("{user} changed {file}"), braced } << QStringLiteral("{file} changed report.txt");
        // Each name naming the next placeholder twice: substituted again and
        // again, this text would double per placeholder.
        QString chain;
        QString chainShown;
        QJsonObject links;
        // Builds "{p0}{p1}...{p19}". Filled in a single pass it reads
        // "{p1}{p1}{p2}{p2}...{p19}{p19}end". Replacing p0, then p1 and so on over the whole text
        // would instead end with over a million copies of "end".
        for (int i = 0; i < 20; ++i) {
            const QString next = i == 19 ? QStringLiteral("end") : QStringLiteral("{p%1}{p%1}").arg(i + 1);
            chain += QStringLiteral("{p%1}").arg(i);
            chainShown += next;
            links.insert(QStringLiteral("p%1").arg(i), QJsonObject { { QStringLiteral("name"), next } });
        }
        QTest::newRow("names naming placeholders") << QJsonArray { chain, links } << chainShown;
    }

    void richSubjects()
    {
        QFETCH(QJsonArray, rich);
        QFETCH(QString, shown);
        // The activity keeps its plain subject beside the rich one, so the test also shows which
        // of the two is preferred.
        QJsonObject a = serverActivity(1);
        a.insert(QStringLiteral("subject_rich"), rich);
        _server->activities().setActivities(QStringLiteral("alice"), { a });
        ActivityListModel model(_alice.data());
        QVERIFY(fetchAll(model));
        QCOMPARE(role(model, 0, ActivityListModel::ActionTextRole).toString(), shown);
    }

    // "{}" used n times with a name of 2n characters for the key "" fills to
    // 2n² characters: the filled text stops at its bound instead, filled as far
    // as it goes.
    void aFilledSubjectIsBounded_data()
    {
        // The sizes show how the text grows: 500 uses of a name with 1000 characters would fill to
        // 500,000, and 4000 uses of one with 8000 to 32,000,000, from answers of only a few
        // kilobytes.
        QTest::addColumn<int>("uses");
        QTest::newRow("500 uses, a 2 KB answer") << 500;
        QTest::newRow("4000 uses, a 16 KB answer") << 4000;
    }

    void aFilledSubjectIsBounded()
    {
        QFETCH(int, uses);
        // Made of a single letter, so that the result can be checked at any length, wherever it is
        // cut.
        const QString name(2 * uses, QLatin1Char('n'));
        QJsonObject a = serverActivity(1);
        // The key is the empty string, so "{}" is a valid placeholder whose name has no
        // characters.
        a.insert(QStringLiteral("subject_rich"),
            QJsonArray { QStringLiteral("{}").repeated(uses), QJsonObject { { QString(), QJsonObject { { QStringLiteral("name"), name } } } } });
        _server->activities().setActivities(QStringLiteral("alice"), { a });
        ActivityListModel model(_alice.data());
        QVERIFY(fetchAll(model));
        const QString shown = role(model, 0, ActivityListModel::ActionTextRole).toString();
        // Exactly the bound and not just below it: filling goes on until the limit is reached,
        // even in the middle of a name.
        QCOMPARE(shown.size(), ActivityListModel::maxSubjectDisplayLength);
        // Only the letter may appear, so no unfilled "{}" is left in the shown part.
        QCOMPARE(shown, QString(shown.size(), QLatin1Char('n')));
    }

    void aFailedPageEndsFetchingAndKeepsTheRows()
    {
        // 80 activities are more than one page of 50, so the model still expects another page when
        // the failure sets in.
        _server->activities().setActivities(QStringLiteral("alice"), serverActivities(80, 500));
        ActivityListModel model(_alice.data());
        QSignalSpy codes(&model, &ActivityListModel::activityJobStatusCode);
        // fetchAll() would go on to the end, while this test needs the model to stop after its
        // first page.
        model.slotRefreshActivity();
        QTRY_COMPARE_WITH_TIMEOUT(codes.size(), 1, 20000);
        QCOMPARE(model.rowCount(), 50);
        // Set only after the first page has arrived, so the failure meets the second request.
        _server->activities().setFailure(QStringLiteral("alice"), 503);
        QVERIFY(model.canFetchMore(QModelIndex()));
        model.fetchMore(QModelIndex());
        QTRY_COMPARE_WITH_TIMEOUT(codes.size(), 2, 20000);
        // The status is reported for a failed request too, so a listener can react to it.
        QCOMPARE(codes.last().first().toInt(), 503);
        QCOMPARE(model.rowCount(), 50);
        // A failure counts as the end of the list. Otherwise a view at the bottom would go on
        // asking for the same page.
        QVERIFY(model.doneFetching());
        QVERIFY(!model.canFetchMore(QModelIndex()));
    }

    // The summary comes below the errors as one inserted row and then
    // changes its message in place: a reset would cost a reader scrolled
    // down the place, as the view does not count the rows added above.
    void ignoredFilesSummaryNamesEachFileOnce()
    {
        ActivityListModel model(_alice.data());
        // One row above and one below the place of the summary, so that row 1 is a real position
        // in the middle and not just an end of the list.
        model.addErrorToActivityList(localRow(Activity::SyncResultType, 7, QString(), QString(), aliceName()));
        model.addSyncFileItemToActivityList(localRow(Activity::SyncFileItemType, 4, QString(), QStringLiteral("synced"), aliceName()));
        QSignalSpy resets(&model, &QAbstractItemModel::modelReset);
        QSignalSpy inserted(&model, &QAbstractItemModel::rowsInserted);
        QSignalSpy changed(&model, &QAbstractItemModel::dataChanged);
        // Six reports of three different files. The first one inserts the summary, b.lnk and c.lnk
        // each change it once, and the three repeats must cause no signal.
        for (const QString file : { "a.lnk", "b.lnk", "b.lnk", "c.lnk", "a.lnk", "c.lnk" })
            model.addIgnoredFileToList(localRow(Activity::SyncFileItemType, 6, QStringLiteral("docs"), file, aliceName()));
        QCOMPARE(resets.size(), 0);
        QCOMPARE(inserted.size(), 1);
        // The arguments of rowsInserted are the parent, the first and the last row, so both
        // numbers being 1 means a single row at row 1.
        QCOMPARE(inserted.first().at(1).toInt(), 1);
        QCOMPARE(inserted.first().at(2).toInt(), 1);
        QCOMPARE(changed.size(), 2); // b.lnk, c.lnk
        // A change must cover the summary alone; both corners of the changed area lie in row 1.
        for (const QVariantList &change : qAsConst(changed)) {
            QCOMPARE(change.at(0).toModelIndex().row(), 1);
            QCOMPARE(change.at(1).toModelIndex().row(), 1);
        }
        QCOMPARE(model.rowCount(), 3);
        QCOMPARE(role(model, 1, ActivityListModel::ActionTextRole).toString(), QStringLiteral("Files from the ignore list as well as symbolic links are not synced."));
        // The files stand in the order of their first report, each once.
        QCOMPARE(role(model, 1, ActivityListModel::MessageRole).toString(), QStringLiteral("a.lnk, b.lnk, c.lnk"));
        QCOMPARE(role(model, 2, ActivityListModel::ActionTextRole).toString(), QStringLiteral("synced"));
    }

    // A sync adds a row per file; the list must read as a full rebuild would
    // make it, whichever way each row got there.
    void syncResultsReadAsARebuildWouldMakeThem()
    {
        // Follows one list through the ways a row can get in: a direct insertion, a sorted
        // insertion and a full rebuild.
        ActivityListModel model(_alice.data());
        const QString account = aliceName();
        const auto sync = [&](const QString &file, int secsAgo) {
            model.addSyncFileItemToActivityList(localRow(Activity::SyncFileItemType, 4, QString(), file, account, secsAgo));
        };
        // Reads the list from the top as a view would, so that two states can be compared as a
        // whole.
        const auto rows = [&] {
            QStringList out;
            for (int row = 0; row < model.rowCount(); ++row)
                out << role(model, row, ActivityListModel::ActionTextRole).toString();
            return out;
        };
        // These two are in place before the spies exist, so the signals counted below belong to
        // the sync rows and the summary.
        model.addErrorToActivityList(localRow(Activity::SyncResultType, 7, QString(), QString(), account, 100));
        model.addNotificationToActivityList(localRow(Activity::NotificationType, 0, QString(), QStringLiteral("note"), account, 50));
        QSignalSpy resets(&model, &QAbstractItemModel::modelReset);
        QSignalSpy inserted(&model, &QAbstractItemModel::rowsInserted);
        QSignalSpy ages(&model, &QAbstractItemModel::dataChanged);

        sync(QStringLiteral("s1"), 40);
        QCOMPARE(resets.size(), 0);
        QCOMPARE(inserted.size(), 1);
        // The error is row 0 and the notification row 1, so the first sync result starts its
        // section at row 2.
        QCOMPARE(inserted.first().at(1).toInt(), 2);
        // Besides the insertion there is one dataChanged that reaches down to the new row.
        QCOMPARE(ages.size(), 1);
        QCOMPARE(ages.first().at(1).toModelIndex().row(), 2);

        // The summary comes in above, and the rows after it go on top of theirs.
        model.addIgnoredFileToList(localRow(Activity::SyncFileItemType, 6, QString(), QStringLiteral("skipped"), account));
        // The summary belongs between the error and the notification and moves the sync section
        // from row 2 to row 3.
        QCOMPARE(inserted.last().at(1).toInt(), 1);
        sync(QStringLiteral("s2"), 30);
        sync(QStringLiteral("s3"), 20);
        sync(QStringLiteral("s4"), 10);
        QCOMPARE(resets.size(), 0);
        // Each of the three is newer than the one before and goes in at the top of the section,
        // now row 3, without a reset.
        QCOMPARE(inserted.last().at(1).toInt(), 3);
        // A row older than the newest one is sorted in.
        sync(QStringLiteral("s5"), 35);
        // At 35 seconds it belongs between s2 at 30 and s1 at 40. Placing it there costs the
        // single reset of this test so far.
        QCOMPARE(resets.size(), 1);

        const QStringList expected { QStringLiteral("folder error"), QStringLiteral("Files from the ignore list as well as symbolic links are not synced."),
            QStringLiteral("note"), QStringLiteral("s4"), QStringLiteral("s3"), QStringLiteral("s2"), QStringLiteral("s5"), QStringLiteral("s1") };
        QCOMPARE(rows(), expected);
        // Rebuilds the list from the stored entries. An unchanged result shows that the direct
        // insertions kept to the same order.
        model.combineActivityLists();
        QCOMPARE(rows(), expected);

        // Once the account is removed, its rows come back only with a rebuild.
        model.slotRemoveAccount();
        // The shown list is empty by now, so the new row cannot simply be put at row 3; the whole
        // list is built again.
        sync(QStringLiteral("s6"), 0);
        // All eight earlier rows are back and s6 is the ninth, on top of the sync section below
        // the error, the summary and the notification.
        QCOMPARE(model.rowCount(), expected.size() + 1);
        QCOMPARE(role(model, 3, ActivityListModel::ActionTextRole).toString(), QStringLiteral("s6"));
    }

    void rowsAreRemovedByIdentity()
    {
        ActivityListModel model(_alice.data());
        // The times put "first" above "second", so "first" is row 0 when its entry is taken.
        const Activity first = localRow(Activity::SyncFileItemType, 2, QString(), QStringLiteral("first"), aliceName(), 60);
        const Activity second = localRow(Activity::SyncFileItemType, 2, QString(), QStringLiteral("second"), aliceName(), 120);
        model.addErrorToActivityList(first);
        model.addErrorToActivityList(second);
        // The caller keeps the row's entry while it waits; meanwhile a new error moves every row down.
        const Activity kept = model.activityAt(0);
        // The newest error takes row 0 and moves "first" to row 1. Removing by the remembered row
        // number would now hit the wrong entry.
        model.addErrorToActivityList(localRow(Activity::SyncFileItemType, 2, QString(), QStringLiteral("newest"), aliceName()));
        model.removeActivityFromActivityList(kept);
        QCOMPARE(model.rowCount(), 2);
        QCOMPARE(role(model, 0, ActivityListModel::MessageRole).toString(), QStringLiteral("newest"));
        QCOMPARE(role(model, 1, ActivityListModel::MessageRole).toString(), QStringLiteral("second"));

        // An entry in no list changes nothing, not even with a reset.
        QSignalSpy resets(&model, &QAbstractItemModel::modelReset);
        // The same entry a second time: it is already gone, and there must be no sign of a change.
        model.removeActivityFromActivityList(kept);
        // The overload that takes a row number, with a row past the end.
        model.removeActivityFromActivityList(7);
        QCOMPARE(resets.size(), 0);
        // A row past the end gives a default entry, which the id 0 identifies.
        QCOMPARE(model.activityAt(7)._id, 0);
    }

    // Errors of a run come and go in bursts: each run of rows that land next
    // to each other is one change of the list, and the list reads as a
    // rebuild would make it.
    void errorBurstsGoWhereARebuildPutsThem_data()
    {
        QTest::addColumn<QList<int>>("existing"); // ages of errors already shown, named e0, e1, ...
        QTest::addColumn<QList<int>>("added"); // ages of the burst, in the order they came, named n0, n1, ...
        QTest::addColumn<QStringList>("errors"); // the errors then shown, top down
        QTest::addColumn<int>("insertions");
        QTest::addColumn<bool>("server"); // an old server activity below, with the more-activities entry
        QTest::addColumn<QList<int>>("removedRows");
        QTest::addColumn<int>("removals");
        // For errors of the same age the one added last goes on top, hence n2, n1, n0. They lie
        // together above e0, so one insertion is enough, and rows 0 to 2 also leave in one
        // removal.
        QTest::newRow("on top, of the same time") << QList<int> { 60, 120 } << QList<int> { 0, 0, 0 }
                                                  << QStringList { "n2", "n1", "n0", "e0", "e1" } << 1 << false << QList<int> { 0, 1, 2 } << 1;
        // By age the list reads 0, 60, 60, 120, 180, 240. The two of 60 seconds share one
        // insertion and the one of 180 needs another. Of the removed rows, 1 and 2 are neighbours
        // and 4 stands alone, which makes two removals.
        QTest::newRow("between older rows") << QList<int> { 0, 120, 240 } << QList<int> { 60, 180, 60 }
                                            << QStringList { "e0", "n2", "n0", "e1", "n1", "e2" } << 2 << false << QList<int> { 1, 2, 4 } << 2;
        // The two new rows are neighbours, one insertion, but rows 0 and 2 have n0 between them
        // and so leave separately.
        QTest::newRow("below every row") << QList<int> { 0 } << QList<int> { 30, 60 } << QStringList { "e0", "n0", "n1" } << 1 << false
                                         << QList<int> { 0, 2 } << 2;
        // Nothing is added here, so no insertion may be signalled. The removed rows are of
        // different kinds but next to each other, and still count as one change.
        QTest::newRow("the last error and the notification below it")
            << QList<int> { 0 } << QList<int>() << QStringList { "e0" } << 0 << false << QList<int> { 0, 1 } << 1;
        // The rows are n0, e0, the note, the activity as row 3 and the more-activities entry as
        // row 4. Removing row 3 must take row 4 with it in the same change.
        QTest::newRow("the last server activity, and its more-activities entry")
            << QList<int> { 0 } << QList<int> { 0 } << QStringList { "n0", "e0" } << 1 << true << QList<int> { 3 } << 1;
    }
    void errorBurstsGoWhereARebuildPutsThem()
    {
        QFETCH(QList<int>, existing);
        QFETCH(QList<int>, added);
        QFETCH(QStringList, errors);
        QFETCH(int, insertions);
        QFETCH(bool, server);
        QFETCH(QList<int>, removedRows);
        QFETCH(int, removals);
        ActivityListModel model(_alice.data());
        const QString account = aliceName();
        const auto rows = [&] {
            QStringList out;
            for (int row = 0; row < model.rowCount(); ++row)
                out << role(model, row, ActivityListModel::ActionTextRole).toString();
            return out;
        };
        if (server) {
            // One day beyond the age limit: such an activity is still shown, followed by the
            // more-activities entry.
            _server->activities().setActivities(QStringLiteral("alice"), { serverActivity(1, ActivityListModel::maxActivitiesDays + 1) });
            QVERIFY(fetchAll(model));
        }
        model.addNotificationToActivityList(localRow(Activity::NotificationType, 0, QString(), QStringLiteral("note"), account, 50));
        for (int i = 0; i < existing.size(); ++i)
            model.addErrorToActivityList(localRow(Activity::SyncFileItemType, 2, QString(), QStringLiteral("e%1").arg(i), account, existing.at(i)));
        // Created after the setup, so that only the burst and the removal are counted.
        QSignalSpy resets(&model, &QAbstractItemModel::modelReset);
        QSignalSpy inserted(&model, &QAbstractItemModel::rowsInserted);
        QSignalSpy removed(&model, &QAbstractItemModel::rowsRemoved);

        ActivityList burst;
        for (int i = 0; i < added.size(); ++i)
            burst.append(localRow(Activity::SyncFileItemType, 2, QString(), QStringLiteral("n%1").arg(i), account, added.at(i)));
        // The whole burst goes in with one call, which is what allows neighbouring rows to share
        // an insertion.
        model.addErrorsToActivityList(burst);
        QCOMPARE(resets.size(), 0);
        QCOMPARE(inserted.size(), insertions);
        QCOMPARE(rows().mid(0, errors.size()), errors);
        // Directly below the errors comes the notification, so the burst neither lost a row nor
        // spilled into the next section.
        QCOMPARE(rows().at(errors.size()), QStringLiteral("note"));
        const QStringList shown = rows();
        // A rebuild from the stored entries has to give the list that the insertions gave. It
        // resets the model, so that spy is cleared afterwards.
        model.combineActivityLists();
        QCOMPARE(rows(), shown);
        resets.clear();

        ActivityList gone;
        // All entries are collected before anything is removed, as the row numbers of the data are
        // those of the full list.
        for (const int row : qAsConst(removedRows))
            gone.append(model.activityAt(row));
        model.removeActivitiesFromActivityList(gone);
        QCOMPARE(removed.size(), removals);
        // The additional one is the more-activities entry, which disappears together with the last
        // server activity though nobody asked for its removal.
        QCOMPARE(model.rowCount(), shown.size() - removedRows.size() - (server ? 1 : 0));
        const QStringList left = rows();
        // Also shows that the removed entries are gone from the stored lists; a rebuild would
        // bring them back otherwise.
        model.combineActivityLists();
        QCOMPARE(rows(), left);
        QCOMPARE(resets.size(), 1); // the rebuild's own
    }

    // Each page of a fetch changes the list without a reset, which makes the
    // tray's view build all its rows anew: a refresh's first page takes the
    // place of the activities shown, the next pages come in below. The rows
    // then read as a rebuild makes them.
    void pagesChangeTheListWithoutAReset_data()
    {
        QTest::addColumn<int>("before"); // activities on the server at the first fetch, ids from 1000 down
        QTest::addColumn<int>("after"); // at the refresh, ids from `firstId` down
        QTest::addColumn<int>("firstId");
        // The refresh replaces 1000 to 931 by 1001 to 931, so all old rows remain and one is added
        // above them.
        QTest::newRow("one new on top") << 70 << 71 << 1001;
        // Going from 20 to 150 passes the limit of 100, so the entry at the end has to appear
        // during the later pages.
        QTest::newRow("up to the limit, with the more-activities entry") << 20 << 150 << 1000;
        // The first fetch leaves 100 activities and the more-activities entry, and the refresh has
        // to take away all of them.
        QTest::newRow("down to none") << 120 << 0 << 1000;
        QTest::newRow("from none") << 0 << 30 << 1000;
    }
    void pagesChangeTheListWithoutAReset()
    {
        QFETCH(int, before);
        QFETCH(int, after);
        QFETCH(int, firstId);
        const QString account = aliceName();
        ActivityListModel model(_alice.data());
        // These two local rows stay above the activities throughout, so the pages must be placed
        // from row 2 on.
        model.addErrorToActivityList(localRow(Activity::SyncResultType, 7, QString(), QString(), account));
        model.addNotificationToActivityList(localRow(Activity::NotificationType, 0, QString(), QStringLiteral("note"), account, 50));
        const auto rows = [&] {
            QStringList out;
            for (int row = 0; row < model.rowCount(); ++row)
                out << role(model, row, ActivityListModel::ActionTextRole).toString();
            return out;
        };
        // Watches both fetches, the one into an empty section as well as the refresh.
        QSignalSpy resets(&model, &QAbstractItemModel::modelReset);
        _server->activities().setActivities(QStringLiteral("alice"), serverActivities(before, 1000));
        QVERIFY(fetchAll(model));
        _server->activities().setActivities(QStringLiteral("alice"), serverActivities(after, firstId));
        QVERIFY(fetchAll(model));
        QCOMPARE(resets.size(), 0);
        // The cast gives both arguments the same type, which std::min needs to deduce its template
        // parameter.
        const int kept = std::min(after, int(ActivityListModel::maxActivities));
        // Two local rows, the kept activities and the entry at the end if some were left out: 73
        // rows for 71 activities, 103 for 150, and 2 when there are none.
        QCOMPARE(model.rowCount(), 2 + kept + (after > kept ? 1 : 0));
        if (kept > 0) {
            QCOMPARE(role(model, 2, ActivityListModel::ActionTextRole).toString(), QStringLiteral("Activity %1").arg(firstId));
            // The last kept activity: from 1001 with 71 kept it is 931, from 1000 with 100 kept it
            // is 901.
            QCOMPARE(role(model, 1 + kept, ActivityListModel::ActionTextRole).toString(), QStringLiteral("Activity %1").arg(firstId - kept + 1));
        }
        const QStringList shown = rows();
        model.combineActivityLists();
        QCOMPARE(rows(), shown);
    }

    void removingTheAccountEmptiesTheListInAReset()
    {
        _server->activities().setActivities(QStringLiteral("alice"), serverActivities(3, 3));
        ActivityListModel model(_alice.data());
        QVERIFY(fetchAll(model));
        QCOMPARE(model.rowCount(), 3);
        // A value no row count can have, so a signal that does not arrive is told apart from an
        // empty list.
        int rowsSeenAtReset = -1;
        // Looks at the model while the signal is being delivered, as a view does. The rows must be
        // gone by then; emptying the list after the reset had ended would leave views with rows
        // that no longer exist.
        connect(&model, &QAbstractItemModel::modelReset, this, [&] { rowsSeenAtReset = model.rowCount(); });
        QSignalSpy aboutToReset(&model, &QAbstractItemModel::modelAboutToBeReset);
        model.slotRemoveAccount();
        QCOMPARE(aboutToReset.size(), 1);
        QCOMPARE(rowsSeenAtReset, 0);
        QCOMPARE(model.rowCount(), 0);
    }

    void aReplyForAnAccountThatIsGoneIsDropped()
    {
        _server->activities().setActivities(QStringLiteral("alice"), serverActivities(3, 3));
        // Holds the reply back, so the account can be deleted while the request is under way.
        const int gate = _server->addGate("GET", QStringLiteral("/activity$"));
        // An account state of the test's own, since it is deleted below and the fixture's must
        // stay intact.
        auto state = new AccountState(_alice->account());
        state->setState(AccountState::Connected);
        ActivityListModel model(state);
        model.slotRefreshActivity();
        // Makes sure that the request has reached the server before the account state goes.
        QTRY_COMPARE_WITH_TIMEOUT(_server->heldRequests(gate), 1, 20000);
        // The model outlives the state it was given and must notice that by itself.
        delete state;
        QSignalSpy codes(&model, &ActivityListModel::activityJobStatusCode);
        _server->releaseGate(gate);
        // Waits for the network jobs of the model to be gone. Before that an empty list would
        // prove nothing, as the reply might still be coming.
        QTRY_VERIFY_WITH_TIMEOUT(model.findChildren<AbstractNetworkJob *>().isEmpty(), 20000);
        QCOMPARE(model.rowCount(), 0);
        // The model must give a null pointer now and not the address of the deleted object.
        QVERIFY(model.accountState() == nullptr);
        // The dropped reply still has to end the fetch, or the model would count as busy for good.
        QVERIFY(!model.currentlyFetching());
    }

    void clicksOnRowsAndActions()
    {
        Folder *docs = addFolder(_alice, QStringLiteral("docs"));
        QVERIFY(FolderTest::writeFile(docs->path() + QStringLiteral("sub/report.txt"), "x"));
        ActivityListModel model(_alice.data());
        Activity local = localRow(Activity::SyncFileItemType, 4, QStringLiteral("docs"), QStringLiteral("sub/report.txt"), aliceName());
        // The row has a link as well as a local file, so the click below shows that the local file
        // comes first.
        local._link = _alice->account()->url();
        model.addSyncFileItemToActivityList(local);
        // A status 5 row whose folder alias belongs to no configured folder. It is 60 seconds
        // older than the row above, which makes it row 2.
        Activity orphan = localRow(Activity::SyncFileItemType, 5, QStringLiteral("removed-folder"), QStringLiteral("x (conflicted copy).txt"), aliceName(), 60);
        orphan._link = _alice->account()->url();
        model.addSyncFileItemToActivityList(orphan);
        Activity notification = localRow(Activity::NotificationType, 0, QString(), QString(), aliceName(), 120);
        notification._id = 9;
        // Each link has a label, an address, a method and a flag. The method decides what a click
        // does: WEB opens the address, while POST goes out as a request.
        notification._links = { { QStringLiteral("Open"), QStringLiteral("https://cloud.example/call"), "WEB", true },
            { QStringLiteral("Accept"), QStringLiteral("https://cloud.example/accept"), "POST", false } };
        model.addNotificationToActivityList(notification);
        // The notification is the oldest entry but its kind stands above the sync results, so it
        // is row 0.
        const int notificationRow = 0;
        QCOMPARE(role(model, notificationRow, ActivityListModel::ActionRole).toString(), QStringLiteral("Notification"));

        OpenedUrls opened;
        QSignalSpy requests(&model, &ActivityListModel::sendNotificationRequest);
        model.triggerDefaultAction(1); // the local file: its folder
        model.triggerDefaultAction(2); // a conflict in a folder that is gone: its link
        model.triggerDefaultAction(3); // out of range
        model.triggerDefaultAction(-1);
        // Exactly two addresses from four clicks, so the rows out of range opened nothing.
        QCOMPARE(opened.urls, (QList<QUrl> { QUrl::fromLocalFile(docs->path() + QStringLiteral("sub")), _alice->account()->url() }));
        // The name of row 2 looks like a conflict, but without its folder there are no files to
        // compare, so no dialog may have been opened.
        QVERIFY(!model.currentConflictDialog());

        opened.urls.clear();
        model.triggerAction(notificationRow, 0);
        QCOMPARE(opened.urls, QList<QUrl> { QUrl(QStringLiteral("https://cloud.example/call")) });
        // Opening an address in the browser must not also send a request.
        QCOMPARE(requests.size(), 0);
        model.triggerAction(notificationRow, 1);
        QCOMPARE(requests.size(), 1);
        // The signal carries the account, the address, the method and the row, so the receiver can
        // tell which notification the answer belongs to.
        QCOMPARE(requests.first(), (QVariantList { aliceName(), QStringLiteral("https://cloud.example/accept"), QByteArray("POST"), notificationRow }));
        // An action past the last link and, after it, a row past the end; both must leave the two
        // counts below as they were.
        model.triggerAction(notificationRow, 2);
        model.triggerAction(5, 0);
        QCOMPARE(requests.size(), 1);
        QCOMPARE(opened.urls.size(), 1);
    }
};

// As the test class is defined in this source file, its moc output has to be included below, after
// the full declaration.
QTEST_MAIN(TestActivityListModel)
#include "testactivitylistmodel.moc"
