// File statuses through the socket API: the words for journal and tracker
// states, pushes only to extensions that asked about a directory, the pushes
// of a real run against the test server, and folders registered and
// unregistered as they come, pause and go, their names unchanged.

#include "engine/syncfilestatustracker.h"
#include "fixtures/socketapifixture.h"

using namespace SocketApiTest;

// Tests either ask for a status and compare the word, or change a folder and collect what is
// pushed. Exact list comparisons depend on emptying the client first, since a greeting or an
// earlier push left in it would count as part of the next answer.
class TestSocketApiStatus : public QObject, public SocketApiTest::Fixture
{
    Q_OBJECT


    static QString status(const QString &word, const QString &path) { return QStringLiteral("STATUS:%1:%2").arg(word, path); }

private slots:
    void initTestCase()
    {
        QVERIFY(initSocketSuite());
    }
    // Runs before each row of statusWords too, so the journal records and touched paths of one row
    // cannot colour the next.
    void init()
    {
        QVERIFY(startWithAlice());
    }
    void cleanup()
    {
        stopAll();
    }

    // The first column chooses what statusWords() prepares in the folder, the second the path to
    // ask about, the third the word expected in the reply.
    void statusWords_data()
    {
        QTest::addColumn<QString>("fixture");
        QTest::addColumn<QString>("argument"); // below the folder; "/" first: absolute
        QTest::addColumn<QString>("word");
        QTest::newRow("synced file") << "record" << "a.txt" << "OK";
        QTest::newRow("shared file") << "shared" << "a.txt" << "OK+SWM";
        // The record is stored as "dir" while the request says "dir/": the lookup has to ignore
        // the slash and the reply has to repeat it.
        QTest::newRow("shared directory, trailing slash kept") << "shared dir" << "dir/" << "OK+SWM";
        QTest::newRow("changed on disk") << "touched" << "a.txt" << "SYNC";
        QTest::newRow("excluded") << "none" << "backup.txt~" << "IGNORE";
        QTest::newRow("not in the journal") << "none" << "new.txt" << "NOP";
        // An empty argument asks for the folder's path with a slash at its end, which is answered
        // without any journal record.
        QTest::newRow("the folder itself") << "none" << "" << "OK";
        QTest::newRow("in no folder") << "none" << "/elsewhere/a.txt" << "NOP";
    }

    // Prepares the folder before the client connects, then asks once and expects a single line
    // with the path exactly as it was sent.
    void statusWords()
    {
        QFETCH(QString, fixture);
        QFETCH(QString, argument);
        QFETCH(QString, word);
        Folder *folder = addFolder(_alice, QStringLiteral("docs"));
        QVERIFY(folder);
        // "touched" gets the same record as "record", so the two rows differ only in the
        // slotPathTouched() call below.
        if (fixture == QLatin1String("record") || fixture == QLatin1String("touched"))
            setRecord(folder, QStringLiteral("a.txt"));
        // The permission string is what separates this row from "synced file": the same path with
        // a plain record is answered with OK alone.
        if (fixture == QLatin1String("shared"))
            setRecord(folder, QStringLiteral("a.txt"), ItemTypeFile, "WDNVCKRS");
        if (fixture == QLatin1String("shared dir"))
            setRecord(folder, QStringLiteral("dir"), ItemTypeDirectory, "WDNVCKRS");
        if (fixture == QLatin1String("touched"))
            folder->engine().syncFileStatusTracker().slotPathTouched(folder->path() + QStringLiteral("a.txt"));

        // For a folder at /x/docs, "a.txt" becomes /x/docs/a.txt and "" becomes /x/docs/, while
        // "/elsewhere/a.txt" stays as it is.
        const QString path = argument.startsWith(QLatin1Char('/')) ? argument : folder->cleanPath() + QLatin1Char('/') + argument;
        Client client;
        QVERIFY(client.isConnected());
        client.ask(QByteArray()); // the greeting
        QCOMPARE(client.ask(QStringLiteral("RETRIEVE_FILE_STATUS:") + path), QStringList { status(word, path) });
    }

    // Three clients ask about files in different directories. A change in one of these directories
    // must then reach only the client that asked there.
    void pushesReachOnlyThoseWhoAskedAboutTheDirectory()
    {
        Folder *folder = addFolder(_alice, QStringLiteral("docs"));
        QVERIFY(folder);
        const QString root = folder->cleanPath();
        Client docsWatcher;
        Client otherWatcher;
        Client silent;
        for (Client *client : { &docsWatcher, &otherWatcher, &silent }) {
            QVERIFY(client->isConnected());
            client->ask(QByteArray());
        }
        // The question itself is what subscribes a client, and ask() also takes the reply away, so
        // later calls see only pushes.
        docsWatcher.ask(QStringLiteral("RETRIEVE_FILE_STATUS:%1/docs/a.txt").arg(root));
        otherWatcher.ask(QStringLiteral("RETRIEVE_FILE_STATUS:%1/other/b.txt").arg(root));
        // This path ends in the same docs/a.txt as the first one but lies outside the folder, so a
        // match on the last directory name alone would show up.
        silent.ask(QStringLiteral("RETRIEVE_FILE_STATUS:/elsewhere/docs/a.txt"));

        // Nobody asked about c.txt. Its push is due because a.txt in the same directory was asked
        // about.
        folder->engine().syncFileStatusTracker().slotPathTouched(root + QStringLiteral("/docs/c.txt"));
        QCOMPARE(docsWatcher.ask(QByteArray()), QStringList { status(QStringLiteral("SYNC"), root + QStringLiteral("/docs/c.txt")) });
        QCOMPARE(otherWatcher.ask(QByteArray()), QStringList());
        QCOMPARE(silent.ask(QByteArray()), QStringList());

        // A name holding a line break would pass for lines of its own: it is not sent.
        folder->engine().syncFileStatusTracker().slotPathTouched(root + QStringLiteral("/docs/x\nUNREGISTER_PATH:evil"));
        // This client has just received a push for the same directory, so the missing line is due
        // to the name and not to a missing subscription.
        QCOMPARE(docsWatcher.ask(QByteArray()), QStringList());
    }

    // Needs one file on each side, so that the run has both a download and an upload to report.
    void aRunPushesItsStatusesAndThenUpdatesTheView()
    {
        _server->createFile(QStringLiteral("alice"), QStringLiteral("/Docs/remote.txt"), "from the server");
        Folder *folder = addFolder(_alice, QStringLiteral("docs"), QStringLiteral("/Docs"));
        QVERIFY(folder);
        const QString root = folder->cleanPath();
        const QString file = root + QStringLiteral("/remote.txt");
        QVERIFY(FolderTest::writeFile(root + QStringLiteral("/local.txt"), "from here"));

        Client client;
        QVERIFY(client.isConnected());
        client.ask(QByteArray());
        // This shows that the file is unknown before the run and also subscribes the client to the
        // folder's top directory, where local.txt lies as well. Without it the pushes checked
        // below would not be due.
        QCOMPARE(client.ask(QStringLiteral("RETRIEVE_FILE_STATUS:") + file), QStringList { status(QStringLiteral("NOP"), file) });

        // Syncing is switched on only after the NOP reply is in, so the run's pushes all come
        // later than that.
        _folderMan->setSyncEnabled(true);
        _folderMan->scheduleFolder(folder);
        // Success alone is not enough, as a further run may still be going on. Both conditions
        // have to hold at the same moment.
        QTRY_VERIFY_WITH_TIMEOUT(folder->syncResult().status() == SyncResult::Success && !_folderMan->isAnySyncRunning(), 20000);
        QTRY_COMPARE_WITH_TIMEOUT(_server->content(QStringLiteral("alice"), QStringLiteral("/Docs/local.txt")), QByteArray("from here"), 20000);
        // Collects in one list what was pushed during the waits above, so positions in it give the
        // order of sending.
        const QStringList lines = client.ask(QByteArray());

        const QString updateView = QStringLiteral("UPDATE_VIEW:") + root;
        const auto indexOf = [&lines](const QString &line, int from = 0) { return lines.indexOf(line, from); };
        // indexOf() gives -1 for a missing line, so the check below fails both when a status is
        // absent and when OK comes before SYNC.
        const int syncing = indexOf(status(QStringLiteral("SYNC"), file));
        const int done = indexOf(status(QStringLiteral("OK"), file));
        QVERIFY2(syncing >= 0 && done > syncing, qPrintable(lines.join(QLatin1Char('\n'))));
        QVERIFY2(indexOf(status(QStringLiteral("OK"), root + QStringLiteral("/local.txt"))) > 0, qPrintable(lines.join(QLatin1Char('\n'))));
        // The view is redrawn once the run is over, not while it runs.
        QVERIFY2(indexOf(updateView, done) > done, qPrintable(lines.join(QLatin1Char('\n'))));
        QCOMPARE(lines.mid(syncing, done - syncing).filter(QStringLiteral("UPDATE_VIEW")), QStringList());
    }

    // One client stays connected throughout, so every registration after the empty greeting is a
    // push caused by the step just before it.
    void foldersAreRegisteredAsTheyComeAndGo()
    {
        Client client;
        QVERIFY(client.isConnected());
        QCOMPARE(client.ask(QByteArray()), QStringList());

        // A name in decomposed form reaches the extension as the disk has it.
        const QString decomposed = QStringLiteral("Cafe\u0301");
        // The name is "e" followed by a combining accent, five code units in total. Its composed
        // form has four and is a different string.
        Folder *folder = addFolder(_alice, decomposed);
        QVERIFY(folder);
        const QString root = folder->cleanPath();
        // Makes sure that the folder's path kept the decomposed name, as the checks below would
        // otherwise prove nothing.
        QVERIFY(root.endsWith(decomposed));
        QCOMPARE(client.ask(QByteArray()), QStringList { QStringLiteral("REGISTER_PATH:") + root });
        setRecord(folder, QStringLiteral("a.txt"));
        QCOMPARE(client.ask(QStringLiteral("RETRIEVE_FILE_STATUS:%1/a.txt").arg(root)), QStringList { status(QStringLiteral("OK"), root + QStringLiteral("/a.txt")) });
        // Looks the same on screen but names another path. NOP is expected, so the lookup must not
        // normalise what the extension sends.
        const QString composed = root.normalized(QString::NormalizationForm_C) + QStringLiteral("/a.txt");
        QCOMPARE(client.ask(QStringLiteral("RETRIEVE_FILE_STATUS:") + composed), QStringList { status(QStringLiteral("NOP"), composed) });

        // Pausing and resuming also redraw the view; only the registrations count here.
        const auto registrations = [&client] { return client.ask(QByteArray()).filter(QRegularExpression(QStringLiteral("^(UN)?REGISTER_PATH:"))); };
        folder->setSyncPaused(true);
        QCOMPARE(registrations(), QStringList { QStringLiteral("UNREGISTER_PATH:") + root });
        folder->setSyncPaused(false);
        QCOMPARE(registrations(), QStringList { QStringLiteral("REGISTER_PATH:") + root });
        // The expected line is built from root, which was copied earlier, so the folder is not
        // used after its removal.
        _folderMan->removeFolder(folder);
        QCOMPARE(registrations(), QStringList { QStringLiteral("UNREGISTER_PATH:") + root });
    }
};

QTEST_MAIN(TestSocketApiStatus)
#include "testsocketapistatus.moc"
