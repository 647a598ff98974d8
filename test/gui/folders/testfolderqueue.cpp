// The sync queue and its timers: FIFO order with front insertion, the pause
// before the next run, retries and the forced interval on an injected clock,
// the retry when a blacklist wait ends, one run and one ETag request at a
// time, the time scheduler waking only when a folder becomes due, and push
// replacing the poll.

#include "fixtures/folderfixture.h"
#include "config/configfile.h"
#include "engine/syncengine.h"
#include "network/pushnotifications.h"
#include "server/pushserver.h"

#include <QRegularExpression>

#include <algorithm>

using namespace FolderTest;

namespace {
const QString alice = QStringLiteral("alice");

/// A failed run as the engine reports it: an error, then the end.
void failRun(Folder *f)
{
    QVERIFY(QMetaObject::invokeMethod(f, "slotSyncError", Q_ARG(QString, QStringLiteral("broken"))));
    QVERIFY(QMetaObject::invokeMethod(f, "slotSyncFinished", Q_ARG(bool, false)));
}

int etagPolls(TestServer::Server &server, const QString &remotePath)
{
    int n = 0;
    for (const auto &r : server.requests("PROPFIND", QStringLiteral("^/remote\\.php/dav/files/alice") + remotePath + QLatin1Char('$'))) {
        if (r.header("Depth") == "0")
            ++n;
    }
    return n;
}
}

class TestFolderQueue : public QObject, public FolderTest::Fixture
{
    Q_OBJECT

    AccountStatePtr _state;

    /// Alice, connected; folders added to the returned manager are not queued by the connection.
    FolderMan *connectedManager()
    {
        FolderMan *fm = makeManager();
        _state = restoreAlice();
        if (!_state || !connectAndSettle(_state))
            return nullptr;
        return fm;
    }

    // The folder's first run done with push ready, and the manager idle after it.
    bool firstRunDone(FolderMan *fm, Folder *f, QSignalSpy &finished)
    {
        if (!QTest::qWaitFor([&] { return fm->pushNotificationsFilesReady(_state->account().data()); }, 20000))
            return false;
        fm->scheduleFolder(f);
        return finished.wait(20000) && QTest::qWaitFor([fm] { return !fm->isAnySyncRunning() && fm->scheduleQueue().isEmpty(); }, 20000);
    }

    // The server full for every upload into the folder, single or bulk, until the faults are removed.
    QList<int> refuseUploadsForSpace(const QString &alias)
    {
        QList<int> faults;
        for (const auto &[method, path] : { std::pair<QByteArray, QString>("PUT", QStringLiteral("^/remote\\.php/dav/files/alice/%1/").arg(alias)),
                 std::pair<QByteArray, QString>("POST", QStringLiteral("^/remote\\.php/dav/bulk$")) }) {
            auto full = TestServer::Fault::davError(method, path, 507, QStringLiteral("Sabre\\DAV\\Exception\\InsufficientStorage"),
                QStringLiteral("Insufficient space"));
            full.times = -1;
            faults << _server->addFault(full);
        }
        return faults;
    }

    Folder *add(FolderMan *fm, const QString &alias)
    {
        _server->createDirectory(alice, QLatin1Char('/') + alias);
        return fm->addFolder(_state.data(), definition(alias, localDir(alias), QLatin1Char('/') + alias));
    }

    /// A folder that starts no run, on a clock that the test moves.
    Folder *folderOnClock(const QString &alias, const qint64 *now)
    {
        FolderMan *fm = connectedManager();
        if (!fm)
            return nullptr;
        fm->setSyncEnabled(false);
        Folder *f = add(fm, alias);
        f->setClock([now] { return *now; });
        return f;
    }

private slots:
    void initTestCase()
    {
        QVERIFY(initSuite());
        SyncEngine::minimumFileAgeForUpload = std::chrono::milliseconds(100);
    }
    void init() { QVERIFY(initServer()); }
    void cleanup()
    {
        _state.reset();
        resetFolders();
    }

    void fifoWithFrontInsertion()
    {
        FolderMan *fm = connectedManager();
        QVERIFY(fm);
        fm->setSyncEnabled(false);
        Folder *a = add(fm, QStringLiteral("a"));
        Folder *b = add(fm, QStringLiteral("b"));
        Folder *c = add(fm, QStringLiteral("c"));
        QSignalSpy changed(fm, &FolderMan::scheduleQueueChanged);

        fm->scheduleFolder(b);
        fm->scheduleFolder(a);
        fm->scheduleFolder(b);
        QCOMPARE(fm->scheduleQueue(), (QList<Folder *> { b, a }));
        QCOMPARE(changed.count(), 2);
        QVERIFY(fm->isStartTimerActive());

        fm->scheduleFolderNext(c);
        QCOMPARE(fm->scheduleQueue(), (QList<Folder *> { c, b, a }));
        fm->scheduleFolderNext(a);
        QCOMPARE(fm->scheduleQueue(), (QList<Folder *> { a, c, b }));

        // A paused folder is never queued; resuming queues it at once.
        Folder *d = add(fm, QStringLiteral("d"));
        d->setSyncPaused(true);
        fm->scheduleFolder(d);
        QVERIFY(!fm->scheduleQueue().contains(d));
        d->setSyncPaused(false);
        QCOMPARE(fm->scheduleQueue().last(), d);

        // The queue waits while syncing is disabled; folders that cannot sync drop out on the way.
        a->setSyncPaused(true);
        c->setSyncPaused(true);
        changed.clear();
        QSignalSpy started(b, &Folder::syncStarted);
        fm->setSyncEnabled(true);
        QVERIFY(started.wait(10000));
        QCOMPARE(fm->currentSyncFolder(), b);
        QCOMPARE(fm->scheduleQueue(), (QList<Folder *> { d }));
    }

    void pollNeverLiftsAWizardsDisable()
    {
        FolderMan *fm = connectedManager();
        QVERIFY(fm);
        Folder *f = add(fm, QStringLiteral("w"));
        fm->setSyncEnabled(false, FolderMan::SyncDisabledReason::SetupWizard);
        fm->scheduleFolder(f);
        QVERIFY(QMetaObject::invokeMethod(f, "etagRetrieved", Q_ARG(QByteArray, "e"), Q_ARG(QDateTime, QDateTime::currentDateTimeUtc())));
        QVERIFY(!fm->isSyncEnabled());
        fm->setSyncEnabled(true); // the application's own switch is not the wizard's
        QVERIFY(!fm->isSyncEnabled());
        QSignalSpy started(f, &Folder::syncStarted);
        fm->setSyncEnabled(true, FolderMan::SyncDisabledReason::SetupWizard);
        QVERIFY(fm->isSyncEnabled());
        QVERIFY(started.wait(10000));
    }

    void startDelay_data()
    {
        QTest::addColumn<qint64>("sinceLast");
        QTest::addColumn<qint64>("duration");
        QTest::addColumn<qint64>("delay");
        QTest::newRow("1 s") << qint64(0) << qint64(1000) << qint64(1581);
        QTest::newRow("10 s") << qint64(0) << qint64(10000) << qint64(5000);
        QTest::newRow("1 min") << qint64(0) << qint64(60000) << qint64(12247);
        QTest::newRow("10 min") << qint64(0) << qint64(600000) << qint64(38729);
        QTest::newRow("24 min") << qint64(0) << qint64(24 * 60000) << qint64(60000);
        QTest::newRow("4 ms") << qint64(0) << qint64(4) << qint64(100);
        QTest::newRow("10 s, ended 3 s ago") << qint64(3000) << qint64(10000) << qint64(2000);
        QTest::newRow("10 s, ended 6 s ago") << qint64(6000) << qint64(10000) << qint64(1);
    }
    void startDelay()
    {
        QFETCH(qint64, sinceLast);
        QFETCH(qint64, duration);
        QFETCH(qint64, delay);
        QCOMPARE(FolderMan::startDelay(sinceLast, duration), delay);
    }

    void retriesAndForcedInterval_data()
    {
        QTest::addColumn<int>("failures");
        QTest::addColumn<qint64>("elapsed");
        QTest::addColumn<bool>("queued");
        QTest::newRow("one failure, 10 s") << 1 << qint64(10000) << false;
        QTest::newRow("one failure, just over 10 s") << 1 << qint64(10001) << true;
        QTest::newRow("two failures, 60 s") << 2 << qint64(60000) << false;
        QTest::newRow("two failures, just over 60 s") << 2 << qint64(60001) << true;
        QTest::newRow("three failures, an hour") << 3 << qint64(3600000) << false;
        QTest::newRow("three failures, forced interval") << 3 << qint64(7200001) << true;
        QTest::newRow("success, forced interval") << 0 << qint64(7200001) << true;
        QTest::newRow("success, two hours") << 0 << qint64(7200000) << false;
    }
    void retriesAndForcedInterval()
    {
        QFETCH(int, failures);
        QFETCH(qint64, elapsed);
        QFETCH(bool, queued);
        qint64 now = 1000000;
        Folder *f = folderOnClock(QStringLiteral("r"), &now);
        QVERIFY(f);
        FolderMan *fm = _folderMan.get();
        for (int i = 0; i < failures; ++i)
            failRun(f);
        QCOMPARE(f->failedSyncsInRow(), failures);
        QVERIFY(fm->scheduleQueue().isEmpty());

        now += elapsed;
        QVERIFY(QMetaObject::invokeMethod(fm, "slotScheduleFolderByTime"));
        QCOMPARE(fm->scheduleQueue().contains(f), queued);
        f->setClock(nullptr);
    }

    void timeSchedulerWakesWhenAFolderBecomesDue()
    {
        // Neither a push nor a poll may queue the folder here: only the time rules.
        QVERIFY(initServerWithoutPush());
        FolderMan *fm = connectedManager();
        QVERIFY(fm);
        fm->setEtagPollInterval(24 * 3600 * 1000);
        fm->setSyncEnabled(false);
        QVERIFY(!fm->isTimeSchedulerActive()); // no folder, nothing to look at
        qint64 now = 1000000;
        Folder *f = add(fm, QStringLiteral("t"));
        f->setClock([&now] { return now; });
        add(fm, QStringLiteral("u"));

        // Both just synced: nothing is due before the forced interval.
        const int forced = static_cast<int>(ConfigFile().forceSyncInterval().count());
        QVERIFY2(fm->timeSchedulerRemainingMs() > forced - 60000, qPrintable(QString::number(fm->timeSchedulerRemainingMs())));

        // A failed run is retried after 10 s: the scheduler wakes then (a coarse timer, up to 5 % late).
        QSignalSpy finished(f, &Folder::syncFinished);
        failRun(f);
        QVERIFY(finished.wait(10000));
        const int remaining = fm->timeSchedulerRemainingMs();
        QVERIFY2(remaining > 9000 && remaining <= 10501, qPrintable(QString::number(remaining)));
        QVERIFY(!fm->scheduleQueue().contains(f));

        // The retry is due when another folder comes: the wake moves up and queues the folder.
        now += 10001;
        add(fm, QStringLiteral("v"));
        QVERIFY(fm->timeSchedulerRemainingMs() < 1000);
        QTRY_VERIFY_WITH_TIMEOUT(fm->scheduleQueue().contains(f), 5000);
        f->setClock(nullptr);
    }

    void blacklistRetryTimer_data()
    {
        // Rows as "end/duration": the wait ends that many seconds from now
        // (negative: ended that long ago) after lasting that many seconds;
        // "unusable" is a row without modification time or ETag. The run
        // began 10 s ago.
        QTest::addColumn<QStringList>("rows");
        QTest::addColumn<int>("retryInSeconds"); // -1: no retry
        QTest::newRow("nothing waits") << QStringList() << -1;
        QTest::newRow("one wait") << QStringList { "30/25" } << 30;
        QTest::newRow("the earliest of several") << QStringList { "90/125", "30/25", "600/625" } << 30;
        QTest::newRow("recorded, never skipped") << QStringList { "0/0" } << -1;
        QTest::newRow("unusable row") << QStringList { "unusable" } << -1;
        QTest::newRow("ended before the run began") << QStringList { "-20/25" } << -1;
        QTest::newRow("ended while the run went on") << QStringList { "-5/25", "30/25" } << 0;
        QTest::newRow("beyond a timer's reach") << QStringList { "3456000/3456000" } << std::numeric_limits<int>::max() / 1000;
    }
    void blacklistRetryTimer()
    {
        QFETCH(QStringList, rows);
        QFETCH(int, retryInSeconds);
        qint64 now = 1000000;
        Folder *f = folderOnClock(QStringLiteral("b"), &now);
        QVERIFY(f);
        FolderMan *fm = _folderMan.get();
        for (int i = 0; i < rows.size(); ++i) {
            const bool usable = rows[i] != QLatin1String("unusable");
            const QString times = usable ? rows[i] : QStringLiteral("30/25");
            SyncJournalErrorBlacklistRecord row;
            row._file = QStringLiteral("file%1").arg(i);
            row._retryCount = 1;
            row._lastTryModtime = usable ? 1600000000 : 0;
            row._ignoreDuration = times.section(QLatin1Char('/'), 1).toLongLong();
            row._lastTryTime = QDateTime::currentSecsSinceEpoch() + times.section(QLatin1Char('/'), 0, 0).toLongLong() - row._ignoreDuration;
            f->journal()->setErrorBlacklistEntry(row);
        }

        now += 10000;
        QVERIFY(QMetaObject::invokeMethod(f, "slotSyncFinished", Q_ARG(bool, true)));
        const int remaining = f->blacklistRetryRemainingMs();
        f->setClock(nullptr);
        if (retryInSeconds < 0) {
            QCOMPARE(remaining, -1);
            return;
        }
        // The rows hold whole seconds.
        QVERIFY2(remaining <= retryInSeconds * 1000 && remaining >= qMax(0, retryInSeconds * 1000 - 1500), qPrintable(QString::number(remaining)));
        if (retryInSeconds == 0) {
            // It goes off at once and queues the folder through the manager.
            QTRY_COMPARE_WITH_TIMEOUT(f->blacklistRetryRemainingMs(), -1, 10000);
            QVERIFY(fm->scheduleQueue().contains(f));
        } else {
            // A later run after which nothing waits any more has nothing to retry.
            f->journal()->wipeErrorBlacklist();
            QVERIFY(QMetaObject::invokeMethod(f, "slotSyncFinished", Q_ARG(bool, true)));
            QCOMPARE(f->blacklistRetryRemainingMs(), -1);
        }
    }

    void blacklistedUploadIsTriedAgainWhenItsWaitEnds()
    {
        FolderMan *fm = connectedManager();
        QVERIFY(fm);
        // The retries of failed runs (after 10 s, then 60 s) would also come,
        // but only twice; here nothing but the blacklist may bring the run.
        fm->setTimeSchedulerInterval(24 * 3600 * 1000);
        Folder *f = add(fm, QStringLiteral("Q"));
        QSignalSpy finished(f, &Folder::syncFinished);
        QVERIFY(firstRunDone(fm, f, finished));

        // The server is full, for single and bulk uploads alike.
        const QList<int> faults = refuseUploadsForSpace(QStringLiteral("Q"));

        // Each failed upload waits on the blacklist. The test shortens the
        // waits to 2 s and 5 s, as if the failures were older, and lifts the
        // fault once both are recorded.
        const QMap<QString, qint64> waits { { QStringLiteral("a.txt"), 2 }, { QStringLiteral("b.txt"), 5 } };
        QMap<QString, qint64> waitEndsMs;
        QMap<QString, int> uploadedInRun;
        QList<qint64> runStartsMs;
        connect(f, &Folder::syncStarted, this, [&] {
            if (waitEndsMs.size() == waits.size())
                runStartsMs << QDateTime::currentMSecsSinceEpoch();
        });
        connect(&f->engine(), &SyncEngine::itemCompleted, this, [&](const SyncFileItemPtr &item) {
            if (!waits.contains(item->_file))
                return;
            if (item->_status == SyncFileItem::Success) {
                uploadedInRun[item->_file] = runStartsMs.size();
                return;
            }
            auto row = f->journal()->errorBlacklistEntry(item->_file);
            if (!row.isValid() || waitEndsMs.contains(item->_file))
                return;
            QCOMPARE(row._ignoreDuration, qint64(25));
            QCOMPARE(row._errorCategory, SyncJournalErrorBlacklistRecord::InsufficientRemoteStorage);
            row._lastTryTime -= row._ignoreDuration - waits[item->_file];
            f->journal()->setErrorBlacklistEntry(row);
            waitEndsMs[item->_file] = (row._lastTryTime + row._ignoreDuration) * 1000;
            if (waitEndsMs.size() == waits.size()) {
                for (int id : faults)
                    _server->removeFault(id);
            }
        });
        QVERIFY(writeFile(f->path() + QStringLiteral("a.txt"), "first"));
        QVERIFY(writeFile(f->path() + QStringLiteral("b.txt"), "second"));

        // With push there is no poll, and nothing changes before the first
        // upload (whose push may bring a run of its own): the runs come by themselves.
        QTRY_COMPARE_WITH_TIMEOUT(uploadedInRun.size(), waits.size(), 30000);
        QCOMPARE(_server->content(alice, QStringLiteral("/Q/a.txt")), QByteArray("first"));
        QCOMPARE(_server->content(alice, QStringLiteral("/Q/b.txt")), QByteArray("second"));
        QVERIFY(!runStartsMs.isEmpty());
        QVERIFY2(runStartsMs.first() >= waitEndsMs.value(QStringLiteral("a.txt")), "a run came before any wait ended");
        // Both were refused for want of space: they go together once the first wait is over.
        for (const QString &file : waits.keys()) {
            const int run = uploadedInRun.value(file);
            QVERIFY(run >= 1 && run <= runStartsMs.size());
            QVERIFY2(runStartsMs[run - 1] >= waitEndsMs.value(QStringLiteral("a.txt")), qPrintable(file));
        }
    }

    void refusedUploadsGoTogetherWhenTheStatedWaitEnds()
    {
        FolderMan *fm = connectedManager();
        QVERIFY(fm);
        fm->setTimeSchedulerInterval(24 * 3600 * 1000);
        Folder *f = add(fm, QStringLiteral("T"));
        QSignalSpy finished(f, &Folder::syncFinished);
        QVERIFY(firstRunDone(fm, f, finished));

        const QList<int> faults = refuseUploadsForSpace(QStringLiteral("T"));

        // Twelve files refused as if saved one a second: each wait ends a
        // second after the one before, the first 10 s from now. The server has
        // room again once all twelve are refused.
        const qint64 firstEndSecs = QDateTime::currentSecsSinceEpoch() + 10;
        QStringList files;
        for (int i = 0; i < 12; ++i)
            files << QStringLiteral("burst-%1.txt").arg(i, 2, 10, QLatin1Char('0'));
        QSet<QString> refused;
        QMap<QString, int> uploadedInRun;
        QList<qint64> runStartsMs;
        connect(f, &Folder::syncStarted, this, [&] { runStartsMs << QDateTime::currentMSecsSinceEpoch(); });
        connect(&f->engine(), &SyncEngine::itemCompleted, this, [&](const SyncFileItemPtr &item) {
            if (!files.contains(item->_file))
                return;
            if (item->_status == SyncFileItem::Success) {
                uploadedInRun[item->_file] = runStartsMs.size();
                return;
            }
            auto row = f->journal()->errorBlacklistEntry(item->_file);
            if (!row.isValid() || refused.contains(item->_file))
                return;
            QCOMPARE(row._errorCategory, SyncJournalErrorBlacklistRecord::InsufficientRemoteStorage);
            row._lastTryTime = firstEndSecs + files.indexOf(item->_file) - row._ignoreDuration;
            f->journal()->setErrorBlacklistEntry(row);
            refused.insert(item->_file);
            if (refused.size() == files.size()) {
                for (int id : faults)
                    _server->removeFault(id);
            }
        });
        for (const QString &file : qAsConst(files))
            QVERIFY(writeFile(f->path() + file, file.toUtf8()));
        QTRY_COMPARE_WITH_TIMEOUT(refused.size(), files.size(), 20000);
        QTRY_VERIFY_WITH_TIMEOUT(!fm->isAnySyncRunning() && fm->scheduleQueue().isEmpty(), 20000);
        QVERIFY2(QDateTime::currentSecsSinceEpoch() < firstEndSecs - 3, "too slow to see the uploads wait");

        // A run while they all wait says when they are tried again.
        finished.clear();
        fm->scheduleFolder(f);
        QVERIFY(finished.wait(20000));
        const qint64 statedAtMs = QDateTime::currentMSecsSinceEpoch();
        const QStringList errors = f->syncResult().errorStrings();
        QVERIFY(uploadedInRun.isEmpty());
        const QRegularExpression stated(QStringLiteral("^In (\\d+) second\\(s\\) the refused uploads are tried again;"));
        QRegularExpressionMatch match;
        QVERIFY2(std::any_of(errors.cbegin(), errors.cend(), [&](const QString &e) { return (match = stated.match(e)).hasMatch(); }),
            qPrintable(errors.join(QLatin1Char('\n'))));
        const qint64 statedEndMs = statedAtMs + match.captured(1).toLongLong() * 1000;

        // When that wait ends, one run takes all twelve up.
        QTRY_COMPARE_WITH_TIMEOUT(uploadedInRun.size(), files.size(), 30000);
        for (const QString &file : qAsConst(files))
            QCOMPARE(_server->content(alice, QStringLiteral("/T/") + file), file.toUtf8());
        const QList<int> runs = uploadedInRun.values();
        QVERIFY2(std::all_of(runs.cbegin(), runs.cend(), [&](int run) { return run == runs.first(); }), "the uploads took more than one run");
        const qint64 startedMs = runStartsMs.value(runs.first() - 1);
        QVERIFY2(qAbs(startedMs - statedEndMs) <= 1500, qPrintable(QStringLiteral("stated %1 ms, ran at %2 ms").arg(statedEndMs).arg(startedMs)));

        // Stored, they wait no more.
        QTRY_VERIFY_WITH_TIMEOUT(!fm->isAnySyncRunning(), 20000);
        QCOMPARE(f->journal()->errorBlacklistEntries().size(), 0);
        QCOMPARE(f->blacklistRetryRemainingMs(), -1);
    }

    void oneRunAndOneEtagRequestAtATime()
    {
        FolderMan *fm = connectedManager();
        QVERIFY(fm);
        Folder *a = add(fm, QStringLiteral("A"));
        Folder *b = add(fm, QStringLiteral("B"));
        _server->createFile(alice, QStringLiteral("/A/one.txt"), "1");
        _server->createFile(alice, QStringLiteral("/B/two.txt"), "2");

        // The first polls find unknown ETags; one request at a time.
        const int gate = _server->addGate("PROPFIND", QStringLiteral("^/remote\\.php/dav/files/alice/(A|B)$"));
        QTRY_COMPARE_WITH_TIMEOUT(_server->heldRequests(gate), 1, 10000);
        QTRY_VERIFY_WITH_TIMEOUT(a->etagJob() && b->etagJob(), 10000);
        QCOMPARE(fm->currentEtagJob(), a->etagJob());
        QCOMPARE(_server->heldRequests(gate), 1);
        QVERIFY(_server->releaseOne(gate));
        QTRY_VERIFY_WITH_TIMEOUT(!a->etagJob(), 10000);
        QTRY_COMPARE_WITH_TIMEOUT(_server->heldRequests(gate), 1, 10000);
        QCOMPARE(fm->currentEtagJob(), b->etagJob());
        _server->releaseGate(gate);

        // Both changed: two runs, never at the same time.
        int overlapping = 0;
        for (Folder *f : { a, b }) {
            connect(f, &Folder::syncStarted, this, [&overlapping, a, b] {
                if (a->isSyncRunning() && b->isSyncRunning())
                    ++overlapping;
            });
        }
        QTRY_COMPARE_WITH_TIMEOUT(readFile(a->path() + QStringLiteral("one.txt")), QByteArray("1"), 20000);
        QTRY_COMPARE_WITH_TIMEOUT(readFile(b->path() + QStringLiteral("two.txt")), QByteArray("2"), 20000);
        QCOMPARE(overlapping, 0);
    }

    void pushReplacesThePoll()
    {
        FolderMan *fm = connectedManager();
        QVERIFY(fm);
        Folder *a = add(fm, QStringLiteral("P"));
        Account *account = _state->account().data();
        QTRY_VERIFY_WITH_TIMEOUT(fm->pushNotificationsFilesReady(account), 20000);
        QTRY_VERIFY_WITH_TIMEOUT(!fm->isAnySyncRunning() && fm->scheduleQueue().isEmpty(), 20000);

        // Ready push: many poll ticks, no ETag request.
        const int before = etagPolls(*_server, QStringLiteral("/P"));
        QSignalSpy listChanged(fm, &FolderMan::scheduleQueueChanged);
        {
            LogRecorder log(QStringLiteral("tidewell.gui.folder.manager.info=true"));
            QTRY_VERIFY_WITH_TIMEOUT(log.text().count(QStringLiteral("don't use push notifications: 0")) >= 5, 10000);
        }
        QCOMPARE(etagPolls(*_server, QStringLiteral("/P")), before);

        // A files notification queues the account's folders.
        QSignalSpy started(a, &Folder::syncStarted);
        _server->notifyFileChange(alice);
        QVERIFY(started.wait(10000));

        // Push gone: the poll comes back.
        account->pushNotifications()->setPingInterval(300);
        _server->push()->refuseUser(alice, true);
        QTRY_VERIFY_WITH_TIMEOUT(etagPolls(*_server, QStringLiteral("/P")) > before, 20000);
    }
};

QTEST_GUILESS_MAIN(TestFolderQueue)
#include "testfolderqueue.moc"
