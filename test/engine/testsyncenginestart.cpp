// The start of a run: the checks that refuse it, the invalid-name pattern it
// gives discovery, poll replays before it and starts that must change nothing.

#include "common/utility.h"
#include "fixtures/enginefixture.h"
#include "fixtures/heldthreadpool.h"
#include "fixtures/rawsqlite.h"
#include "fixtures/suffixvfs.h"
#include "propagation/farhavenpropagator.h"

#include <QJsonObject>
#include <QRegularExpression>
#include <QTcpServer>
#include <QtTest>

using namespace FHC;
using namespace EngineTest;

namespace {

using Setup = std::function<void(EngineFixture &)>;

// Keeps everything of SuffixVfs except the suffix, which comes back empty. The engine therefore
// sees suffix mode with nothing to tell a placeholder from a plain file, and startChecks expects
// it to refuse the run.
class SuffixlessVfs : public SuffixVfs
{
public:
    QString fileSuffix() const override { return QString(); }
};

// The selective-sync list of `type` can no longer be read: its rows fail when selected.
void breakSelectiveSyncList(EngineFixture &f, SyncJournalDb::SelectiveSyncListType type)
{
    // The journal lets go of the database before a second connection replaces one of its tables;
    // the run that follows opens it again and meets the view.
    f.journal->close();
    RawSqlite raw(f.journal->databaseFilePath());
    // For a row whose type is not 99 the view takes abs() of the smallest 64-bit integer, which
    // SQLite answers with an overflow error while the row is read. The number is written as a
    // subtraction because 9223372036854775808 does not fit a 64-bit integer and would be parsed as
    // floating point.
    QVERIFY2(raw.exec("DROP TABLE selectivesync;"
                      "CREATE TABLE selectivesync_rows(path TEXT, type INTEGER);"
                      "CREATE VIEW selectivesync AS SELECT CASE WHEN type = 99 THEN path ELSE abs(-9223372036854775807 - 1) END AS path, "
                      "type FROM selectivesync_rows;"),
        qPrintable(raw.error()));
    // The single row carries the type under test. A select for the other type matches no row and
    // computes no path, so the white list case gets past the reading of the blacklist.
    QVERIFY(raw.exec(QStringLiteral("INSERT INTO selectivesync_rows VALUES('x', %1);").arg(int(type)).toUtf8().constData()));
}

void probes(EngineFixture &f, qint64 freeBytes, qint64 floor)
{
    // Both lambdas capture by value, as the engine calls them during the run, after this function
    // has returned. The path passed to the first one is ignored.
    f.engine->setDiskSpaceProbes([freeBytes](const QString &) { return freeBytes; }, [floor] { return floor; });
}

// Listening without naming a port lets the system pick a free one. The server is destroyed on
// return, so nothing listens there any more and a connection to that port is refused.
quint16 closedPort()
{
    QTcpServer probe;
    probe.listen(QHostAddress::LocalHost);
    return probe.serverPort();
}

} // namespace

// QVariant has to know the type before addColumn and QFETCH can carry a std::function, and the
// macro must stand outside any namespace.
Q_DECLARE_METATYPE(Setup)

class TestSyncEngineStart : public QObject
{
    Q_OBJECT

private slots:
    void startChecks_data()
    {
        QTest::addColumn<Setup>("setup");
        // An empty error means that the run must start and succeed; startChecks derives all its
        // expectations from that.
        QTest::addColumn<QString>("error");
        QTest::addColumn<AnotherSyncNeeded>("another");

        // Built with the same formatting function as the engine's message, so the units and
        // rounding of the two agree.
        const auto tooLittle = QStringLiteral("Only %1 are available, need at least %2 to start")
                                   .arg(Utility::octetsToString(999999), Utility::octetsToString(1000000));

        QTest::newRow("no local folder") << Setup([](EngineFixture &f) { QVERIFY(QDir(f.localPath()).removeRecursively()); })
                                         << QStringLiteral("Unable to find local sync folder.") << AnotherSyncNeeded::NeededLater;
        // The floor itself is enough: 1000000 free bytes against a floor of 1000000 start the run,
        // 999999 do not.
        QTest::newRow("free space at the floor") << Setup([](EngineFixture &f) { probes(f, 1000000, 1000000); }) << QString()
                                                 << AnotherSyncNeeded::NotNeeded;
        QTest::newRow("one byte below the floor") << Setup([](EngineFixture &f) { probes(f, 999999, 1000000); }) << tooLittle
                                                  << AnotherSyncNeeded::NeededLater;
        // A negative answer means that the free space could not be found out. It must not be
        // compared as a number, since -1 is below any floor and would block the run.
        QTest::newRow("free space unknown") << Setup([](EngineFixture &f) { probes(f, -1, 1000000); }) << QString()
                                            << AnotherSyncNeeded::NotNeeded;
        QTest::newRow("suffix mode without suffix") << Setup([](EngineFixture &f) {
            SyncOptions options = f.engine->syncOptions();
            options._vfs.reset(new SuffixlessVfs);
            // syncOptions() was copied into a local variable, so the exchanged vfs takes effect
            // once the options are set again.
            f.engine->setSyncOptions(options);
        }) << QStringLiteral("Using virtual files with suffix, but suffix is not set")
                                                    << AnotherSyncNeeded::NotNeeded;
        QTest::newRow("black list unreadable")
            << Setup([](EngineFixture &f) { breakSelectiveSyncList(f, SyncJournalDb::SelectiveSyncBlackList); })
            << QStringLiteral("Unable to read the blacklist from the local database") << AnotherSyncNeeded::NotNeeded;
        QTest::newRow("white list unreadable")
            << Setup([](EngineFixture &f) { breakSelectiveSyncList(f, SyncJournalDb::SelectiveSyncAllowList); })
            << QStringLiteral("Unable to read from the sync journal.") << AnotherSyncNeeded::NotNeeded;
    }

    void startChecks()
    {
        QFETCH(Setup, setup);
        QFETCH(QString, error);
        QFETCH(AnotherSyncNeeded, another);

        EngineFixture f;
        f.addFile(QStringLiteral("a.txt"), "a");
        f.recordInSync();
        // Runs after recordInSync, which needs the folder and the journal intact. With everything
        // in sync, a run that does start has nothing to transfer that could fail.
        setup(f);

        const Outcome outcome = f.runSync();
        QCOMPARE(outcome.errors, error.isEmpty() ? QStringList() : QStringList { error });
        QCOMPARE(outcome.success, error.isEmpty());
        // A refused start still has to report its end, and exactly once, or whoever waits for the
        // run would hang or count it twice.
        QCOMPARE(outcome.events.count(QStringLiteral("finished")), 1);
        QCOMPARE(f.engine->isAnotherSyncNeeded(), another);
        QCOMPARE(f.engine->isSyncRunning(), false);
        if (!error.isEmpty())
            QVERIFY(f.propagators.isEmpty());
    }

    void journalThatCannotBeOpened()
    {
        EngineFixture f;
        // A directory where the database file should be: no one, root included, opens it.
        const QString blocked = f.dbDir.filePath(QStringLiteral("blocked.db"));
        // The path exists as a directory before the journal is told to use it as its file, which
        // makes opening fail whatever the user's rights are.
        QVERIFY(QDir().mkpath(blocked));
        SyncJournalDb journal(blocked);
        f.engine = std::make_unique<SyncEngine>(f.account, f.localPath(), QStringLiteral("/"), &journal);

        QSignalSpy errors(f.engine.get(), &SyncEngine::syncError);
        QSignalSpy finished(f.engine.get(), &SyncEngine::finished);
        f.engine->startSync();
        // Checked without entering the event loop: this refusal is delivered before startSync
        // returns.
        QCOMPARE(finished.count(), 1);
        QCOMPARE(finished.first().first().toBool(), false);
        QCOMPARE(errors.count(), 1);
        QCOMPARE(errors.first().first().toString(),
            QStringLiteral("Unable to open or create the local sync database. Make sure you have write access in the sync folder."));
        QCOMPARE(f.engine->isAnotherSyncNeeded(), AnotherSyncNeeded::NotNeeded);
    }

    void invalidNamePattern_data()
    {
        QTest::addColumn<QJsonValue>("pattern"); // undefined: the capability is absent
        QTest::addColumn<QString>("version");
        QTest::addColumn<QStringList>("invalid");

        // Without the capability, a server older than 8.1.0 gets a built-in pattern that refuses
        // the colon; from 8.1.0 on nothing is refused by default.
        const QStringList colon { QStringLiteral("a:b.txt") };
        QTest::newRow("absent, 8.0.9") << QJsonValue(QJsonValue::Undefined) << QStringLiteral("8.0.9.1") << colon;
        QTest::newRow("absent, 8.1.0") << QJsonValue(QJsonValue::Undefined) << QStringLiteral("8.1.0.0") << QStringList();
        // An empty pattern is not an absent one: it replaces the default even for the old version,
        // so the colon passes.
        QTest::newRow("empty, 8.0.9") << QJsonValue(QString()) << QStringLiteral("8.0.9.1") << QStringList();
        // The server's pattern replaces the default instead of adding to it: c#d.txt is flagged
        // and a:b.txt no longer is.
        QTest::newRow("set, 8.0.9") << QJsonValue(QStringLiteral("[#]")) << QStringLiteral("8.0.9.1")
                                    << QStringList { QStringLiteral("c#d.txt") };
        QTest::newRow("set, 30") << QJsonValue(QStringLiteral("[#]")) << QStringLiteral("30.0.0.0") << QStringList { QStringLiteral("c#d.txt") };
    }

    void invalidNamePattern()
    {
        QFETCH(QJsonValue, pattern);
        QFETCH(QString, version);
        QFETCH(QStringList, invalid);

        EngineFixture f;
        if (!pattern.isUndefined())
            f.server.mergeCapabilities({ { QStringLiteral("dav"), QJsonObject { { QStringLiteral("invalidFilenameRegex"), pattern } } } });
        f.server.mergeStatus({ { QStringLiteral("version"), version } });
        // The account reads capabilities and version here, so both must have been merged into the
        // server before.
        f.loadServerFacts();
        // Both names exist in every row, so a pattern that flags too much shows up as well as one
        // that flags too little.
        f.writeLocal(QStringLiteral("a:b.txt"), "a", syncedMtime);
        f.writeLocal(QStringLiteral("c#d.txt"), "c", syncedMtime);
        f.script = [](RecordingPropagator &propagator) { propagator.finish(true); }; // items as discovery left them

        const Outcome outcome = f.runSync();
        QStringList flagged;
        for (const auto &item : outcome.handedOver) {
            if (item->_status == SyncFileItem::FileNameInvalid)
                flagged.append(item->_file);
        }
        QVERIFY2(flagged == invalid, qPrintable(outcome.decisions().join(QLatin1String(", "))));
    }

    // Pending polls are replayed first and the run follows. A record the
    // replay leaves (a busy server, an unreadable answer) waits for the next
    // run instead of starting the replay over and over.
    void pollReplayPrecedesTheRun_data()
    {
        QTest::addColumn<int>("status");
        QTest::addColumn<QByteArray>("body");
        QTest::newRow("503") << 503 << QByteArray();
        QTest::newRow("not JSON") << 200 << QByteArray("<html>busy</html>");
    }
    void pollReplayPrecedesTheRun()
    {
        QFETCH(int, status);
        QFETCH(QByteArray, body);
        EngineFixture f;
        f.addFile(QStringLiteral("a.txt"), "a");
        f.recordInSync();
        const QString location = QString::fromUtf8(f.server.addPollJob(user, { QJsonObject { { QStringLiteral("status"), QStringLiteral("finished") } } }));
        // Escaped and anchored, so that special characters in the location are taken literally and
        // the fault and the request counts below concern this one poll.
        const QString exactLocation = QLatin1Char('^') + QRegularExpression::escape(location) + QLatin1Char('$');
        f.server.addFault(NetJobTest::always(TestServer::Fault::respond("GET", exactLocation, status, body)));
        QVERIFY(f.journal->setPollInfo({ QStringLiteral("up.txt"), location, syncedMtime, 10 }));

        QSignalSpy finished(f.engine.get(), &SyncEngine::finished);
        f.engine->startSync();
        // The replay is asynchronous and comes before the run proper: startSync has returned, yet
        // nothing has finished and the engine does not count as running.
        QCOMPARE(finished.count(), 0);
        QCOMPARE(f.engine->isSyncRunning(), false);

        QVERIFY(finished.wait(20000));
        QCOMPARE(finished.first().first().toBool(), true);
        QVERIFY(!f.server.requests("PROPFIND").isEmpty()); // the run followed
        // One GET shows that the record left behind did not set off another replay within the same
        // start.
        QCOMPARE(f.server.requests("GET", exactLocation).size(), 1);
        QCOMPARE(f.journal->getPollInfos().size(), 1);

        // The next run replays it again, once.
        const Outcome second = f.runSync();
        QVERIFY(second.success);
        // The server's log still holds the first run's request, so two in all means one more.
        QCOMPARE(f.server.requests("GET", exactLocation).size(), 2);
        QCOMPARE(f.journal->getPollInfos().size(), 1);
    }

    // The server finishes an upload after the run that sent it was stopped:
    // the next run's replay records it, and the file is not sent again.
    void runStoppedWhilePollingIsFinishedByTheNextRun()
    {
        EngineFixture f;
        useRealPropagator(f);
        // Without bulk upload, so the new small file takes the single upload.
        QVariantMap capabilities = f.account->capabilities().raw();
        QVariantMap dav = capabilities.value(QStringLiteral("dav")).toMap();
        // Nested maps come out of a QVariantMap as copies. The changed "dav" map has to be
        // inserted again and the whole set given back to the account.
        dav.remove(QStringLiteral("bulkupload"));
        capabilities.insert(QStringLiteral("dav"), dav);
        f.account->setCapabilities(capabilities);
        f.writeLocal(QStringLiteral("later.txt"), "stored later", syncedMtime);
        f.server.setAsyncUploads(true);
        const int gate = f.server.addGate("GET", QStringLiteral("job-status"));
        // The gate holds the poll's GET, so the abort comes when the upload is sent and its poll
        // is under way, but the server's answer has not arrived.
        const auto stopOnPoll = connect(&f.server, &TestServer::Server::requestHeld, f.engine.get(), [&f] { f.engine->abort(); });

        const Outcome stopped = f.runSync();
        QVERIFY(!stopped.success);
        const auto polls = f.journal->getPollInfos();
        QCOMPARE(polls.size(), 1);
        QCOMPARE(polls[0]._file, QStringLiteral("later.txt"));
        // The upload is known through its poll record alone; a file record now would claim a
        // result the client has not seen.
        QVERIFY(!f.record(QStringLiteral("later.txt")).isValid());
        // Disconnected before the next run, whose own poll must not be able to stop it.
        disconnect(stopOnPoll);
        f.server.releaseGate(gate);

        const Outcome next = f.runSync();
        QVERIFY2(next.success, qPrintable(next.errors.join(QLatin1String("; "))));
        QVERIFY(f.journal->getPollInfos().isEmpty());
        QVector<RemoteInfo> entries;
        QVERIFY(listRemoteDirectory(f.account, QString(), &entries));
        QCOMPARE(entries.size(), 1);
        const SyncJournalFileRecord rec = f.record(QStringLiteral("later.txt"));
        QCOMPARE(rec._type, ItemTypeFile);
        QCOMPARE(rec._etag, entries[0].etag);
        QCOMPARE(rec._fileId, entries[0].fileId);
        // "stored later" is 12 bytes long.
        QCOMPARE(rec._fileSize, qint64(12));
        QCOMPARE(rec._modtime, syncedMtime);
        // Counted over both runs: the PUT of the stopped run is the sole one.
        QCOMPARE(f.server.requests("PUT").size(), 1);
        QCOMPARE(f.server.content(user, QStringLiteral("later.txt")), QByteArray("stored later"));
    }

    void abortedPollReplayEndsTheRun()
    {
        EngineFixture f;
        QVERIFY(f.journal->setPollInfo({ QStringLiteral("up.txt"), QStringLiteral("/jobs/17"), syncedMtime, 10 }));
        QUrl unreachable = f.server.url();
        // The record and the address are in place before the start, so the replay's first request
        // is what fails.
        unreachable.setPort(closedPort());
        f.account->setUrl(unreachable);

        QSignalSpy errors(f.engine.get(), &SyncEngine::syncError);
        QSignalSpy started(f.engine.get(), &SyncEngine::started);
        bool everRunning = false;
        connect(f.engine.get(), &SyncEngine::transmissionProgress, this, [&] { everRunning = true; });
        const Outcome outcome = f.runSync();
        QCOMPARE(outcome.success, false);
        QCOMPARE(outcome.errors.size(), 1);
        // The wording comes from the network layer, so just the telling word is looked for, in any
        // case.
        QVERIFY2(outcome.errors.first().contains(QStringLiteral("refused"), Qt::CaseInsensitive), qPrintable(outcome.errors.first()));
        QVERIFY(!everRunning);
        QCOMPARE(started.count(), 0);
        // A refused connection says nothing about the upload, so its record waits for a later run.
        QCOMPARE(f.journal->getPollInfos().size(), 1);
    }

    // A run stopped while its local listing still waits for the pool: from
    // then on the listing leaves the journal alone, which may close or go
    // before the dropped discovery is deleted.
    void stoppedDiscoveryGivesTheJournalBack()
    {
        EngineFixture f;
        f.writeLocal(QStringLiteral("a.txt"), "a", syncedMtime);
        // Keeps the global pool's threads busy until release(), which is what holds the local
        // listing back.
        HeldThreadPool pool;
        f.engine->startSync();
        // The remote listing starts beside the local one, which now waits.
        QTRY_VERIFY(!f.server.requests("PROPFIND").isEmpty());
        f.engine->abort();
        f.journal->close();
        pool.release();
        // Waits until the listing had its turn. Had it touched the journal after the abort, the
        // check below would find the database open again.
        QThreadPool::globalInstance()->waitForDone();
        QVERIFY(!f.journal->isOpen());
    }

    // Stopping the engine while it replays pending polls ends the run at once;
    // the poll waits in the journal and nothing of it is answered late.
    void abortDuringPollReplayEndsTheRun()
    {
        EngineFixture f;
        const QString location = QString::fromUtf8(f.server.addPollJob(user, { QJsonObject { { QStringLiteral("status"), QStringLiteral("finished") } } }));
        QVERIFY(f.journal->setPollInfo({ QStringLiteral("up.txt"), location, syncedMtime, 10 }));
        const int gate = f.server.addGate("GET", QRegularExpression::escape(location));
        connect(&f.server, &TestServer::Server::requestHeld, f.engine.get(), [&f] { f.engine->abort(); });

        const Outcome outcome = f.runSync();
        QCOMPARE(outcome.success, false);
        QVERIFY(!f.engine->isSyncRunning());
        // The held answer is let go after the run has ended. It must neither clear the poll record
        // nor start discovery, as the two checks below show.
        f.server.releaseGate(gate);
        QCOMPARE(f.journal->getPollInfos().size(), 1);
        QVERIFY(f.server.requests("PROPFIND").isEmpty());

        // Nothing of the stopped replay lingers: the next run replays the poll itself.
        const Outcome next = f.runSync();
        QVERIFY2(next.success, qPrintable(next.errors.join(QLatin1String("; "))));
        QVERIFY(f.journal->getPollInfos().isEmpty());
    }

    // A start during a run, of this engine or another, is refused without a trace.
    void startDuringARunChangesNothing()
    {
        EngineFixture f;
        f.addFile(QStringLiteral("a.txt"), "a");
        f.recordInSync();
        // Each listing answers 300 ms late, which keeps the first run going while the two further
        // starts are tried.
        f.server.addFault(TestServer::Fault::delay("PROPFIND", QStringLiteral("."), 300));

        EngineFixture other;
        QSignalSpy otherFinished(other.engine.get(), &SyncEngine::finished);
        QSignalSpy otherErrors(other.engine.get(), &SyncEngine::syncError);

        Outcome outcome;
        QObject context;
        // The outcome is wired by hand since runSync would wait for the end, and this test has to
        // act in the middle of the run.
        f.connectOutcome(&context, outcome);
        QSignalSpy progress(f.engine.get(), &SyncEngine::transmissionProgress);
        f.engine->startSync();
        QVERIFY(f.engine->isSyncRunning());
        const int progressBefore = progress.count();

        f.engine->startSync();
        other.engine->startSync();
        QCOMPARE(progress.count(), progressBefore);
        QVERIFY(!other.engine->isSyncRunning());

        QTRY_VERIFY_WITH_TIMEOUT(outcome.finished, 20000);
        QCOMPARE(outcome.events.count(QStringLiteral("finished")), 1);
        QVERIFY(outcome.success);
        // The other engine stays silent: even an error or a finished(false) would be taken for a
        // run that took place.
        QCOMPARE(otherFinished.count(), 0);
        QCOMPARE(otherErrors.count(), 0);
        QCOMPARE(f.propagators.size(), 1);
    }
};

QTEST_GUILESS_MAIN(TestSyncEngineStart)
#include "testsyncenginestart.moc"
