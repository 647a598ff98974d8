// One file's server activities: the file id read from the folder's journal,
// one filter request (once the account is connected), newest first, rows
// without actions.

#include "fixtures/trayfixture.h"
#include "tray/fileactivitylistmodel.h"

using namespace FHC;
using namespace TrayTest;

// Loads the activity list of one file against a test server and a real folder. Each test gets a
// fresh tray, a folder with report.txt and its journal record, and five server activities from
// init(); cleanup() takes them down again. The tests call load() with a local path, wait until the
// model stops fetching, and compare its rows with the requests the server recorded. The journal
// record has to exist before load(), because that is where the path is turned into a file id.
class TestFileActivityListModel : public QObject, public TrayTest::Fixture
{
    Q_OBJECT

    Folder *_docs = nullptr;

    QList<TestServer::RecordedRequest> filterRequests() const { return _server->requests("GET", QStringLiteral("/activity/filter$")); }

private slots:
    void initTestCase() { QVERIFY(initSocketSuite()); }
    void init()
    {
        QVERIFY(startTray());
        _docs = addFolder(_alice, QStringLiteral("docs"));
        QVERIFY(_docs);
        QVERIFY(FolderTest::writeFile(_docs->path() + QStringLiteral("report.txt"), "x"));
        // The number 4711 stored here comes back from the model as 4711ocinstance, the id the
        // server's activities carry. Without this record report.txt would be as unknown as
        // other.txt is below.
        setRecord(_docs, QStringLiteral("report.txt"), ItemTypeFile, "WDNVR", 4711);
        const QString fileId = QStringLiteral("4711ocinstance");
        // Newest first, as the server sorts them by default; another file's activity among them.
        _server->activities().setActivities(QStringLiteral("alice"), {
            fileActivity(6, 0, fileId), fileActivity(5, 1, QStringLiteral("99ocinstance")), fileActivity(4, 2, fileId),
            fileActivity(3, 40, fileId), fileActivity(2, 50, fileId) });
    }
    void cleanup() { stopAll(); }

    void loadsTheNewestActivitiesOfTheFile()
    {
        FileActivityListModel model;
        model.load(_alice.data(), _docs->path() + QStringLiteral("report.txt"));
        QCOMPARE(model.fileId(), QStringLiteral("4711ocinstance"));
        // Not fetching is also true of a model that has no rows yet, so the rows are awaited as
        // well.
        QTRY_VERIFY_WITH_TIMEOUT(!model.currentlyFetching() && model.rowCount() > 0, 20000);

        QCOMPARE(filterRequests().size(), 1);
        const QUrlQuery query = filterRequests().first().query;
        QCOMPARE(query.queryItemValue(QStringLiteral("object_type")), QStringLiteral("files"));
        QCOMPARE(query.queryItemValue(QStringLiteral("object_id")), QStringLiteral("4711ocinstance"));
        QCOMPARE(query.queryItemValue(QStringLiteral("sort")), QStringLiteral("desc"));
        QVERIFY(!query.hasQueryItem(QStringLiteral("since")) && !query.hasQueryItem(QStringLiteral("limit")));

        // The recent ones, up to the first one past the age limit, then the more-activities row.
        QStringList subjects;
        for (int row = 0; row < model.rowCount(); ++row)
            subjects.append(model.data(model.index(row), ActivityListModel::ActionTextRole).toString());
        // Activity 5 belongs to 99ocinstance and drops out. Activity 3, made with 40, is the first
        // past the age limit and still shown; activity 2, made with 50, is cut off.
        QCOMPARE(subjects, (QStringList { "Activity 6", "Activity 4", "Activity 3", "For more activities please open the Activity app." }));
        QVERIFY(!model.canFetchMore(QModelIndex()));
        for (int row = 0; row < model.rowCount(); ++row) {
            QVERIFY(!model.data(model.index(row), ActivityListModel::DisplayActions).toBool());
            QVERIFY(!model.data(model.index(row), ActivityListModel::ShareableRole).toBool());
        }
        QVERIFY(model.data(model.index(0), ActivityListModel::AbsolutePathRole).toString().endsWith(QStringLiteral("/report.txt")));
    }

    void nothingForFilesTheJournalDoesNotKnow_data()
    {
        QTest::addColumn<QString>("path");
        QTest::newRow("outside every folder") << QStringLiteral("/tmp/report.txt");
        QTest::newRow("not in the journal") << QStringLiteral("other.txt");
    }

    void nothingForFilesTheJournalDoesNotKnow()
    {
        QFETCH(QString, path);
        // Qt Test runs the _data function before init(), so the folder's path is not known there;
        // relative rows are completed here.
        if (!path.startsWith(QLatin1Char('/')))
            path = _docs->path() + path;
        FileActivityListModel model;
        model.load(_alice.data(), path);
        // The journal knows this path, so it is the missing account alone that must keep this load
        // from sending a request.
        model.load(nullptr, _docs->path() + QStringLiteral("report.txt"));
        QCOMPARE(model.rowCount(), 0);
        QVERIFY(!model.currentlyFetching());
        QCOMPARE(filterRequests().size(), 0);
    }

    // Loaded while the account reconnects (the server restarted, say), the
    // list asks for its page as soon as the account is connected again.
    void fetchesOnceTheAccountConnects()
    {
        _alice->setState(AccountState::Disconnected);
        FileActivityListModel model;
        model.load(_alice.data(), _docs->path() + QStringLiteral("report.txt"));
        // The id comes from the local journal, so it is known while the account is still
        // disconnected.
        QCOMPARE(model.fileId(), QStringLiteral("4711ocinstance"));
        QVERIFY(!model.currentlyFetching());
        QCOMPARE(filterRequests().size(), 0);

        QVERIFY(connectAndSettle(_alice));
        QTRY_VERIFY_WITH_TIMEOUT(!model.currentlyFetching() && model.rowCount() == 4, 20000);
        QCOMPARE(filterRequests().size(), 1);
        QCOMPARE(filterRequests().first().query.queryItemValue(QStringLiteral("object_id")), QStringLiteral("4711ocinstance"));
        QCOMPARE(model.data(model.index(0), ActivityListModel::ActionTextRole).toString(), QStringLiteral("Activity 6"));
    }

    void aSecondLoadWhileFetchingIsIgnored()
    {
        const int gate = _server->addGate("GET", QStringLiteral("/activity/filter$"));
        FileActivityListModel model;
        model.load(_alice.data(), _docs->path() + QStringLiteral("report.txt"));
        // While the server holds the first request no reply can end the fetch, so the second
        // load() is sure to meet a running one.
        QTRY_COMPARE_WITH_TIMEOUT(_server->heldRequests(gate), 1, 20000);
        model.load(_alice.data(), _docs->path() + QStringLiteral("report.txt"));
        _server->releaseGate(gate);
        QTRY_VERIFY_WITH_TIMEOUT(!model.currentlyFetching(), 20000);
        QCOMPARE(filterRequests().size(), 1);
        // Activities 6, 4 and 3 and the more-activities row; a second fetch appended to the first
        // would give more.
        QCOMPARE(model.rowCount(), 4);
    }
};

QTEST_MAIN(TestFileActivityListModel)
#include "testfileactivitylistmodel.moc"
