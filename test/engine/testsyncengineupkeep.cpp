// What the engine keeps in order around a run: the error blacklist, stale
// journal rows and their leftovers on disk and on the server, conflict
// records, the record of touched files, partial local discovery, and the
// conversion of a folder's files when virtual files go away or come.

#include "common/journal/conflictrecord.h"
#include "common/utility.h"
#include "fixtures/enginefixture.h"
#include "fixtures/testfiles.h"
#include "fixtures/suffixmode.h"
#include "fixtures/suffixvfs.h"
#include "network/jobs/deletejob.h"

#include <QDateTime>
#include <QtTest>

using namespace FHC;
using namespace EngineTest;

namespace {

using Setup = std::function<void(EngineFixture &)>;

const QString earlierError = QStringLiteral("Server said no");
constexpr qint64 ignoreSeconds = 7800; // 2 h 10 min: one second less reads the same
// Differs from syncedMtime by 100 seconds, so that a local file with this time cannot be mistaken
// for one already synced.
constexpr qint64 newMtime = syncedMtime + 100;

// A record whose wait began just now. It carries neither mtime nor etag nor rename target; the
// caller adds what the engine compares for its kind of item, and a record left without it holds
// nothing back.
SyncJournalErrorBlacklistRecord failedBefore(const QString &path)
{
    SyncJournalErrorBlacklistRecord record;
    record._file = path;
    record._retryCount = 3;
    record._errorString = earlierError;
    record._lastTryTime = QDateTime::currentSecsSinceEpoch();
    record._ignoreDuration = ignoreSeconds;
    return record;
}

QString blacklistedText()
{
    // The description function takes milliseconds, hence the factor 1000. The text names the
    // remaining wait, which stays the same when the run looks a second after the record was made.
    return earlierError + QStringLiteral(" (skipped due to earlier error, trying again in %1)").arg(Utility::durationToDescriptiveString1(ignoreSeconds * 1000));
}

// "up.txt" is new locally: a NEW Up item with the local mtime.
void newUpload(EngineFixture &f, qint64 mtime = newMtime)
{
    f.writeLocal(QStringLiteral("up.txt"), "new", mtime);
}

// "r.txt" renamed to "s.txt" locally: a RENAME Up item.
void localRename(EngineFixture &f)
{
    f.addFile(QStringLiteral("r.txt"), "r");
    f.recordInSync();
    // Renaming keeps the file's mtime, so the item still has syncedMtime; the rename rows below
    // put that value in their records.
    QVERIFY(QFile::rename(f.localPath(QStringLiteral("r.txt")), f.localPath(QStringLiteral("s.txt"))));
}

// "down.txt" changed on the server: a SYNC Down item with the server's new etag.
QByteArray serverChange(EngineFixture &f, const QString &path = QStringLiteral("down.txt"))
{
    f.addFile(path, "d");
    // Takes in whatever the fixture holds at this point as synced. Local changes meant to be seen
    // as new have to be made after this call.
    f.recordInSync();
    f.server.createFile(user, path, "changed on the server", syncedMtime + 50);
    // Read after the change, so this is the etag discovery will see, not the one in the journal.
    return f.server.find(user, path)->etag;
}

// The item of `file` that asks for something (a rename's source comes twice).
SyncFileItemPtr itemOf(const Outcome &outcome, const QString &file)
{
    for (const auto &item : outcome.handedOver) {
        // The source of a rename is handed over a second time with the instruction NONE; skipping
        // that one finds the item that does the work.
        if (item->_file == file && item->_instruction != TREELAY_INSTRUCTION_NONE)
            return item;
    }
    // A null pointer when nothing fits, so callers that cannot be sure check it before use.
    return {};
}

// The items as discovery and the engine left them, not as a propagator would.
void handOverOnly(EngineFixture &f)
{
    // Finishing at once without completing an item leaves instruction, status and error text
    // untouched for the test to read. It also leaves the journal's file records as they were, so a
    // second run finds the same work again.
    f.script = [](RecordingPropagator &propagator) { propagator.finish(true); };
}

QStringList uploadDeletes(EngineFixture &f)
{
    // Takes the path of every DELETE in the server's log, whatever it was aimed at, so a request
    // to an unexpected place shows up too.
    QStringList paths;
    for (const auto &request : f.server.requests("DELETE"))
        paths.append(request.path);
    return paths;
}

// Notes what it is asked to convert and touches no file. The notes spell out unusual arguments, so
// that a comparison with plain paths checks the arguments as well.
class RecordingVfs : public SuffixVfs
{
public:
    Result<ConvertToPlaceholderResult, QString> convertToPlaceholder(const QString &filename, const SyncFileItem &item, const QString &replacesFile) override
    {
        // A file converted in place is noted by its path alone; a differing replaced file is added
        // to the text.
        conversions.append(filename == replacesFile ? filename : filename + QStringLiteral(" replacing ") + replacesFile);
        if (!item._file.isEmpty())
            conversions.last() += QStringLiteral(" with an item");
        // Matches "dir/fail.txt" as well as "fail.txt", which gives switchToVirtualFiles two
        // refusals at different depths.
        if (filename.endsWith(QLatin1String("fail.txt")))
            return QStringLiteral("refused");
        return Ok;
    }
    QStringList conversions;
};

} // namespace

Q_DECLARE_METATYPE(Setup)

class TestSyncEngineUpkeep : public QObject
{
    Q_OBJECT

private slots:
    void errorBlacklist_data()
    {
        QTest::addColumn<Setup>("setup");
        QTest::addColumn<QString>("file");
        // True when the record must hold the item back, false when the item has to be tried
        // although the record exists.
        QTest::addColumn<bool>("blacklisted");

        const QString up = QStringLiteral("up.txt");
        const QString down = QStringLiteral("down.txt");
        const QString renamed = QStringLiteral("r.txt");

        QTest::newRow("upload, unchanged") << Setup([](EngineFixture &f) {
            newUpload(f);
            auto record = failedBefore(QStringLiteral("up.txt"));
            // An upload is compared by its local mtime: the same time means that the same file
            // would fail in the same way.
            record._lastTryModtime = newMtime;
            f.journal->setErrorBlacklistEntry(record);
        }) << up << true;
        QTest::newRow("upload, wait over") << Setup([](EngineFixture &f) {
            newUpload(f);
            auto record = failedBefore(QStringLiteral("up.txt"));
            record._lastTryModtime = newMtime;
            // Moves the last try back by the whole 7800 seconds, so the wait ends this very
            // second. The end itself already counts as over.
            record._lastTryTime -= ignoreSeconds;
            f.journal->setErrorBlacklistEntry(record);
        }) << up << false;
        QTest::newRow("upload, record without mtime") << Setup([](EngineFixture &f) {
            newUpload(f);
            auto record = failedBefore(QStringLiteral("up.txt"));
            record._lastTryEtag = "e1"; // keeps the record valid
            f.journal->setErrorBlacklistEntry(record);
        }) << up << false;
        QTest::newRow("upload, local file without mtime") << Setup([](EngineFixture &f) {
            // An mtime of 0 stands for a file whose time is not known, which cannot match the
            // record's.
            newUpload(f, 0);
            auto record = failedBefore(QStringLiteral("up.txt"));
            record._lastTryModtime = newMtime;
            f.journal->setErrorBlacklistEntry(record);
        }) << up << false;
        // Two unknown times are equal as numbers, 0 and 0, but say nothing about the file being
        // unchanged, so the upload is tried.
        QTest::newRow("upload, both without mtime") << Setup([](EngineFixture &f) {
            newUpload(f, 0);
            auto record = failedBefore(QStringLiteral("up.txt"));
            record._lastTryEtag = "e1";
            f.journal->setErrorBlacklistEntry(record);
        }) << up << false;
        QTest::newRow("upload, changed mtime") << Setup([](EngineFixture &f) {
            newUpload(f);
            auto record = failedBefore(QStringLiteral("up.txt"));
            // One second of difference is enough to count as a changed file.
            record._lastTryModtime = newMtime - 1;
            f.journal->setErrorBlacklistEntry(record);
        }) << up << false;
        QTest::newRow("rename, same target") << Setup([](EngineFixture &f) {
            localRename(f);
            // The record is kept under the old name, the item's _file, while the new name goes in
            // _renameTarget. Both the mtime and the target have to match to hold the rename back.
            auto record = failedBefore(QStringLiteral("r.txt"));
            record._lastTryModtime = syncedMtime;
            record._renameTarget = QStringLiteral("s.txt");
            f.journal->setErrorBlacklistEntry(record);
        }) << renamed << true;
        QTest::newRow("rename, other target") << Setup([](EngineFixture &f) {
            localRename(f);
            auto record = failedBefore(QStringLiteral("r.txt"));
            record._lastTryModtime = syncedMtime;
            // The user has since chosen another name, so the earlier failure does not apply to
            // this rename.
            record._renameTarget = QStringLiteral("t.txt");
            f.journal->setErrorBlacklistEntry(record);
        }) << renamed << false;
        QTest::newRow("download, unchanged etag") << Setup([](EngineFixture &f) {
            auto record = failedBefore(QStringLiteral("down.txt"));
            // A download is compared by the server's etag, and serverChange returns the current
            // one, so nothing has changed since the failure.
            record._lastTryEtag = serverChange(f);
            f.journal->setErrorBlacklistEntry(record);
        }) << down << true;
        QTest::newRow("download, changed etag") << Setup([](EngineFixture &f) {
            auto record = failedBefore(QStringLiteral("down.txt"));
            // Any other etag means new content on the server, and with it a fresh try.
            record._lastTryEtag = serverChange(f) + "-before";
            f.journal->setErrorBlacklistEntry(record);
        }) << down << false;
        QTest::newRow("download, record without etag") << Setup([](EngineFixture &f) {
            serverChange(f);
            auto record = failedBefore(QStringLiteral("down.txt"));
            // The mtime plays no part for a download: without an etag to compare, the record holds
            // nothing back.
            record._lastTryModtime = syncedMtime; // keeps the record valid
            f.journal->setErrorBlacklistEntry(record);
        }) << down << false;
        QTest::newRow("download, wait over") << Setup([](EngineFixture &f) {
            auto record = failedBefore(QStringLiteral("down.txt"));
            record._lastTryEtag = serverChange(f);
            record._lastTryTime -= ignoreSeconds + 1;
            f.journal->setErrorBlacklistEntry(record);
        }) << down << false;
    }

    // Every item with a record went through the check, so its row outlives
    // the run whether or not it was held back.
    void errorBlacklist()
    {
        QFETCH(Setup, setup);
        QFETCH(QString, file);
        QFETCH(bool, blacklisted);

        EngineFixture f;
        // The setup needs the journal open and the fixture empty; it may mark files as synced
        // itself through localRename or serverChange.
        setup(f);
        handOverOnly(f);
        const Outcome outcome = f.runSync();
        // An item held back does not make the run fail; its own status carries the news.
        QVERIFY(outcome.success);

        const SyncFileItemPtr item = itemOf(outcome, file);
        QVERIFY2(item, qPrintable(outcome.decisions().join(QLatin1String(", "))));
        // Set for both outcomes: it says that a row exists, which is how the engine knows to keep
        // it, not that the item was held back.
        QVERIFY(item->_hasBlacklistEntry);
        if (blacklisted) {
            QCOMPARE(item->_instruction, TREELAY_INSTRUCTION_IGNORE);
            QCOMPARE(item->_status, SyncFileItem::BlacklistedError);
            QCOMPARE(item->_errorString, blacklistedText());
        } else {
            QVERIFY2(item->_instruction != TREELAY_INSTRUCTION_IGNORE, qPrintable(describe(*item)));
            QCOMPARE(item->_status, SyncFileItem::NoStatus);
            QCOMPARE(item->_errorString, QString());
        }
        // Looked up under the item's _file, which for a rename is the old name.
        QVERIFY(f.journal->errorBlacklistEntry(file).isValid());
        QVERIFY(outcome.errors.isEmpty());
    }

    // Two uploads held back for want of server space: one report per run, in its own
    // category, and one line saying when they are tried again and how to end the wait.
    void insufficientServerSpaceReportedOnce()
    {
        EngineFixture f;
        for (const QString &name : { QStringLiteral("one.txt"), QStringLiteral("two.txt") }) {
            f.writeLocal(name, "big", newMtime);
            auto record = failedBefore(name);
            record._lastTryModtime = newMtime;
            // The category, not the error text, is what makes the engine gather these into one
            // report.
            record._errorCategory = SyncJournalErrorBlacklistRecord::InsufficientRemoteStorage;
            f.journal->setErrorBlacklistEntry(record);
        }
        handOverOnly(f);

        const QString message = QStringLiteral("There is insufficient space available on the server for some uploads.");
        const QString retry = QStringLiteral("In %1 the refused uploads are tried again; \"Force sync now\" tries them at once.")
                                  .arg(Utility::durationToDescriptiveString1(ignoreSeconds * 1000));
        const Outcome first = f.runSync();
        // Two items are held back but one message appears, marked with its category, followed by
        // the line about the wait.
        QCOMPARE(first.errors, (QStringList { message + QStringLiteral(" [space]"), retry }));
        QCOMPARE(itemOf(first, QStringLiteral("two.txt"))->_status, SyncFileItem::BlacklistedError);

        // Being reported once holds for a run, not for the life of the engine: the same rows give
        // the same two lines again.
        const Outcome second = f.runSync();
        QCOMPARE(second.errors, (QStringList { message + QStringLiteral(" [space]"), retry }));
    }

    // A new folder whose creation the server refused for want of space, tried
    // again once its wait is over and refused again: the refusal of a folder
    // says nothing of itself, the run's end says what waits and until when.
    void refusedAgainSaysWhatWaits()
    {
        EngineFixture f;
        f.writeLocal(QStringLiteral("New/a.txt"), "a", newMtime);
        auto refused = failedBefore(QStringLiteral("New"));
        refused._lastTryModtime = newMtime;
        // One second past the end of the wait, so discovery hands the folder over to be created
        // instead of holding it back.
        refused._lastTryTime -= ignoreSeconds + 1;
        refused._errorCategory = SyncJournalErrorBlacklistRecord::InsufficientRemoteStorage;
        f.journal->setErrorBlacklistEntry(refused);
        f.script = [&f](RecordingPropagator &propagator) {
            for (const auto &item : propagator.items()) {
                if (item->_file != QLatin1String("New"))
                    continue;
                // The stored row is read and just its time renewed. Category and duration survive,
                // and the full wait starts again as it would after a real refusal.
                auto again = f.journal->errorBlacklistEntry(item->_file);
                again._lastTryTime = QDateTime::currentSecsSinceEpoch();
                f.journal->setErrorBlacklistEntry(again);
                // Completed with the status a refusal gets, so the engine has to learn of the
                // waiting folder from the run's result and the journal, not from its check
                // beforehand.
                propagator.complete(item, SyncFileItem::BlacklistedError, QStringLiteral("Insufficient space"));
            }
            propagator.finish(true);
        };

        const Outcome outcome = f.runSync();
        // NEW shows that the folder was really tried; with IGNORE the messages below could come
        // from an item merely held back.
        QCOMPARE(itemOf(outcome, QStringLiteral("New"))->_instruction, TREELAY_INSTRUCTION_NEW);
        QCOMPARE(outcome.errors,
            (QStringList { QStringLiteral("There is insufficient space available on the server for some uploads. [space]"),
                QStringLiteral("In %1 the refused uploads are tried again; \"Force sync now\" tries them at once.")
                    .arg(Utility::durationToDescriptiveString1(ignoreSeconds * 1000)) }));
    }

    // Twelve uploads refused for want of space one a second, each with its own
    // wait: when the first wait is over, all twelve go in that run.
    void refusedUploadsAreTriedTogether_data()
    {
        // Relative to the test's fixed clock, where 0 means that the wait ends at that very
        // second.
        QTest::addColumn<qint64>("firstEndsIn"); // seconds from now; the others end a second apart after it
        QTest::addColumn<bool>("ordinaryRowDue"); // a row of another cause, its wait over
        QTest::addColumn<bool>("triedAgain");
        QTest::newRow("the first wait is over") << qint64(-1) << false << true;
        QTest::newRow("the first wait ends now") << qint64(0) << false << true;
        QTest::newRow("no wait is over") << qint64(1) << false << false;
        // An ordinary error whose wait is over is tried itself but does not release the uploads
        // that wait for space.
        QTest::newRow("another cause's wait is over") << qint64(1) << true << false;
    }
    void refusedUploadsAreTriedTogether()
    {
        QFETCH(qint64, firstEndsIn);
        QFETCH(bool, ordinaryRowDue);
        QFETCH(bool, triedAgain);

        EngineFixture f;
        const qint64 now = QDateTime::currentSecsSinceEpoch();
        QStringList refused;
        for (int i = 0; i < 12; ++i) {
            refused.append(QStringLiteral("burst-%1.txt").arg(i));
            f.writeLocal(refused.last(), "r", newMtime);
            auto record = failedBefore(refused.last());
            record._lastTryModtime = newMtime;
            record._ignoreDuration = 25;
            // Last try plus 25 seconds is the end of the wait, now + firstEndsIn + i. With
            // firstEndsIn at -1 the first ends at now - 1 and the twelfth at now + 10, so ten of
            // the twelve waits still run when all are tried.
            record._lastTryTime = now + firstEndsIn + i - 25;
            record._errorCategory = SyncJournalErrorBlacklistRecord::InsufficientRemoteStorage;
            f.journal->setErrorBlacklistEntry(record);
        }
        if (ordinaryRowDue) {
            newUpload(f);
            auto record = failedBefore(QStringLiteral("up.txt"));
            record._lastTryModtime = newMtime;
            record._lastTryTime -= ignoreSeconds;
            f.journal->setErrorBlacklistEntry(record);
        }
        handOverOnly(f);
        // The waits are whole seconds: a clock that moved on during the run would end the first one early.
        f.engine->setBlacklistClock([now] { return now * 1000; });

        const Outcome outcome = f.runSync();
        QVERIFY(outcome.success);
        for (const QString &file : qAsConst(refused)) {
            const SyncFileItemPtr item = itemOf(outcome, file);
            QVERIFY2(item, qPrintable(file));
            // The same answer is expected for all twelve: none may be left behind because its own
            // wait has not ended.
            QCOMPARE(item->_instruction == TREELAY_INSTRUCTION_IGNORE, !triedAgain);
            QVERIFY(item->_hasBlacklistEntry);
        }
        if (ordinaryRowDue)
            QCOMPARE(itemOf(outcome, QStringLiteral("up.txt"))->_instruction, TREELAY_INSTRUCTION_NEW);
    }

    // Rows of paths the run does not transfer go, with the temporary file of a
    // download and the server's chunk folder of an upload; rows of items the
    // run handles stay.
    void staleRows()
    {
        EngineFixture f;
        f.addFile(QStringLiteral("synced.txt"), "s");
        // Marks synced.txt and down.txt as in sync before changing down.txt on the server. The new
        // upload is written afterwards, or it would count as synced too.
        const QByteArray downEtag = serverChange(f, QStringLiteral("down.txt"));
        newUpload(f);

        // Puts down both halves of an interrupted download, the partial file on disk and the
        // journal row that names it, since the cleanup has to remove or keep them together.
        const auto download = [&f](const QString &path, const QString &tmp) {
            f.writeLocal(tmp, "partial", syncedMtime);
            SyncJournalDb::DownloadInfo info;
            info._tmpfile = tmp;
            info._etag = "e";
            info._valid = true;
            f.journal->setDownloadInfo(path, info);
        };
        download(QStringLiteral("down.txt"), QStringLiteral(".down.txt.~1"));
        download(QStringLiteral("gone.txt"), QStringLiteral(".gone.txt.~2"));
        // The file itself is in sync, so no download of it will resume and its leftovers are stale
        // although the path still exists.
        download(QStringLiteral("synced.txt"), QStringLiteral(".synced.txt.~3"));

        const auto upload = [&f](const QString &path, uint transferId) {
            SyncJournalDb::UploadInfo info;
            info._transferid = transferId;
            info._size = 3;
            info._modtime = newMtime;
            info._valid = true;
            f.journal->setUploadInfo(path, info);
        };
        upload(QStringLiteral("up.txt"), 55);
        upload(QStringLiteral("gone.bin"), 77);
        // A transfer id of 0 names no chunk folder on the server. The row goes, but no DELETE may
        // be sent for it.
        upload(QStringLiteral("unchunked.bin"), 0);

        auto kept = failedBefore(QStringLiteral("down.txt"));
        // The altered etag lets the download go ahead. The row must stay all the same, because the
        // run dealt with its item.
        kept._lastTryEtag = downEtag + "-before"; // checked, not held back
        f.journal->setErrorBlacklistEntry(kept);
        // Its mtime matches, yet the file needs no transfer, so there is no item for the record to
        // apply to and the row is stale.
        auto unchanged = failedBefore(QStringLiteral("synced.txt"));
        unchanged._lastTryModtime = syncedMtime;
        f.journal->setErrorBlacklistEntry(unchanged);
        auto nowhere = failedBefore(QStringLiteral("nowhere.txt"));
        nowhere._lastTryModtime = syncedMtime;
        f.journal->setErrorBlacklistEntry(nowhere);

        const Outcome outcome = f.runSync();
        QVERIFY(outcome.success);

        QVERIFY(f.journal->getDownloadInfo(QStringLiteral("down.txt"))._valid);
        QVERIFY(QFileInfo::exists(f.localPath(QStringLiteral(".down.txt.~1"))));
        QVERIFY(!f.journal->getDownloadInfo(QStringLiteral("gone.txt"))._valid);
        QVERIFY(!QFileInfo::exists(f.localPath(QStringLiteral(".gone.txt.~2"))));
        QVERIFY(!f.journal->getDownloadInfo(QStringLiteral("synced.txt"))._valid);
        QVERIFY(!QFileInfo::exists(f.localPath(QStringLiteral(".synced.txt.~3"))));
        // The count catches rows left under other paths, which the lookups above would miss.
        QCOMPARE(f.journal->downloadInfoCount(), 1);

        QCOMPARE(f.journal->getUploadInfo(QStringLiteral("up.txt"))._transferid, 55u);
        QVERIFY(!f.journal->getUploadInfo(QStringLiteral("gone.bin"))._valid);
        QVERIFY(!f.journal->getUploadInfo(QStringLiteral("unchunked.bin"))._valid);

        QVERIFY(f.journal->errorBlacklistEntry(QStringLiteral("down.txt")).isValid());
        QVERIFY(!f.journal->errorBlacklistEntry(QStringLiteral("synced.txt")).isValid());
        QVERIFY(!f.journal->errorBlacklistEntry(QStringLiteral("nowhere.txt")).isValid());
        QCOMPARE(f.journal->errorBlackListEntryCount(), 1);

        // The DELETEs run on their own; once every one has finished, the log is complete.
        QTRY_VERIFY_WITH_TIMEOUT(f.engine->findChildren<DeleteJob *>().isEmpty(), 10000);
        // Of the three transfers 55 is still wanted and 0 has no folder, which leaves 77 as the
        // one to delete.
        QCOMPARE(uploadDeletes(f), QStringList { QStringLiteral("/remote.php/dav/uploads/alice/77") });
    }

    void staleUploadWithoutChunkingAsksNothing()
    {
        EngineFixture f;
        // An empty chunking version turns the capability off, which the check two lines down makes
        // certain of.
        f.server.mergeCapabilities({ { QStringLiteral("dav"), QJsonObject { { QStringLiteral("chunking"), QString() } } } });
        f.loadServerFacts();
        QVERIFY(!f.account->capabilities().chunkingNg());
        SyncJournalDb::UploadInfo info;
        info._transferid = 77;
        info._valid = true;
        f.journal->setUploadInfo(QStringLiteral("gone.bin"), info);

        const Outcome outcome = f.runSync();
        QVERIFY(outcome.success);
        // The row goes even though there is nothing to ask of the server, or it would be looked at
        // again in every later run.
        QVERIFY(!f.journal->getUploadInfo(QStringLiteral("gone.bin"))._valid);
        // A request is created before the run's end; none exists.
        QVERIFY(f.engine->findChildren<DeleteJob *>().isEmpty());
        QCOMPARE(uploadDeletes(f), QStringList());
    }

    // A stale temporary file lies where its folder is now: a folder the user
    // moved since the last run is at its new place while the journal still
    // names the old one, and one the server moved is still at the old place.
    // A local move the run does not carry to the server (no right to add a
    // folder there, or the server removed the folder meanwhile) has still put
    // the file at the new place.
    void staleDownloadInMovedFolder_data()
    {
        QTest::addColumn<QString>("movedFolder");
        QTest::addColumn<QString>("localMove");
        QTest::addColumn<QString>("serverMove");
        QTest::addColumn<bool>("serverRemove");
        // Where the file lies when the run starts, after the moves made on disk; the journal row
        // names "dir/sub/" throughout.
        QTest::addColumn<QString>("tmpNow");
        QTest::newRow("moved locally")
            << QStringLiteral("dir") << QStringLiteral("moved") << QString() << false << QStringLiteral("moved/sub/.gone.txt.~1");
        QTest::newRow("moved locally, not renamed on the server")
            << QStringLiteral("dir") << QStringLiteral("locked/moved") << QString() << false << QStringLiteral("locked/moved/sub/.gone.txt.~1");
        // The old place is gone on both sides, and is looked at before the new one.
        QTest::newRow("moved locally, removed on the server")
            << QStringLiteral("dir") << QStringLiteral("moved") << QString() << true << QStringLiteral("moved/sub/.gone.txt.~1");
        // Its folder went locally too, after the subfolder was moved out.
        QTest::newRow("subfolder moved out locally, all removed")
            << QStringLiteral("dir/sub") << QStringLiteral("moved") << QString() << true << QStringLiteral("moved/.gone.txt.~1");
        // The server's move has not been carried out on disk when the run begins, so the file is
        // still under the old name.
        QTest::newRow("moved on the server")
            << QStringLiteral("dir") << QString() << QStringLiteral("moved") << false << QStringLiteral("dir/sub/.gone.txt.~1");
        QTest::newRow("not moved") << QStringLiteral("dir") << QString() << QString() << false << QStringLiteral("dir/sub/.gone.txt.~1");
    }

    void staleDownloadInMovedFolder()
    {
        QFETCH(QString, movedFolder);
        QFETCH(QString, localMove);
        QFETCH(QString, serverMove);
        QFETCH(bool, serverRemove);
        QFETCH(QString, tmpNow);

        EngineFixture f;
        f.addFile(QStringLiteral("dir/sub/kept.txt"), "k");
        f.addFile(QStringLiteral("locked/kept.txt"), "k");
        // Among the letters the K for adding subfolders is missing, so a folder moved into
        // "locked" cannot be renamed there on the server.
        QVERIFY(f.server.setPermissions(user, QStringLiteral("locked"), QStringLiteral("DNVCR")));
        f.recordInSync();
        // Written after recordInSync, so the partial file does not become part of the synced
        // state.
        f.writeLocal(QStringLiteral("dir/sub/.gone.txt.~1"), "partial", syncedMtime);
        SyncJournalDb::DownloadInfo info;
        info._tmpfile = QStringLiteral("dir/sub/.gone.txt.~1");
        info._etag = "e";
        info._valid = true;
        f.journal->setDownloadInfo(QStringLiteral("dir/sub/gone.txt"), info);
        // Takes the partial file along with the folder, while the journal row keeps the old path.
        if (!localMove.isEmpty())
            QVERIFY(QDir().rename(f.localPath(movedFolder), f.localPath(localMove)));
        // Concerns the case where just "dir/sub" was moved out: what is left of "dir" goes locally
        // as well, so the old parent folder cannot serve as a guide to the new place.
        if (movedFolder != QLatin1String("dir"))
            QVERIFY(QDir(f.localPath(QStringLiteral("dir"))).removeRecursively());
        if (!serverMove.isEmpty())
            QVERIFY(f.server.moveItem(user, QStringLiteral("dir"), serverMove));
        if (serverRemove)
            QVERIFY(f.server.removeItem(user, QStringLiteral("dir")));
        // Makes sure that the file is there to be deleted; otherwise the last check would pass
        // without any cleanup having taken place.
        QVERIFY(QFileInfo::exists(f.localPath(tmpNow)));

        const Outcome outcome = f.runSync();
        QVERIFY(outcome.success);
        QVERIFY(!f.journal->getDownloadInfo(QStringLiteral("dir/sub/gone.txt"))._valid);
        QVERIFY2(!QFileInfo::exists(f.localPath(tmpNow)), qPrintable(tmpNow));
    }

    // A journal row names the temporary file; a damaged or forged name must
    // not delete anything outside the folder, a directory or through a link.
    void staleDownloadNeverDeletesOutside_data()
    {
        QTest::addColumn<QString>("kind");
        QTest::newRow("climbs out") << QStringLiteral("climbs out");
        QTest::newRow("absolute") << QStringLiteral("absolute");
        QTest::newRow("directory") << QStringLiteral("directory");
        QTest::newRow("symlink to a file outside") << QStringLiteral("symlink");
        QTest::newRow("file in a linked directory") << QStringLiteral("linked directory");
    }

    void staleDownloadNeverDeletesOutside()
    {
        QFETCH(QString, kind);

        EngineFixture f;
        QTemporaryDir outside;
        const QString outsideFile = outside.filePath(QStringLiteral("outside.txt"));
        QVERIFY(writeFile(outsideFile, "precious"));

        QString tmp;
        // The file outside is what must survive, except in the directory case, which puts its own
        // file here.
        QString mustStay = outsideFile;
        if (kind == QLatin1String("climbs out")) {
            // A relative path with enough "../" steps to lead from the sync folder to the other
            // temporary folder, so joining it to the folder's path would reach a real file.
            tmp = QDir(f.localPath()).relativeFilePath(outsideFile);
            QVERIFY(tmp.startsWith(QLatin1String("../")));
        } else if (kind == QLatin1String("absolute")) {
            tmp = outsideFile;
        } else if (kind == QLatin1String("directory")) {
            tmp = QStringLiteral("somedir");
            f.writeLocal(QStringLiteral("somedir/inner.txt"), "inner", syncedMtime);
            // The inner file is the witness: a recursive removal of the named directory would take
            // it along.
            mustStay = f.localPath(QStringLiteral("somedir/inner.txt"));
        } else if (kind == QLatin1String("symlink")) {
            tmp = QStringLiteral("link.~1");
            // The name lies inside the folder and looks like an ordinary partial file, but leads
            // to the file outside.
            QVERIFY(QFile::link(outsideFile, f.localPath(tmp)));
        } else {
            // Here the last part of the path is a plain file and its parent is the link, so
            // looking at the file alone would not reveal that it lies outside.
            QVERIFY(QFile::link(outside.path(), f.localPath(QStringLiteral("linkdir"))));
            tmp = QStringLiteral("linkdir/outside.txt");
        }
        SyncJournalDb::DownloadInfo info;
        info._tmpfile = tmp;
        info._valid = true;
        f.journal->setDownloadInfo(QStringLiteral("gone.txt"), info);

        const Outcome outcome = f.runSync();
        QVERIFY(outcome.success);
        // The row goes even when its file is left alone, so a bad name does not come back in the
        // next run.
        QVERIFY(!f.journal->getDownloadInfo(QStringLiteral("gone.txt"))._valid);
        QVERIFY2(QFileInfo::exists(mustStay), qPrintable(mustStay));
        QCOMPARE(readFile(outsideFile), QByteArray("precious"));
        // The link itself has to stay too, not just its target.
        if (kind == QLatin1String("symlink"))
            QVERIFY(QFileInfo(f.localPath(tmp)).isSymLink());
    }

    void conflictRecords()
    {
        EngineFixture f;
        f.addFile(QStringLiteral("a.txt"), "a");
        f.addFile(QStringLiteral("dir/b.txt"), "b");
        f.recordInSync();
        const QString aConflict = QStringLiteral("a (conflicted copy 2020-01-01 120000).txt");
        const QString bConflict = QStringLiteral("dir/b (conflicted copy 2020-01-01 120000).txt");
        // There is no "nobase.txt", so the base's path can be worked out from the name but no file
        // id can be found for it.
        const QString orphan = QStringLiteral("nobase (conflicted copy 2020-01-01 120000).txt");
        const QString known = QStringLiteral("known (conflicted copy 2020-01-01 120000).txt");
        const QString gone = QStringLiteral("gone (conflicted copy 2020-01-01 120000).txt");
        // Four copies are written; the one named by `gone` is not, which makes its record below
        // stale.
        for (const QString &path : { aConflict, bConflict, orphan, known })
            f.writeLocal(path, "theirs", newMtime);

        ConflictRecord knownRecord;
        knownRecord._path = known.toUtf8();
        // Values that could not be worked out from the file name, so a record made anew over this
        // one would be noticed.
        knownRecord._baseFileId = "kept-id";
        knownRecord._basePath = "known.txt";
        knownRecord._baseModtime = 1234;
        f.journal->setConflictRecord(knownRecord);
        ConflictRecord goneRecord;
        goneRecord._path = gone.toUtf8();
        goneRecord._basePath = "gone.txt";
        f.journal->setConflictRecord(goneRecord);

        const Outcome outcome = f.runSync();
        QVERIFY(outcome.success);

        const auto check = [&f](const QString &path, const QByteArray &basePath, const QByteArray &baseFileId) {
            const ConflictRecord record = f.journal->conflictRecord(path.toUtf8());
            QVERIFY2(record.isValid(), qPrintable(path));
            QCOMPARE(record._basePath, basePath);
            QCOMPARE(record._baseFileId, baseFileId);
        };
        // Were the id empty, the next check would also pass for a record that found no base file.
        QVERIFY(!f.record(QStringLiteral("a.txt"))._fileId.isEmpty());
        check(aConflict, "a.txt", f.record(QStringLiteral("a.txt"))._fileId);
        // The name of a copy tells its base but not the version it came from, so mtime and etag
        // are recorded as unknown, -1 and empty.
        QCOMPARE(f.journal->conflictRecord(aConflict.toUtf8())._baseModtime, -1);
        QCOMPARE(f.journal->conflictRecord(aConflict.toUtf8())._baseEtag, QByteArray());
        check(bConflict, "dir/b.txt", f.record(QStringLiteral("dir/b.txt"))._fileId);
        check(orphan, "nobase.txt", QByteArray());
        // A record that exists is left as it is.
        check(known, "known.txt", "kept-id");
        QCOMPARE(f.journal->conflictRecord(known.toUtf8())._baseModtime, 1234);
        QVERIFY(!f.journal->conflictRecord(gone.toUtf8()).isValid());
        // The two copies with a base, the orphan and the known one make four; the record without a
        // file is gone.
        QCOMPARE(f.journal->conflictRecordPaths().size(), 4);
    }

    void touchedFiles()
    {
        EngineFixture f;
        const qint64 start = 5000000;
        qint64 now = start;
        // The clock reads a variable by reference, so the test moves time in milliseconds without
        // waiting.
        f.engine->setTouchedFileClock([&now] { return now; });
        f.script = [&now](RecordingPropagator &propagator) {
            // The path is reduced to "dir/a.txt" when it is recorded; a lookup, in contrast, is
            // not cleaned up.
            emit propagator.touchedFile(QStringLiteral("dir//./a.txt"));
            emit propagator.touchedFile(QStringLiteral("b.txt"));
            now += 2000;
            emit propagator.touchedFile(QStringLiteral("b.txt"));
            propagator.finish(true);
        };
        QVERIFY(f.runSync().success);

        // A touch holds for 3000 ms, the last one included: written at start, it still counts at
        // start + 3000 and no longer at start + 3001.
        now = start + 3000;
        QVERIFY(f.engine->wasFileTouched(QStringLiteral("dir/a.txt")));
        QVERIFY(!f.engine->wasFileTouched(QStringLiteral("dir//./a.txt"))); // compared as given
        QVERIFY(!f.engine->wasFileTouched(QStringLiteral("Dir/a.txt")));
        QVERIFY(!f.engine->wasFileTouched(QStringLiteral("c.txt")));
        now = start + 3001;
        QVERIFY(!f.engine->wasFileTouched(QStringLiteral("dir/a.txt")));
        // The newest write of a path decides.
        now = start + 5000;
        // b.txt was written at start and again at start + 2000, so it counts up to start + 5000.
        QVERIFY(f.engine->wasFileTouched(QStringLiteral("b.txt")));
        now = start + 5001;
        QVERIFY(!f.engine->wasFileTouched(QStringLiteral("b.txt")));

        // An older write of a path expiring leaves its newer one in force.
        now = start + 10000;
        f.script = [&now](RecordingPropagator &propagator) {
            emit propagator.touchedFile(QStringLiteral("b.txt"));
            now += 2000;
            emit propagator.touchedFile(QStringLiteral("b.txt"));
            now += 1500;
            // At this moment, start + 13500, the first write of b.txt is 3500 ms old and has
            // expired, while the second is 1500 ms old. Recording c.txt must not drop the second
            // along with the first.
            emit propagator.touchedFile(QStringLiteral("c.txt"));
            propagator.finish(true);
        };
        QVERIFY(f.runSync().success);
        // Exactly 3000 ms after the second write of b.txt, made at start + 12000.
        now = start + 15000;
        QVERIFY(f.engine->wasFileTouched(QStringLiteral("b.txt")));
        QVERIFY(f.engine->wasFileTouched(QStringLiteral("c.txt")));
        now = start + 15001;
        QVERIFY(!f.engine->wasFileTouched(QStringLiteral("b.txt")));
    }

    // The record is emptied a while after a run; a run started in between stops that.
    void touchedFilesClearTimer()
    {
        EngineFixture f;
        // This clock stands still, so a touch cannot grow old and just the clear timer can make it
        // disappear.
        qint64 now = 1000;
        f.engine->setTouchedFileClock([&now] { return now; });
        const int interval = 300;
        f.engine->setTouchedFilesClearInterval(std::chrono::milliseconds(interval));

        int runs = 0;
        bool touchedInSecondRun = false;
        f.script = [&](RecordingPropagator &propagator) {
            if (++runs == 1) {
                emit propagator.touchedFile(QStringLiteral("a.txt"));
                propagator.finish(true);
                return;
            }
            // Started after the clear timer would have been: were it still running, it fires first.
            QPointer<RecordingPropagator> guard(&propagator);
            // At 600 ms the second run outlasts the 300 ms timer of the first. If starting a run
            // did not stop that timer, the touch of a.txt would be gone here.
            QTimer::singleShot(2 * interval, [&f, &touchedInSecondRun, guard] {
                touchedInSecondRun = f.engine->wasFileTouched(QStringLiteral("a.txt"));
                if (guard)
                    guard->finish(true);
            });
        };

        QList<bool> touchedAtEnd;
        connect(f.engine.get(), &SyncEngine::finished, this, [&](bool) {
            touchedAtEnd.append(f.engine->wasFileTouched(QStringLiteral("a.txt")));
            // As the folder does: the next run by a queued call.
            if (touchedAtEnd.size() == 1)
                QMetaObject::invokeMethod(f.engine.get(), "startSync", Qt::QueuedConnection);
        });
        f.engine->startSync();
        QTRY_COMPARE_WITH_TIMEOUT(touchedAtEnd.size(), 2, 20000);
        QCOMPARE(runs, 2);
        QVERIFY(touchedInSecondRun);
        // The touch is still known when either run ends: the timer starts counting from there.
        QCOMPARE(touchedAtEnd, (QList<bool> { true, true }));

        QTRY_VERIFY_WITH_TIMEOUT(!f.engine->wasFileTouched(QStringLiteral("a.txt")), 5000);
        QCOMPARE(now, 1000); // emptied by the timer, not aged out
    }

    void shouldDiscoverLocally_data()
    {
        QTest::addColumn<LocalDiscoveryStyle>("style");
        QTest::addColumn<QStringList>("paths");
        // Paths that shouldDiscoverLocally must accept; the last column holds those it must
        // refuse.
        QTest::addColumn<QStringList>("listed");
        QTest::addColumn<QStringList>("notListed");

        const auto list = [](std::initializer_list<const char *> names) {
            QStringList result;
            for (const char *name : names)
                result.append(QString::fromUtf8(name));
            return result;
        };
        // The folder's parents, "" and "A", have to be read to reach it. "A/X-1" is accepted as
        // well although it is a neighbour, as '-' sorts before '/', whereas "A/XY" is not, 'Y'
        // sorting after it.
        QTest::newRow("one folder") << LocalDiscoveryStyle::JournalAndPaths << list({ "A/X" })
                                    << list({ "", "A", "A/X", "A/X/Y", "A/X/Y/Z", "A/X-1" }) << list({ "A/Y", "B", "A/XY", "A/W", "Z" });
        // a/b and a.c lie inside a and are dropped; were a.c kept, it would hide a from a/z.
        QTest::newRow("nested paths") << LocalDiscoveryStyle::JournalAndPaths << list({ "a", "a/b", "a.c", "ab" })
                                      << list({ "", "a", "a/b/c", "a/z", "a.c", "ab", "ab/c" }) << list({ "abc", "b", "Ab" });
        // The child adds nothing to its parent: "A/X/Z" is read because all of "A/X" is.
        QTest::newRow("folder and its child") << LocalDiscoveryStyle::JournalAndPaths << list({ "A/X", "A/X/Y" })
                                              << list({ "A", "A/X/Z", "A/X/Y" }) << list({ "A/Z" });
        // The slash at the end must not hide the contents: "A/b" still counts as lying inside
        // "A/".
        QTest::newRow("path ending in a slash") << LocalDiscoveryStyle::JournalAndPaths << list({ "A/" }) << list({ "A/b", "A/" })
                                                << list({ "B" });
        // With no path given not even the root is read from disk; everything comes from the
        // journal.
        QTest::newRow("nothing") << LocalDiscoveryStyle::JournalAndPaths << QStringList() << QStringList() << list({ "", "A", "A/X" });
        // A full scan ignores the paths it is given, so the folders beside "A/X" are read too.
        QTest::newRow("full scan") << LocalDiscoveryStyle::FullScan << list({ "A/X" }) << list({ "", "A/Y", "B", "A/X" }) << QStringList();
    }

    void shouldDiscoverLocally()
    {
        QFETCH(LocalDiscoveryStyle, style);
        QFETCH(QStringList, paths);
        QFETCH(QStringList, listed);
        QFETCH(QStringList, notListed);

        EngineFixture f;
        // The paths go over as a sorted set, so the order in a test row has no influence.
        f.engine->setLocalDiscoveryOptions(style, std::set<QString>(paths.begin(), paths.end()));
        for (const QString &path : listed)
            QVERIFY2(f.engine->shouldDiscoverLocally(path), qPrintable(QLatin1Char('"') + path + QLatin1Char('"')));
        for (const QString &path : notListed)
            QVERIFY2(!f.engine->shouldDiscoverLocally(path), qPrintable(QLatin1Char('"') + path + QLatin1Char('"')));
    }

    // Only the given folder is read from disk; the next run reads everything again.
    void partialLocalDiscovery()
    {
        EngineFixture f;
        f.addFile(QStringLiteral("A/a.txt"), "a");
        f.addFile(QStringLiteral("B/b.txt"), "b");
        f.recordInSync();
        f.writeLocal(QStringLiteral("A/new.txt"), "n", newMtime);
        f.writeLocal(QStringLiteral("B/new.txt"), "n", newMtime);
        // Nothing is uploaded or recorded, so both new files are still new for the second run.
        handOverOnly(f);

        f.engine->setLocalDiscoveryOptions(LocalDiscoveryStyle::JournalAndPaths, { QStringLiteral("A") });
        const Outcome partial = f.runSync();
        QVERIFY(partial.success);
        // B/new.txt lies in a folder taken from the journal, where it is not known, so this run
        // does not see it.
        QCOMPARE(partial.decisions().filter(QStringLiteral("new.txt")), QStringList { QStringLiteral("A/new.txt NEW Up File") });
        QCOMPARE(f.engine->lastLocalDiscoveryStyle(), LocalDiscoveryStyle::JournalAndPaths);
        // The options held for one run: now that it has ended, a folder outside the given paths is
        // accepted again.
        QVERIFY(f.engine->shouldDiscoverLocally(QStringLiteral("B")));

        const Outcome full = f.runSync();
        QCOMPARE(full.decisions().filter(QStringLiteral("new.txt")),
            (QStringList { QStringLiteral("A/new.txt NEW Up File"), QStringLiteral("B/new.txt NEW Up File") }));
        QCOMPARE(f.engine->lastLocalDiscoveryStyle(), LocalDiscoveryStyle::FullScan);
    }

    void wipeVirtualFiles()
    {
        EngineFixture f;
        f.addFile(QStringLiteral("dir/plain.txt"), "plain");
        f.recordInSync();
        handOverOnly(f);
        // Settles the journal, so that the next run has no reason of its own to list "dir".
        QVERIFY(f.runSync().success);
        // Without the wipe the unchanged folder "dir" is taken from the journal.
        f.server.log().clear();
        QVERIFY(f.runSync().success);
        // The baseline for the end of the test: an unchanged folder is not listed, so a listing
        // after the wipe has to come from the wipe.
        QCOMPARE(f.server.requests("PROPFIND", QStringLiteral("/dir/?$")).size(), 0);

        QTemporaryDir outside;
        const QString outsidePlaceholder = outside.filePath(QStringLiteral("far.txt.quaystone"));
        QVERIFY(writeFile(outsidePlaceholder, "x")); // looks dehydrated

        const auto virtualRecord = [&f](const QString &path, ItemType type) {
            SyncJournalFileRecord record;
            record._path = path.toUtf8();
            record._type = type;
            record._etag = "e";
            record._fileId = "id";
            record._modtime = syncedMtime;
            QVERIFY(f.journal->setFileRecord(record));
        };
        virtualRecord(QStringLiteral("dehydrated.txt.quaystone"), ItemTypeVirtualFile);
        f.writeLocal(QStringLiteral("dehydrated.txt.quaystone"), "x", syncedMtime);
        // This placeholder was being filled and its file already has data, so the wipe may drop
        // the record but has to leave the file.
        virtualRecord(QStringLiteral("dir/hydrating.txt.quaystone"), ItemTypeVirtualFileDownload);
        f.writeLocal(QStringLiteral("dir/hydrating.txt.quaystone"), "has data", syncedMtime);
        // A record without a file on disk; it has to go without the missing file stopping the
        // wipe.
        virtualRecord(QStringLiteral("missing.txt.quaystone"), ItemTypeVirtualFile);
        const QString climbing = QDir(f.localPath()).relativeFilePath(outsidePlaceholder);
        QVERIFY(climbing.startsWith(QLatin1String("../")));
        // A record whose path leads out of the folder to a placeholder that looks fit for
        // deletion. The record goes, the file outside must stay.
        virtualRecord(climbing, ItemTypeVirtualFile);

        auto vfs = startSuffixMode(f.localPath(), f.journal.get());
        QVERIFY(vfs);
        SyncEngine::wipeVirtualFiles(f.localPath(), *f.journal, *vfs);

        QStringList recorded;
        f.journal->getFilesBelowPath(QByteArray(), [&recorded](const SyncJournalFileRecord &record) { recorded.append(QString::fromUtf8(record._path)); });
        recorded.sort();
        // The virtual records are gone, the one leading outside included, while the folder and its
        // plain file keep theirs.
        QCOMPARE(recorded, (QStringList { QStringLiteral("dir"), QStringLiteral("dir/plain.txt") }));
        QVERIFY(!QFileInfo::exists(f.localPath(QStringLiteral("dehydrated.txt.quaystone"))));
        QVERIFY(QFileInfo::exists(f.localPath(QStringLiteral("dir/hydrating.txt.quaystone"))));
        QVERIFY(QFileInfo::exists(f.localPath(QStringLiteral("dir/plain.txt"))));
        QVERIFY(QFileInfo::exists(outsidePlaceholder));

        // Now it is listed on the server again.
        f.server.log().clear();
        QVERIFY(f.runSync().success);
        // The wipe made the journal's state of "dir" count as out of date, so the folder is asked
        // for once more and its files can be found again.
        QCOMPARE(f.server.requests("PROPFIND", QStringLiteral("/dir/?$")).size(), 1);
    }

    void switchToVirtualFiles()
    {
        EngineFixture f;
        // Exclude lists are mixed in at the root and below a folder, in the hidden and the plain
        // spelling; they have to remain ordinary files and are missing from the expected paths.
        for (const char *path : { "a.txt", "dir/.sync-exclude.lst", "dir/b.txt", ".sync-exclude.lst", "exclude.lst", "dir/fail.txt", "fail.txt", "z.txt" }) {
            SyncJournalFileRecord record;
            record._path = path;
            record._type = ItemTypeFile;
            record._etag = "e";
            record._fileId = "id";
            QVERIFY(f.journal->setFileRecord(record));
        }
        RecordingVfs vfs;
        // Works on the journal's records alone: none of these files exists on disk, and the
        // recording vfs does not look for them.
        SyncEngine::switchToVirtualFiles(f.localPath(), *f.journal, vfs);

        QStringList expected;
        // Two failures: whatever the order, the walk went on after one of them.
        for (const char *path : { "a.txt", "dir/b.txt", "dir/fail.txt", "fail.txt", "z.txt" })
            expected.append(f.localPath(QString::fromUtf8(path)));
        QStringList converted = vfs.conversions;
        converted.sort();
        expected.sort();
        // Equal to bare paths, so each file was converted in place and with an empty item; other
        // arguments would have added text to the note.
        QCOMPARE(converted, expected);
    }
};

QTEST_GUILESS_MAIN(TestSyncEngineUpkeep)
#include "testsyncengineupkeep.moc"
