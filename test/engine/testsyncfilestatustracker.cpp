/*
 * Drives the status tracker by emitting the engine's signals by hand, so the tests choose exactly
 * what a run reports and when. The tracker is checked in two ways: by asking it for the status of
 * a path, and by the announcements it sends out, which a signal spy collects. A run is played as
 * aboutToPropagate with its items, then itemCompleted for single items, then finished; some tests
 * leave out a step to act out a run that ended early. The journal rows decide whether a path
 * without a problem reads as up to date or as unknown.
 */
#include "common/journal/syncjournaldb.h"
#include "common/journal/syncjournalfilerecord.h"
#include "common/utility.h"
#include "engine/syncengine.h"
#include "engine/syncfilestatustracker.h"
#include "network/account.h"
#include "treelay/excludedfiles.h"

#include <QtTest>

using namespace FHC;

using Tag = SyncFileStatus::SyncFileStatusTag;
// One announcement: the path relative to the folder ("" for the root) and its status word.
using Announcement = QPair<QString, QString>;

// Lets the status tag be used as a data column and with QFETCH.
Q_DECLARE_METATYPE(SyncFileStatus::SyncFileStatusTag)

namespace {

// Sets the fields by which these tests steer the tracker; the rest keep their defaults, so an item
// has no blacklist entry and no permissions unless a test adds them.
SyncFileItemPtr makeItem(const QString &file, SyncInstructions instruction, SyncFileItem::Status status = SyncFileItem::NoStatus)
{
    SyncFileItemPtr item(new SyncFileItem);
    item->_file = file;
    item->_instruction = instruction;
    item->_status = status;
    return item;
}

// An item with this instruction counts as work: its path and the directories above it read as
// syncing until it completes.
SyncFileItemPtr newFile(const QString &file)
{
    return makeItem(file, TREELAY_INSTRUCTION_NEW);
}

// Both the instruction and the status say error here. itemClassification() checks that either one
// is enough.
SyncFileItemPtr failed(const QString &file)
{
    return makeItem(file, TREELAY_INSTRUCTION_ERROR, SyncFileItem::NormalError);
}

// Changes the given item itself and returns the same pointer. An item that is also in a test's
// list therefore has the new status there too.
SyncFileItemPtr completed(const SyncFileItemPtr &item, SyncFileItem::Status status = SyncFileItem::Success)
{
    item->_status = status;
    return item;
}

// A real engine over a throw-away folder and journal; no server is contacted.
class TrackerFixture
{
public:
    // Members are set up in the order of their declaration: the folders, the journal, the engine
    // that uses both, the engine's tracker and the spy on it. The slash added to the folder's path
    // is what absolute() and takeAnnounced() build on.
    TrackerFixture()
        : journal(journalDir.filePath(QStringLiteral(".sync_journal.db")))
        , engine(Account::create(), localDir.path() + QLatin1Char('/'), QStringLiteral("/"), &journal)
        , tracker(engine.syncFileStatusTracker())
        , spy(&tracker, &SyncFileStatusTracker::fileStatusChanged)
    {
    }

    // Joins the texts as they are, relying on the slash at the end of the engine's path, so an odd
    // path reaches the tracker unchanged.
    QString absolute(const QString &relativePath) const { return engine.localPath() + relativePath; }

    // Stores each path as a file, including those that serve as directories in the tests. The
    // permissions given by default have no 'S', the letter that makes a path read as shared.
    void addToJournal(const QStringList &paths, const QString &remotePerm = QStringLiteral("WDNVR"))
    {
        for (const QString &path : paths) {
            SyncJournalFileRecord record;
            record._path = path.toUtf8();
            record._type = ItemTypeFile;
            record._etag = "etag";
            record._fileId = "id-" + path.toUtf8();
            record._remotePerm = RemotePermissions::fromServerString(remotePerm);
            // QVERIFY returns from this helper only. The calling test is marked as failed but goes
            // on.
            QVERIFY(journal.setFileRecord(record));
        }
    }

    // Plays a whole failed run, after which the tracker still knows the given errors. It leaves
    // announcements behind, so tests call takeAnnounced() before they look at the next step.
    void runWithErrors(const QStringList &paths)
    {
        SyncFileItemVector items;
        for (const QString &path : paths)
            items.append(failed(path));
        emit engine.aboutToPropagate(items);
        emit engine.finished(false);
    }

    // Asks the tracker for its present answer, which may differ from what was announced last;
    // touchedPathSyncsUntilPropagation() shows such a case.
    QString word(const QString &relativePath) { return tracker.fileStatus(relativePath).toSocketAPIString(); }
    Tag tag(const QString &relativePath) { return tracker.fileStatus(relativePath).tag(); }

    /// The announcements since the last call, relative to the folder.
    QList<Announcement> takeAnnounced()
    {
        QList<Announcement> announced;
        // The root is announced without its slash at the end, so it is one character shorter than
        // the prefix cut from the other paths. With the folder "/t/f/", the announcement "/t/f"
        // becomes "" and "/t/f/a.txt" becomes "a.txt".
        const QString root = engine.localPath().chopped(1);
        for (const QList<QVariant> &args : qAsConst(spy)) {
            const QString systemFileName = args.at(0).toString();
            const QString relative = systemFileName == root ? QString() : systemFileName.mid(engine.localPath().size());
            announced.append({ relative, args.at(1).value<SyncFileStatus>().toSocketAPIString() });
        }
        // Emptying the spy makes each check cover one step only, so a full list can be compared
        // including its order.
        spy.clear();
        return announced;
    }

    /// The last word announced for `relativePath` since the last take, or an empty text.
    static QString lastWord(const QList<Announcement> &announced, const QString &relativePath)
    {
        QString word;
        for (const Announcement &announcement : announced) {
            if (announcement.first == relativePath)
                word = announcement.second;
        }
        return word;
    }

    // The folders are declared first and so are destroyed last, after the engine and the journal
    // that have files in them.
    QTemporaryDir localDir;
    QTemporaryDir journalDir;
    // Opened before the engine: the engine's end of run writes into it.
    SyncJournalDb journal;
    SyncEngine engine;
    // Refers to an object the engine hands out, so it must be declared after the engine.
    SyncFileStatusTracker &tracker;
    // Declared last: it connects to the tracker and must be gone before the tracker is.
    QSignalSpy spy;
};

} // namespace

class TestSyncFileStatusTracker : public QObject
{
    Q_OBJECT

private slots:
    // The spy stores each signal argument as a QVariant and needs the type registered for that, so
    // this must run before the first fixture is made.
    void initTestCase() { qRegisterMetaType<SyncFileStatus>(); }

    // Each row has two expected answers: one for a file system that tells "Docs" from "docs", and
    // one for a file system that does not. They differ in the last two rows only.
    void problemLookup_data()
    {
        QTest::addColumn<QString>("path");
        QTest::addColumn<Tag>("exact");
        QTest::addColumn<Tag>("caseless");

        const auto none = SyncFileStatus::StatusNone;
        const auto ok = SyncFileStatus::StatusUpToDate;
        const auto warning = SyncFileStatus::StatusWarning;
        const auto error = SyncFileStatus::StatusError;
        const auto excluded = SyncFileStatus::StatusExcluded;
        QTest::newRow("root") << "" << warning << warning;
        QTest::newRow("erroneous file") << "a/b/c" << error << error;
        QTest::newRow("parent of error") << "a/b" << warning << warning;
        QTest::newRow("grandparent of error") << "a" << warning << warning;
        // "a/bc" begins with the text "a/b" but is not below it, so a lookup by bare prefix would
        // wrongly report a problem here.
        QTest::newRow("sibling sharing the prefix") << "a/bc" << ok << ok;
        QTest::newRow("sibling with space") << "a b" << ok << ok;
        // The dot (0x2E) and the zero (0x30) are the neighbours of the slash (0x2F), so "a.txt"
        // and "a0" lie directly on either side of the content of "a" in character order. A range
        // search that is off by one would catch them.
        QTest::newRow("sibling with dot") << "a.txt" << ok << ok;
        QTest::newRow("sibling after the slash") << "a0" << ok << ok;
        // The path has neither a journal row nor a problem, so the tracker has nothing to say
        // about it.
        QTest::newRow("unknown new file") << "new.txt" << none << none;
        QTest::newRow("known file") << "known.txt" << ok << ok;
        QTest::newRow("exclude pattern") << "scratch.tmp" << excluded << excluded;
        // The directory's own exclusion wins over the warning it would get from the error inside
        // it, while the file inside still reads as an error.
        QTest::newRow("excluded dir over an error") << "ex" << excluded << excluded;
        QTest::newRow("error inside excluded dir") << "ex/f" << error << error;
        QTest::newRow("conflict file") << "k/conf.txt" << excluded << excluded;
        // A conflict marks the file itself and leaves its directory up to date.
        QTest::newRow("conflict does not warn") << "k" << ok << ok;
        QTest::newRow("silently excluded") << "quiet" << excluded << excluded;
        QTest::newRow("same case of error") << "Docs/Report.txt" << error << error;
        // "docs/report.txt" has its own journal row and no problem. It reads as an error only
        // where the file system treats it as the same file as "Docs/Report.txt".
        QTest::newRow("other case of error") << "docs/report.txt" << ok << error;
        QTest::newRow("other case of its parent") << "docs" << ok << warning;
    }

    void problemLookup()
    {
        QFETCH(QString, path);
        QFETCH(Tag, exact);
        QFETCH(Tag, caseless);

        TrackerFixture fixture;
        // Paths that should read as up to date need a row here, or they would read as unknown.
        // "new.txt" is left out for that reason.
        fixture.addToJournal({ "a", "a/b", "a/bc", "a b", "a.txt", "a0", "known.txt", "ex", "k", "k/conf.txt", "quiet", "docs",
            "docs/report.txt", "Docs", "Docs/Report.txt" });
        fixture.engine.excludedFiles().addManualExclude(QStringLiteral("*.tmp"));

        // Items in the engine's order: contents before their directory.
        SyncFileItemVector items { failed("Docs/Report.txt"), failed("a/b/c"), failed("ex/f"),
            makeItem("ex", TREELAY_INSTRUCTION_IGNORE), makeItem("k/conf.txt", TREELAY_INSTRUCTION_NONE, SyncFileItem::Conflict) };
        emit fixture.engine.aboutToPropagate(items);
        emit fixture.engine.finished(false);
        fixture.tracker.slotAddSilentlyExcluded(QStringLiteral("quiet"));

        // The platform the test runs on picks the expected column, so one run covers only one of
        // the two.
        QCOMPARE(fixture.tag(path), Utility::fsCasePreserving() ? caseless : exact);
    }

    // The shared mark comes from the journal for questions and from the item for its announcements.
    void sharedStatusWords()
    {
        TrackerFixture fixture;
        fixture.addToJournal({ "plain.txt" });
        fixture.addToJournal({ "shared.txt" }, QStringLiteral("SRDNVW"));
        // No run has taken place yet, so the mark can only come from the permissions in the
        // journal row.
        QCOMPARE(fixture.word("shared.txt"), QStringLiteral("OK+SWM"));
        QCOMPARE(fixture.word("plain.txt"), QStringLiteral("OK"));
        QCOMPARE(fixture.word("unknown.txt"), QStringLiteral("NOP"));

        // This file has no journal row, so the mark in its announcements must come from the item.
        SyncFileItemPtr item = newFile("new-shared.txt");
        item->_remotePerm = RemotePermissions::fromServerString(QStringLiteral("SRDNVW"));
        SyncFileItemVector items { item };
        emit fixture.engine.aboutToPropagate(items);
        emit fixture.engine.itemCompleted(completed(item));
        // The only item makes the root busy and then idle again, so the root is announced at both
        // ends. It does not take over the mark of the file.
        QCOMPARE(fixture.takeAnnounced(),
            (QList<Announcement> { { "new-shared.txt", "SYNC+SWM" }, { "", "SYNC" }, { "new-shared.txt", "OK+SWM" }, { "", "OK" } }));
    }

    // Which items count as problems, and whether they warn their parents.
    void itemClassification_data()
    {
        // The parent tag is expected for both "dir" and the root: an error warns all the way up,
        // an exclusion not at all.
        QTest::addColumn<SyncInstructions>("instruction");
        QTest::addColumn<SyncFileItem::Status>("status");
        QTest::addColumn<bool>("blacklisted");
        QTest::addColumn<Tag>("itemTag");
        QTest::addColumn<Tag>("parentTag");

        const auto error = SyncFileStatus::StatusError;
        const auto warning = SyncFileStatus::StatusWarning;
        const auto excluded = SyncFileStatus::StatusExcluded;
        const auto ok = SyncFileStatus::StatusUpToDate;
        QTest::newRow("error instruction") << TREELAY_INSTRUCTION_ERROR << SyncFileItem::NoStatus << false << error << warning;
        QTest::newRow("normal error") << TREELAY_INSTRUCTION_SYNC << SyncFileItem::NormalError << false << error << warning;
        QTest::newRow("fatal error") << TREELAY_INSTRUCTION_NEW << SyncFileItem::FatalError << false << error << warning;
        QTest::newRow("detail error") << TREELAY_INSTRUCTION_REMOVE << SyncFileItem::DetailError << false << error << warning;
        QTest::newRow("blacklisted error") << TREELAY_INSTRUCTION_SYNC << SyncFileItem::BlacklistedError << false << error << warning;
        // The blacklist entry alone makes the item an error, though its instruction and status
        // report nothing.
        QTest::newRow("blacklist entry") << TREELAY_INSTRUCTION_NONE << SyncFileItem::NoStatus << true << error << warning;
        // When both apply, the error wins over the exclusion, and the parents are warned.
        QTest::newRow("ignored and erroneous") << TREELAY_INSTRUCTION_IGNORE << SyncFileItem::NormalError << false << error << warning;
        QTest::newRow("ignore instruction") << TREELAY_INSTRUCTION_IGNORE << SyncFileItem::NoStatus << false << excluded << ok;
        QTest::newRow("file ignored") << TREELAY_INSTRUCTION_NONE << SyncFileItem::FileIgnored << false << excluded << ok;
        QTest::newRow("conflict") << TREELAY_INSTRUCTION_CONFLICT << SyncFileItem::Conflict << false << excluded << ok;
        QTest::newRow("restoration") << TREELAY_INSTRUCTION_SYNC << SyncFileItem::Restoration << false << excluded << ok;
        QTest::newRow("file locked") << TREELAY_INSTRUCTION_SYNC << SyncFileItem::FileLocked << false << excluded << ok;
        // A soft error is not kept as a problem, so the item and its parents read as up to date.
        QTest::newRow("soft error") << TREELAY_INSTRUCTION_SYNC << SyncFileItem::SoftError << false << ok << ok;
        QTest::newRow("success") << TREELAY_INSTRUCTION_NEW << SyncFileItem::Success << false << ok << ok;
    }

    void itemClassification()
    {
        QFETCH(SyncInstructions, instruction);
        QFETCH(SyncFileItem::Status, status);
        QFETCH(bool, blacklisted);
        QFETCH(Tag, itemTag);
        QFETCH(Tag, parentTag);

        TrackerFixture fixture;
        // With rows for both paths, an item without a problem reads as up to date and not as
        // unknown.
        fixture.addToJournal({ "dir", "dir/item" });
        SyncFileItemPtr item = makeItem("dir/item", instruction, status);
        item->_hasBlacklistEntry = blacklisted;
        SyncFileItemVector items { item };
        emit fixture.engine.aboutToPropagate(items);
        emit fixture.engine.started();
        emit fixture.engine.itemCompleted(item);
        // The questions come after the end of the run, when nothing counts as syncing any more and
        // only recorded problems are left to show.
        emit fixture.engine.finished(true);

        QCOMPARE(fixture.tag("dir/item"), itemTag);
        QCOMPARE(fixture.tag("dir"), parentTag);
        QCOMPARE(fixture.tag(""), parentTag);
    }

    // A busy directory is announced when it becomes busy and when it becomes idle, not per child.
    void propagationAnnouncesEachDirectoryOnce()
    {
        TrackerFixture fixture;
        fixture.addToJournal({ "x", "x/y" });
        QCOMPARE(fixture.tag(""), SyncFileStatus::StatusUpToDate);

        SyncFileItemVector items { newFile("x/y/1"), newFile("x/y/2"), newFile("x/y/3") };
        emit fixture.engine.aboutToPropagate(items);
        emit fixture.engine.started();
        // The first file takes "x/y", "x" and the root from idle to busy, so each is announced
        // once, going upwards. The other two files find "x/y" busy already and announce only
        // themselves. The root's second entry comes from the start signal; sharedStatusWords()
        // leaves that signal out and does not get it.
        QCOMPARE(fixture.takeAnnounced(),
            (QList<Announcement> { { "x/y/1", "SYNC" }, { "x/y", "SYNC" }, { "x", "SYNC" }, { "", "SYNC" }, { "x/y/2", "SYNC" },
                { "x/y/3", "SYNC" }, { "", "SYNC" } }));
        QCOMPARE(fixture.tag("x"), SyncFileStatus::StatusSyncing);

        emit fixture.engine.itemCompleted(completed(items[0]));
        emit fixture.engine.itemCompleted(completed(items[1]));
        // Two of three files are done, so "x/y" still waits for one and no directory is announced.
        QCOMPARE(fixture.takeAnnounced(), (QList<Announcement> { { "x/y/1", "OK" }, { "x/y/2", "OK" } }));
        QCOMPARE(fixture.tag(""), SyncFileStatus::StatusSyncing);

        emit fixture.engine.itemCompleted(completed(items[2]));
        // The last file brings "x/y" down to zero, which in turn releases "x" and then the root.
        QCOMPARE(fixture.takeAnnounced(),
            (QList<Announcement> { { "x/y/3", "OK" }, { "x/y", "OK" }, { "x", "OK" }, { "", "OK" } }));

        emit fixture.engine.finished(true);
        // The end of the run announces the root once more, although it was idle already.
        QCOMPARE(fixture.takeAnnounced(), (QList<Announcement> { { "", "OK" } }));
    }

    // An item that completes without having been counted reads syncing until the run ends.
    void uncountedCompletionSyncsUntilFinish()
    {
        TrackerFixture fixture;
        fixture.addToJournal({ "late.txt" });
        // The list is empty, so the item that completes below was not counted as work beforehand.
        SyncFileItemVector noItems;
        emit fixture.engine.aboutToPropagate(noItems);
        fixture.takeAnnounced();

        emit fixture.engine.itemCompleted(completed(newFile("late.txt")));
        // The item has succeeded, but with no count to take it from it is held as syncing until
        // the run finishes.
        QCOMPARE(fixture.tag("late.txt"), SyncFileStatus::StatusSyncing);

        emit fixture.engine.finished(true);
        QCOMPARE(fixture.takeAnnounced(), (QList<Announcement> { { "late.txt", "OK" }, { "", "OK" } }));
        QCOMPARE(fixture.tag("late.txt"), SyncFileStatus::StatusUpToDate);
    }

    void touchedPathSyncsUntilPropagation()
    {
        TrackerFixture fixture;
        fixture.addToJournal({ "seen.txt", "item.txt", "cache.tmp" });
        fixture.engine.excludedFiles().addManualExclude(QStringLiteral("*.tmp"));

        for (const char *path : { "seen.txt", "item.txt", "cache.tmp" })
            fixture.tracker.slotPathTouched(fixture.absolute(path));
        // The announcement says syncing even for "cache.tmp", which matches the exclude pattern.
        // The question below does look at the pattern and answers excluded.
        QCOMPARE(fixture.takeAnnounced(),
            (QList<Announcement> { { "seen.txt", "SYNC" }, { "item.txt", "SYNC" }, { "cache.tmp", "SYNC" } }));
        QCOMPARE(fixture.tag("seen.txt"), SyncFileStatus::StatusSyncing);
        QCOMPARE(fixture.tag("cache.tmp"), SyncFileStatus::StatusExcluded);

        // A run that ends before propagation keeps them.
        emit fixture.engine.finished(false);
        QCOMPARE(fixture.tag("seen.txt"), SyncFileStatus::StatusSyncing);

        // "item.txt" is part of this run and "seen.txt" is not. Both must stop reading as syncing,
        // the one through its item and the other because nothing is to be done for it.
        SyncFileItemVector items { makeItem("item.txt", TREELAY_INSTRUCTION_NONE) };
        emit fixture.engine.aboutToPropagate(items);
        const QList<Announcement> announced = fixture.takeAnnounced();
        QCOMPARE(TrackerFixture::lastWord(announced, "seen.txt"), QStringLiteral("OK"));
        QCOMPARE(TrackerFixture::lastWord(announced, "item.txt"), QStringLiteral("OK"));
        // The path was touched and is also an item of the run, which gives two reasons to announce
        // it. It must still be announced only once.
        QCOMPARE(announced.count({ "item.txt", "OK" }), 1);
        QCOMPARE(fixture.tag("seen.txt"), SyncFileStatus::StatusUpToDate);
    }

    void touchedPathIsAnnouncedAsGiven()
    {
        TrackerFixture fixture;
        // The double slash and the space would not survive a clean-up of the path, so the
        // comparison shows that the text goes out exactly as it came in. The spy is read directly,
        // because takeAnnounced() would cut the folder off.
        const QString odd = fixture.absolute("dir//odd name.txt");
        fixture.tracker.slotPathTouched(odd);
        QCOMPARE(fixture.spy.size(), 1);
        QCOMPARE(fixture.spy.at(0).at(0).toString(), odd);
        QCOMPARE(fixture.spy.at(0).at(1).value<SyncFileStatus>().tag(), SyncFileStatus::StatusSyncing);
    }

    // A path outside the folder must not be cut into a path of the folder.
    void touchedPathOutsideFolderIsIgnored()
    {
        TrackerFixture fixture;
        fixture.addToJournal({ "a.txt" });
        QString foreignRoot = fixture.engine.localPath();
        // Changes the last character before the final slash, as from "/t/ab/" to "/t/ax/". The
        // foreign folder then has the same length, so cutting by length alone would yield "a.txt",
        // a path that the journal knows.
        foreignRoot[foreignRoot.size() - 2] = foreignRoot.at(foreignRoot.size() - 2) == QLatin1Char('x') ? QLatin1Char('y') : QLatin1Char('x');

        // The tracker reports the wrong path through its assert message. QtTest fails the test if
        // that message does not come.
        QTest::ignoreMessage(QtCriticalMsg, QRegularExpression(QStringLiteral("ASSERT: \"fileName.startsWith\\(folderPath\\)\"")));
        fixture.tracker.slotPathTouched(foreignRoot + QStringLiteral("a.txt"));
        QCOMPARE(fixture.spy.size(), 0);
        QCOMPARE(fixture.tag("a.txt"), SyncFileStatus::StatusUpToDate);
    }

    // Touched paths and busy counts tell upper from lower case on every platform, unlike the
    // problem lookup, which follows the file system.
    void touchedPathsAndCountsCompareExactly()
    {
        TrackerFixture fixture;
        fixture.addToJournal({ "Doc.txt", "doc.txt", "Dir", "dir" });
        fixture.tracker.slotPathTouched(fixture.absolute("Doc.txt"));
        QCOMPARE(fixture.tag("Doc.txt"), SyncFileStatus::StatusSyncing);
        QCOMPARE(fixture.tag("doc.txt"), SyncFileStatus::StatusUpToDate);

        // The count is raised for "Dir", the parent of the new file, and must not carry over to
        // "dir".
        SyncFileItemVector items { newFile("Dir/f") };
        emit fixture.engine.aboutToPropagate(items);
        QCOMPARE(fixture.tag("Dir"), SyncFileStatus::StatusSyncing);
        QCOMPARE(fixture.tag("dir"), SyncFileStatus::StatusUpToDate);
    }

    // Problems outlive a run that never reached propagation, except those settled during discovery.
    void problemsOutliveRunEndingBeforePropagation()
    {
        TrackerFixture fixture;
        // "p/one" gets no row, so its error further down can only come from the problems the
        // tracker remembers.
        fixture.addToJournal({ "p", "q", "q/two" });
        fixture.runWithErrors({ "p/one", "q/two" });
        fixture.takeAnnounced();

        // Completes before any aboutToPropagate, as happens when an item is settled during
        // discovery. This success must remove the old error of "q/two".
        auto update = completed(makeItem("q/two", TREELAY_INSTRUCTION_UPDATE_METADATA));
        emit fixture.engine.itemCompleted(update);
        // The run ends without having reached propagation, so the list of problems is not replaced
        // and "p/one" keeps its error.
        emit fixture.engine.finished(false);

        QCOMPARE(fixture.tag("p"), SyncFileStatus::StatusWarning);
        QCOMPARE(fixture.tag("p/one"), SyncFileStatus::StatusError);
        QCOMPARE(fixture.tag("q/two"), SyncFileStatus::StatusUpToDate);
        QCOMPARE(fixture.tag("q"), SyncFileStatus::StatusUpToDate);
        // The file manager must hear that q lost its warning.
        QCOMPARE(TrackerFixture::lastWord(fixture.takeAnnounced(), "q"), QStringLiteral("OK"));
    }

    // In both rows the error at "d/e/bad" is gone in the next run. What differs is what takes its
    // place: nothing at all, or an exclusion, which does not warn the directories above.
    void vanishedProblemsAreAnnouncedAgain_data()
    {
        QTest::addColumn<SyncFileItemVector>("nextRun");
        QTest::addColumn<QString>("word");

        // The file has no journal row, so once its error is dropped the tracker no longer knows
        // it.
        QTest::newRow("file removed from disk") << SyncFileItemVector {} << "NOP";
        QTest::newRow("error turned into exclusion") << SyncFileItemVector { makeItem("d/e/bad", TREELAY_INSTRUCTION_IGNORE) } << "IGNORE";
    }

    void vanishedProblemsAreAnnouncedAgain()
    {
        QFETCH(SyncFileItemVector, nextRun);
        QFETCH(QString, word);

        TrackerFixture fixture;
        fixture.addToJournal({ "d", "d/e" });
        fixture.runWithErrors({ "d/e/bad" });
        QCOMPARE(fixture.tag("d"), SyncFileStatus::StatusWarning);
        fixture.takeAnnounced();

        // The new list of items replaces the old problems, and the changes must be announced at
        // this point already; the test does not finish the run.
        emit fixture.engine.aboutToPropagate(nextRun);
        const QList<Announcement> announced = fixture.takeAnnounced();
        QCOMPARE(TrackerFixture::lastWord(announced, "d/e/bad"), word);
        // The directories and the root had a warning only because of the lost error. A listener
        // that showed it would keep showing it unless each of them is announced again.
        for (const char *parent : { "", "d", "d/e" })
            QCOMPARE(TrackerFixture::lastWord(announced, parent), QStringLiteral("OK"));
    }
};

QTEST_GUILESS_MAIN(TestSyncFileStatusTracker)
#include "testsyncfilestatustracker.moc"
