// One folder's runs and what it tells the user: the final status table (a
// run the engine failed without a word included), the delayed end signal
// and the re-poll after a change, the notifications, the mass-deletion
// question, and temporary downloads that are deleted only inside the folder.

#include "fixtures/folderfixture.h"
#include "config/filesystem.h"
#include "config/logger.h"
#include "folders/folderwatcher.h"
#include "folders/lockwatcher.h"
#include "engine/syncengine.h"

using namespace FolderTest;

namespace {
const QString alice = QStringLiteral("alice");

// Stands in for an item an engine run would report. The direction is fixed to a download and the
// instruction defaults to a new file, so a test names just the file and the status it cares about.
SyncFileItemPtr item(const QString &file, SyncFileItem::Status status, SyncInstructions instruction = TREELAY_INSTRUCTION_NEW)
{
    auto i = SyncFileItemPtr::create();
    i->_file = file;
    i->_status = status;
    i->_instruction = instruction;
    i->_direction = SyncFileItem::Down;
    return i;
}

// Reaches the slot by name through the meta-object, so a renamed slot or a changed argument type
// still compiles and shows up only here, when the test runs. The folder lives in the test's
// thread, so the slot has run by the time this returns. A failing QVERIFY leaves this helper, not
// the test that called it.
void complete(Folder *f, const SyncFileItemPtr &i)
{
    QVERIFY(QMetaObject::invokeMethod(f, "slotItemCompleted", Q_ARG(FHC::SyncFileItemPtr, i)));
}

// Plays the engine's end signal by hand: the flag is what the engine would report about itself,
// apart from the items and errors fed to the folder before.
void finish(Folder *f, bool success)
{
    QVERIFY(QMetaObject::invokeMethod(f, "slotSyncFinished", Q_ARG(bool, success)));
}
}

// Each test gets its folder from connectedFolder() or tries to add one itself. Many then feed the
// folder's slots by hand, which gives exact control over items, errors and the engine's flag.
// Tests about a whole run call startSync() or switch the manager on and wait for syncFinished.
class TestFolderRun : public QObject, public FolderTest::Fixture
{
    Q_OBJECT

    AccountStatePtr _state;

    // Builds the manager and the connected account on first use and reuses them within the same
    // test. Returns null when the account cannot be restored or connected, so callers check the
    // pointer before using it.
    Folder *connectedFolder(const QString &alias = QStringLiteral("f"))
    {
        FolderMan *fm = _folderMan ? _folderMan.get() : makeManager();
        if (!_state) {
            _state = restoreAlice();
            if (!_state || !connectAndSettle(_state))
                return nullptr;
        }
        // The manager must not start queued folders by itself: tests look into scheduleQueue() and
        // need the entry to stay there. It is switched off before the folder is added, so that
        // adding it starts nothing either. startSync() on the folder still works.
        fm->setSyncEnabled(false);
        return fm->addFolder(_state.data(), definition(alias, localDir(alias)));
    }

private slots:
    void initTestCase()
    {
        QVERIFY(initSuite());
        // QSignalSpy can only store arguments whose types the meta-object system knows; the tests
        // later read SyncResult back out of such a stored argument.
        qRegisterMetaType<SyncFileItemPtr>();
        qRegisterMetaType<SyncResult>();
    }
    void init()
    {
        // No push: its first notification schedules the folder, which would
        // reset a result these tests read before they look at it.
        TestServer::Server::Options options;
        options.push = false;
        QVERIFY(initServer(options));
    }
    void cleanup()
    {
        // An empty _state makes the next connectedFolder() restore and connect the account again.
        // If it were kept, the next test would skip that step and hold on to a state from the
        // server before.
        _state.reset();
        resetFolders();
    }

    // Each row is one mix of causes and the status that must win. Pausing wins over success and
    // over a silent failure, and an unsynced file explains an engine failure, so that ends as a
    // problem. The count starts at 1 from an earlier failure: 2 means this run was added or left
    // at a bad end, 0 means it was reset. Of these rows, the allow list is cleared just for the
    // plain success.
    void finalStatus_data()
    {
        QTest::addColumn<bool>("engineSuccess");
        QTest::addColumn<bool>("error");
        QTest::addColumn<bool>("unsynced");
        QTest::addColumn<bool>("paused");
        QTest::addColumn<int>("status");
        QTest::addColumn<int>("failedInRow");
        QTest::addColumn<bool>("allowListCleared");
        using S = SyncResult;
        QTest::newRow("success") << true << false << false << false << int(S::Success) << 0 << true;
        QTest::newRow("error") << true << true << false << false << int(S::Error) << 2 << false;
        QTest::newRow("problem") << true << false << true << false << int(S::Problem) << 0 << false;
        QTest::newRow("paused") << true << false << false << true << int(S::Paused) << 2 << false;
        QTest::newRow("engine failed silently") << false << false << false << false << int(S::Error) << 2 << false;
        QTest::newRow("engine failed, paused") << false << false << false << true << int(S::Paused) << 2 << false;
        // The unsynced file accounts for the engine's failure, so this is treated like the
        // "problem" row: the count goes from 1 to 0 instead of up to 2.
        QTest::newRow("engine failed with problems") << false << false << true << false << int(S::Problem) << 0 << false;
    }
    void finalStatus()
    {
        QFETCH(bool, engineSuccess);
        QFETCH(bool, error);
        QFETCH(bool, unsynced);
        QFETCH(bool, paused);
        QFETCH(int, status);
        QFETCH(int, failedInRow);
        QFETCH(bool, allowListCleared);
        Folder *f = connectedFolder();
        QVERIFY(f);
        // One entry to begin with, so that a cleared list can be told from an untouched one at the
        // end.
        f->journal()->setSelectiveSyncList(SyncJournalDb::SelectiveSyncAllowList, { QStringLiteral("big/") });
        // One failure before: a good run resets the count, a bad one adds to it.
        QVERIFY(QMetaObject::invokeMethod(f, "slotSyncError", Q_ARG(QString, QStringLiteral("earlier"))));
        finish(f, false);
        QCOMPARE(f->failedSyncsInRow(), 1);
        // Begins a new run without the "earlier" error. If that error stayed, the success row
        // would end as an error.
        f->prepareToSync();
        // Gives this run the root ETag it saw. Whether the folder keeps it depends on how the run
        // ends, which the last check finds out by offering the same value again.
        QVERIFY(QMetaObject::invokeMethod(f, "etagRetrievedFromSyncEngine", Q_ARG(QByteArray, "root-1"), Q_ARG(QDateTime, QDateTime::currentDateTimeUtc())));

        f->setSyncPaused(paused);
        if (error)
            QVERIFY(QMetaObject::invokeMethod(f, "slotSyncError", Q_ARG(QString, QStringLiteral("server said no"))));
        if (unsynced)
            complete(f, item(QStringLiteral("locked.txt"), SyncFileItem::FileLocked));
        QSignalSpy finished(f, &Folder::syncFinished);
        finish(f, engineSuccess);
        QCOMPARE(int(f->syncResult().status()), status);
        QCOMPARE(f->failedSyncsInRow(), failedInRow);
        bool ok = false;
        QCOMPARE(f->journal()->getSelectiveSyncList(SyncJournalDb::SelectiveSyncAllowList, &ok).isEmpty(), allowListCleared);
        // Of the rows, just "engine failed silently" gets here: nothing named a cause, so the
        // folder has to supply a text of its own or the user would see an error without a reason.
        if (!engineSuccess && !error && !unsynced && !paused)
            QCOMPARE(f->syncResult().errorString(), QStringLiteral("The sync was aborted."));

        // The end signal follows 200 ms later, with the final result.
        QCOMPARE(finished.count(), 0);
        QVERIFY(finished.wait(10000));
        QCOMPARE(int(finished.first().first().value<SyncResult>().status()), status);

        // After a run the engine failed, the same root ETag queues the folder again.
        if (paused)
            return; // resuming queues it anyway
        QVERIFY(QMetaObject::invokeMethod(f, "etagRetrieved", Q_ARG(QByteArray, "root-1"), Q_ARG(QDateTime, QDateTime::currentDateTimeUtc())));
        // The engine's flag decides, not the status shown: the "error" row ends as an error, yet
        // the engine succeeded, so root-1 counts as seen and nothing is queued. After an engine
        // failure the same value must still look new, or the folder would wait for some other
        // change before trying again.
        QCOMPARE(_folderMan->scheduleQueue().contains(f), !engineSuccess);
    }

    void runThatChangedSomethingPollsAgain_data()
    {
        QTest::addColumn<bool>("changed");
        QTest::newRow("new item") << true;
        QTest::newRow("nothing") << false;
    }
    void runThatChangedSomethingPollsAgain()
    {
        QFETCH(bool, changed);
        Folder *f = connectedFolder();
        QVERIFY(f);
        // Only the end of the run may start an ETag job here, not the poll timer on a slow machine.
        _folderMan->setEtagPollInterval(24 * 3600 * 1000);
        _folderMan->setRemotePollIntervalForRules(24 * 3600 * 1000);
        // Sets the running state without starting an engine, so the item fed below is the one
        // thing this run has done.
        f->setSyncState(SyncResult::SyncRunning);
        if (changed)
            complete(f, item(QStringLiteral("new.txt"), SyncFileItem::Success));
        QSignalSpy finished(f, &Folder::syncFinished);
        finish(f, true);
        QVERIFY(finished.wait(10000));
        // A job that exists is proof enough of the re-poll; its answer is not waited for. Without
        // a completed item the pointer must be null, or an idle folder would poll after each run
        // without end.
        QCOMPARE(f->etagJob() != nullptr, changed);
    }

    // A run queued while the one before was busy was never reset by the
    // queue: it still reports on itself alone, and with nothing to do it is green.
    void runStartsFromACleanResult_data()
    {
        QTest::addColumn<bool>("error");
        QTest::addColumn<bool>("unsynced");
        QTest::newRow("after a problem") << false << true;
        QTest::newRow("after an error") << true << false;
        QTest::newRow("after a silent failure") << false << false;
    }
    void runStartsFromACleanResult()
    {
        QFETCH(bool, error);
        QFETCH(bool, unsynced);
        Folder *f = connectedFolder();
        QVERIFY(f);
        f->setSyncState(SyncResult::SyncRunning);
        if (error)
            QVERIFY(QMetaObject::invokeMethod(f, "slotSyncError", Q_ARG(QString, QStringLiteral("server said no"))));
        if (unsynced)
            complete(f, item(QStringLiteral("young.txt"), SyncFileItem::SoftError));
        QSignalSpy finished(f, &Folder::syncFinished);
        finish(f, false);
        // Which of the two it is belongs to finalStatus(); here it matters that the first run
        // leaves a bad result behind for the second one to get rid of.
        QVERIFY(f->syncResult().status() == SyncResult::Problem || f->syncResult().status() == SyncResult::Error);
        QVERIFY(finished.wait(10000));

        // Goes straight to a real run and past scheduleFolder(), so no reset by the queue can hide
        // a result left over from the first run.
        f->startSync();
        // wait() returns for a new emission only, so the end signal already recorded for the first
        // run does not satisfy it.
        QVERIFY(finished.wait(20000));
        QCOMPARE(f->syncResult().status(), SyncResult::Success);
        QVERIFY(f->syncResult().errorStrings().isEmpty());
        QCOMPARE(f->failedSyncsInRow(), 0);
    }

    // The folder is queued again as its run ends (a push about the run's own
    // uploads, say): the run's outcome is still the one reported, not a
    // reset result nor a silent failure.
    void queuedAsTheRunEndsKeepsTheOutcome_data()
    {
        QTest::addColumn<bool>("beforeTheFolderHearsOfIt");
        QTest::newRow("as the engine ends") << true;
        QTest::newRow("before the end is reported") << false;
    }
    void queuedAsTheRunEndsKeepsTheOutcome()
    {
        QFETCH(bool, beforeTheFolderHearsOfIt);
        Folder *f = connectedFolder();
        QVERIFY(f);
        // Held back as too young to go: its time lies just ahead, however slow the run.
        const QString young = f->path() + QStringLiteral("young.txt");
        QVERIFY(writeFile(young, "just saved"));
        QVERIFY(FileSystem::setModTime(young, QDateTime::currentSecsSinceEpoch() + 3));
        bool queued = false;
        // Queues the folder once, however often the signal it is tied to fires; the flag also
        // shows afterwards that the moment was reached at all.
        const auto queue = [&] {
            if (!queued)
                _folderMan->scheduleFolder(f);
            queued = true;
        };
        if (beforeTheFolderHearsOfIt) {
            // Queues from within the engine's own end signal, while the run's outcome is still
            // being handed over.
            connect(&f->engine(), &SyncEngine::finished, this, queue);
        } else {
            // Queues once the folder has settled on a bad outcome but before syncFinished, which
            // follows with a delay. Other state changes, such as the start of the run, are passed
            // over.
            connect(f, &Folder::syncStateChange, this, [&] {
                if (f->syncResult().status() == SyncResult::Problem || f->syncResult().status() == SyncResult::Error)
                    queue();
            });
        }
        QSignalSpy finished(f, &Folder::syncFinished);
        f->startSync();
        QVERIFY(finished.wait(20000));
        QVERIFY(queued);
        QVERIFY(_folderMan->scheduleQueue().contains(f));
        // Taken from the signal, not from f->syncResult(): the folder is queued again by now, and
        // queuing resets its own result. The status must be a problem because young.txt was held
        // back, and with no error text, since nothing failed.
        const auto result = finished.first().first().value<SyncResult>();
        QCOMPARE(result.status(), SyncResult::Problem);
        QVERIFY2(result.errorStrings().isEmpty(), qPrintable(result.errorString()));
    }

    // The count includes the file that is named, so 2 gives "and 1 other" and 3 gives "and 2
    // other". An empty text stands for no notification: plain additions are not announced, nor is
    // a count of 0.
    void notifications_data()
    {
        QTest::addColumn<int>("status");
        QTest::addColumn<int>("count");
        QTest::addColumn<QString>("text");
        QTest::newRow("one error") << int(Folder::LogError) << 1 << "dir/a.txt could not be synced due to an error. See the log for details.";
        QTest::newRow("two errors") << int(Folder::LogError) << 2
                                    << "dir/a.txt and 1 other file(s) could not be synced due to errors. See the log for details.";
        QTest::newRow("one conflict") << int(Folder::LogConflict) << 1 << "dir/a.txt has a sync conflict. Please check the conflict file!";
        QTest::newRow("three conflicts") << int(Folder::LogConflict) << 3 << "dir/a.txt has and 2 other file(s) have sync conflicts.";
        QTest::newRow("added") << int(Folder::LogAdded) << 4 << "";
        QTest::newRow("none") << int(Folder::LogError) << 0 << "";
    }
    void notifications()
    {
        QFETCH(int, status);
        QFETCH(int, count);
        QFETCH(QString, text);
        Folder *f = connectedFolder();
        QVERIFY(f);
        // The logger is shared by the whole process, so the spy is set up after the folder exists
        // and hears nothing from connecting or adding it.
        QSignalSpy posted(Logger::instance(), &Logger::optionalGuiLog);
        f->createGuiLog(QStringLiteral("dir/a.txt"), Folder::LogStatus(status), count);
        if (text.isEmpty()) {
            QCOMPARE(posted.count(), 0);
        } else {
            QCOMPARE(posted.count(), 1);
            QCOMPARE(posted.first().at(0).toString(), QStringLiteral("Sync Activity"));
            QCOMPARE(posted.first().at(1).toString(), text);
        }
    }

    void runSummaryNotifiesErrorsOnly()
    {
        Folder *f = connectedFolder();
        QVERIFY(f);
        QSignalSpy posted(Logger::instance(), &Logger::optionalGuiLog);
        complete(f, item(QStringLiteral("fresh.txt"), SyncFileItem::Success));
        finish(f, true);
        QCOMPARE(posted.count(), 0);
        // Separates the two runs, so that the second summary speaks of bad.txt alone.
        f->prepareToSync();
        complete(f, item(QStringLiteral("bad.txt"), SyncFileItem::NormalError));
        // The engine reports success here too, so the notification can come only from the failed
        // item.
        finish(f, true);
        QCOMPARE(posted.count(), 1);
        QVERIFY(posted.first().at(1).toString().startsWith(QStringLiteral("bad.txt could not be synced")));
    }

    // The button is an index into the two choices, "Remove all files" at 0 and "Keep files" at 1;
    // -1 is a question closed without a choice, which lets the deletion go ahead just as 0 does.
    // "cancel" is the value the engine's callback must receive.
    void massDeletionAnswers_data()
    {
        QTest::addColumn<int>("button");
        QTest::addColumn<bool>("wasPaused");
        QTest::addColumn<bool>("cancel");
        QTest::newRow("keep files") << 1 << false << true;
        QTest::newRow("remove all files") << 0 << false << false;
        QTest::newRow("keep files, paused before") << 1 << true << true;
        QTest::newRow("closed") << -1 << false << false;
    }
    void massDeletionAnswers()
    {
        QFETCH(int, button);
        QFETCH(bool, wasPaused);
        QFETCH(bool, cancel);
        PromptTest::ScopedPrompter prompter;
        prompter->choices = { button };
        ConfigFile().setPromptDeleteFiles(true);
        Folder *f = connectedFolder();
        QVERIFY(f);
        // A known file in the journal makes the effect of the answer visible: keeping the files
        // drops the record, while removing them leaves it for the run to work with.
        SyncJournalFileRecord record;
        record._path = "kept.txt";
        record._type = ItemTypeFile;
        QVERIFY(f->journal()->setFileRecord(record));
        f->setSyncPaused(wasPaused);

        QList<bool> answers;
        f->slotAboutToRemoveAllFiles(SyncFileItem::Down, [&answers](bool c) { answers.append(c); });
        // The folder is paused as soon as the question is put, even if it was running freely
        // before. The answer comes later through the event loop, which is why the next check waits
        // for it; after that the pause from before must be back.
        QVERIFY(f->syncPaused());
        QTRY_COMPARE(answers.size(), 1);
        QCOMPARE(answers.first(), cancel);
        QCOMPARE(f->syncPaused(), wasPaused);
        QCOMPARE(prompter->askedChoices.size(), 1);
        QCOMPARE(prompter->askedChoices.first().title, QStringLiteral("Remove All Files?"));
        QCOMPARE(prompter->askedChoices.first().buttons, (QStringList { QStringLiteral("Remove all files"), QStringLiteral("Keep files") }));
        QVERIFY(prompter->askedChoices.first().text.startsWith(QStringLiteral("All files in the sync folder \"")));

        SyncJournalFileRecord after;
        f->journal()->getFileRecord(QStringLiteral("kept.txt"), &after);
        QCOMPARE(after.isValid(), !cancel);
        // Resuming queues it; a paused folder stays out of the queue.
        QCOMPARE(_folderMan->scheduleQueue().contains(f), !wasPaused);
        ConfigFile().setPromptDeleteFiles(false);
    }

    void massDeletionPauseIsNotKeptWhenTheFolderGoes()
    {
        PromptTest::ScopedPrompter prompter;
        // The prompter keeps the answer callbacks instead of calling them, which leaves the
        // question open for as long as the test wants.
        prompter->holdChoices = true;
        ConfigFile().setPromptDeleteFiles(true);
        Folder *f = connectedFolder(QStringLiteral("q"));
        QVERIFY(f);
        bool answered = false;
        f->slotAboutToRemoveAllFiles(SyncFileItem::Up, [&answered](bool) { answered = true; });
        // The pause for the question is written to the configuration like one the user asked for.
        // Unless it is taken back on unloading, the folder would come up paused at the next start.
        QCOMPARE(configFile()->value(QStringLiteral("Accounts/0/Folders/q/paused")).toBool(), true);

        // The program quits with the question open.
        _folderMan->unloadAndDeleteAllFolders();
        QCOMPARE(configFile()->value(QStringLiteral("Accounts/0/Folders/q/paused")).toBool(), false);
        // Answers that arrive after the folder has gone must do nothing: the callback belongs to a
        // run that no longer exists.
        for (const auto &answer : prompter->held)
            answer(1);
        QVERIFY(!answered);
        ConfigFile().setPromptDeleteFiles(false);
    }

    void resumingLeavesARunningRunAlone()
    {
        Folder *f = connectedFolder(QStringLiteral("run"));
        QVERIFY(f);
        // Holds the listing of the account's root on the server, so the run cannot get past it
        // until the gate is released and the checks below find it still under way.
        const int gate = _server->addGate("PROPFIND", QStringLiteral("^/remote\\.php/dav/files/alice/?$"));
        _folderMan->setSyncEnabled(true);
        _folderMan->scheduleFolder(f);
        QTRY_COMPARE_WITH_TIMEOUT(_server->heldRequests(gate), 1, 10000);
        QVERIFY(f->isSyncRunning());
        const auto running = f->syncResult().status();
        // Resuming normally resets the result and queues the folder. With a run in progress both
        // would be wrong: the status would say "not yet started" during a run, and a second run
        // would be lined up behind it.
        f->setSyncPaused(true);
        f->setSyncPaused(false);
        QVERIFY(f->syncResult().status() != SyncResult::NotYetStarted);
        QVERIFY(!_folderMan->scheduleQueue().contains(f));
        Q_UNUSED(running)
        QSignalSpy finished(f, &Folder::syncFinished);
        // The spy is already in place, so the end of the run cannot slip by between the release
        // and the wait.
        _server->releaseGate(gate);
        QVERIFY(finished.wait(20000));
    }

    // An unknown or edited file schedules the folder. An unchanged one does not, unless the notice
    // is about a released lock: the content is the same, but the file may have been waiting for
    // that. A path outside the folder is ignored even though the file is new.
    void localChangeNotifications_data()
    {
        QTest::addColumn<QString>("file");
        QTest::addColumn<bool>("known");
        QTest::addColumn<bool>("contentChanged");
        QTest::addColumn<int>("reason");
        QTest::addColumn<bool>("schedules");
        const int other = int(Folder::ChangeReason::Other);
        const int unlock = int(Folder::ChangeReason::UnLock);
        QTest::newRow("new file") << "new.txt" << false << true << other << true;
        QTest::newRow("known file edited") << "known.txt" << true << true << other << true;
        QTest::newRow("known file unchanged") << "known.txt" << true << false << other << false;
        QTest::newRow("unchanged but unlocked") << "known.txt" << true << false << unlock << true;
        QTest::newRow("outside the folder") << "../outside.txt" << false << true << other << false;
    }
    void localChangeNotifications()
    {
        QFETCH(QString, file);
        QFETCH(bool, known);
        QFETCH(bool, contentChanged);
        QFETCH(int, reason);
        QFETCH(bool, schedules);
        Folder *f = connectedFolder(QStringLiteral("watched"));
        QVERIFY(f);
        f->setSelfScheduleInterval(50);
        const QString path = f->path() + file;
        QVERIFY(writeFile(path, "content"));
        if (known) {
            SyncJournalFileRecord record;
            record._path = file.toUtf8();
            record._type = ItemTypeFile;
            // The file holds "content", 7 bytes. A recorded size of 7 with the same time means
            // unchanged; a size of 1 means edited. The time matches in both cases, so the size
            // alone makes the difference.
            record._fileSize = contentChanged ? 1 : 7;
            record._modtime = FileSystem::getModTime(path);
            QVERIFY(f->journal()->setFileRecord(record));
        }
        QSignalSpy external(f, &Folder::watchedFileChangedExternally);
        // cleanPath() resolves the ".." in "../outside.txt". Left as it is, the path would begin
        // with the folder's own path and look as if it lay inside.
        f->slotWatchedPathChanged(QDir::cleanPath(path), Folder::ChangeReason(reason));
        QCOMPARE(external.count(), schedules ? 1 : 0);
        QCOMPARE(f->isSelfScheduleTimerActive(), schedules);
        if (schedules)
            QTRY_VERIFY(_folderMan->scheduleQueue().contains(f));
    }

    void watcherTroubleReachesTheUser()
    {
        Folder *f = connectedFolder(QStringLiteral("trouble"));
        QVERIFY(f && f->watcher());
        f->setSelfScheduleInterval(50);

        // Lost events: the folder looks again by itself.
        emit f->watcher()->lostChanges();
        QVERIFY(f->isSelfScheduleTimerActive());
        QTRY_VERIFY(_folderMan->scheduleQueue().contains(f));

        // Watcher trouble is posted through guiLog, not through optionalGuiLog, which carries the
        // sync activity messages tested above.
        QSignalSpy posted(Logger::instance(), &Logger::guiLog);
        emit f->watcher()->becameUnreliable(QStringLiteral("The limit of 8192 watches was reached."));
        QCOMPARE(posted.count(), 1);
        QVERIFY(posted.first().at(1).toString().startsWith(QStringLiteral("Changes in synchronized folders could not be tracked reliably.\n\n")));
        QVERIFY(posted.first().at(1).toString().endsWith(QStringLiteral("\n\nThe limit of 8192 watches was reached.")));
    }

    void releasedLockMakesTheFolderLookAgain()
    {
        Folder *f = connectedFolder(QStringLiteral("locked"));
        QVERIFY(f);
        f->setSelfScheduleInterval(50);
        const QString path = f->path() + QStringLiteral("doc.odt");
        QVERIFY(writeFile(path, "d"));
        bool locked = true;
        // Replaces the real lock check with a flag, so the test decides when the file is released
        // and needs no program that holds it open.
        _folderMan->lockWatcher()->setLockProbe([&locked](const QString &) { return locked; });
        _folderMan->lockWatcher()->setCheckInterval(20);
        _folderMan->slotSyncOnceFileUnlocks(path);
        // Still locked, so the path has to stay on the watch list; setting the flag to false lets
        // one of the next checks, 20 ms apart, find the file released.
        QVERIFY(_folderMan->lockWatcher()->contains(path));
        QSignalSpy external(f, &Folder::watchedFileChangedExternally);
        locked = false;
        QVERIFY(external.wait(5000));
        QTRY_VERIFY(_folderMan->scheduleQueue().contains(f));
    }

    void journalThatCannotGoIsAskedAbout()
    {
        PromptTest::ScopedPrompter prompter;
        // Retry meets the same obstacle and asks again, and Abort then gives up, hence two
        // questions in all and no folder.
        prompter->choices = { 0, 1 }; // Retry, then Abort
        makeManager();
        _state = restoreAlice();
        QVERIFY(_state);
        const QString dir = localDir(QStringLiteral("stuck"));
        FolderDefinition d = definition(QStringLiteral("stuck"), dir);
        // Must come before mkpath(): the absolute path is worked out from journalPath, and the
        // directory has to stand exactly where the journal would go.
        d.journalPath = d.defaultJournalPath(_state->account());
        QVERIFY(QDir().mkpath(d.absoluteJournalPath())); // a directory: no file removal takes it
        QVERIFY(!_folderMan->addFolder(_state.data(), d));
        QCOMPARE(prompter->askedChoices.size(), 2);
        QCOMPARE(prompter->askedChoices.first().title, QStringLiteral("Could not reset folder state"));
        QVERIFY(prompter->askedChoices.first().text.contains(d.absoluteJournalPath()));
        QVERIFY(_folderMan->map().isEmpty());
    }

    void deletingTheAccountRemovesItsFolders()
    {
        Folder *f = connectedFolder(QStringLiteral("gone"));
        QVERIFY(f);
        // Copied now, because f may not outlive the account, while the file below it is still to
        // be read.
        const QString dir = f->path();
        QVERIFY(writeFile(dir + QStringLiteral("stays.txt"), "s"));
        AccountManager::instance()->deleteAccount(_state.data());
        QVERIFY(_folderMan->map().isEmpty());
        // Removing an account ends the syncing but leaves the user's files on the disk.
        QCOMPARE(readFile(dir + QStringLiteral("stays.txt")), QByteArray("s"));
    }

    void temporaryDownloadsAreDeletedInsideTheFolderOnly()
    {
        Folder *f = connectedFolder(QStringLiteral("tmp"));
        QVERIFY(f);
        const QString outside = localDir(QStringLiteral("elsewhere"));
        QVERIFY(writeFile(f->path() + QStringLiteral(".a.bin.~tmp"), "partial"));
        QVERIFY(writeFile(outside + QStringLiteral("precious.txt"), "keep me"));
        auto info = [](const QString &tmp) {
            SyncJournalDb::DownloadInfo i;
            i._tmpfile = tmp;
            i._etag = "e";
            i._valid = true;
            return i;
        };
        f->journal()->setDownloadInfo(QStringLiteral("a.bin"), info(QStringLiteral(".a.bin.~tmp")));
        // Two records that lead out of the folder, this one by climbing up with ".." and the next
        // by an absolute path. Neither may cause precious.txt to be deleted.
        f->journal()->setDownloadInfo(QStringLiteral("b.bin"), info(QStringLiteral("../elsewhere/precious.txt")));
        f->journal()->setDownloadInfo(QStringLiteral("c.bin"), info(outside + QStringLiteral("precious.txt")));

        // Counts the records dropped, not the files deleted: all three go from the journal, though
        // just .a.bin.~tmp is removed from the disk.
        QCOMPARE(f->slotDiscardDownloadProgress(), 3);
        QVERIFY(!QFile::exists(f->path() + QStringLiteral(".a.bin.~tmp")));
        QCOMPARE(readFile(outside + QStringLiteral("precious.txt")), QByteArray("keep me"));
        QCOMPARE(f->downloadInfoCount(), 0);
    }
};

// Runs on a core application with an event loop but no windows, so questions to the user have to
// go through the test's prompter instead of real dialogs.
QTEST_GUILESS_MAIN(TestFolderRun)
#include "testfolderrun.moc"
