// The propagator's services for jobs: settling an item's record, the case
// clash test, moved-directory paths and the bulk-upload blacklist.
// localFileNameClash also runs as PropagatorMetadataCasePreserving, a child
// process with FARHAVEN_TEST_CASE_PRESERVING=1 (read once per process).

#include "common/utility.h"
#include "fixtures/propagationfixture.h"

#include <QtTest>

using namespace FHC;
using namespace PropagationTest;

namespace {

// Both conditions count: the journal call must succeed and the record it filled in must be valid.
bool hasRecord(SyncJournalDb *journal, const QString &path)
{
    SyncJournalFileRecord record;
    return journal->getFileRecord(path, &record) && record.isValid();
}

// What a case-insensitive, normalising file system answers: the stored
// spelling of the entry whose name matches each component without regard to
// case or Unicode composition.
QString caseInsensitiveLookup(const QString &root, const QString &fullPath)
{
    // A path outside the root has no entry here; the empty string stands for "not found"
    // throughout.
    if (!fullPath.startsWith(root))
        return QString();
    // Grows one component at a time using the spellings on disk. With README.txt stored, a request
    // for Readme.txt ends at README.txt.
    QString found = root;
    for (const auto &component : fullPath.mid(root.size()).split(QLatin1Char('/'))) {
        const QStringList entries = QDir(found).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot);
        const auto match = std::find_if(entries.cbegin(), entries.cend(),
            [&component](const QString &entry) {
                // Form C joins "e" and U+0301 into U+00E9 before the comparison, so both ways of
                // writing the accent match; case is ignored in the same step.
                return entry.normalized(QString::NormalizationForm_C).compare(component.normalized(QString::NormalizationForm_C), Qt::CaseInsensitive) == 0;
            });
        if (match == entries.cend())
            return QString();
        found = QDir(found).filePath(*match);
    }
    // Links are resolved too, so callers must compare the result with a canonical root.
    return QFileInfo(found).canonicalFilePath();
}

// Opening for writing creates the file, or empties one that exists. Parent directories are made on
// the way.
bool touch(const QString &path)
{
    QDir().mkpath(QFileInfo(path).path());
    QFile file(path);
    return file.open(QIODevice::WriteOnly);
}

} // namespace

// The tests call the propagator's services directly, mostly without starting a run, and read the
// effects from the fixture's journal, fake vfs and blacklist.
class TestPropagatorMetadata : public QObject
{
    Q_OBJECT

private slots:
    void staticUpdateMetadata_data()
    {
        // The enum travels as a plain int, which needs no metatype registration; the test casts it
        // back.
        QTest::addColumn<int>("vfsAnswer");
        QTest::addColumn<QString>("vfsError");
        QTest::addColumn<int>("expected"); // -1: an error text
        QTest::addColumn<bool>("expectRecord");
        QTest::newRow("ok") << int(Vfs::ConvertToPlaceholderResult::Ok) << "" << int(Vfs::ConvertToPlaceholderResult::Ok) << true;
        QTest::newRow("locked writes no record") << int(Vfs::ConvertToPlaceholderResult::Locked) << "" << int(Vfs::ConvertToPlaceholderResult::Locked) << false;
        QTest::newRow("vfs error writes no record") << int(Vfs::ConvertToPlaceholderResult::Ok) << "no placeholder" << -1 << false;
    }

    void staticUpdateMetadata()
    {
        QFETCH(int, vfsAnswer);
        QFETCH(QString, vfsError);
        QFETCH(int, expected);
        QFETCH(bool, expectRecord);
        PropagationFixture fixture;
        fixture.vfs->convertAnswer = Vfs::ConvertToPlaceholderResult(vfsAnswer);
        fixture.vfs->convertError = vfsError;
        // Only the destination exists on disk, as after a finished rename. The record must
        // describe this file, inode included.
        QVERIFY(touch(fixture.localRoot() + QStringLiteral("d/new.txt")));
        SyncFileItem item = *makeItem(QStringLiteral("d/old.txt RENAME -> d/new.txt"));
        item._etag = "etag";

        const auto result = FarhavenPropagator::staticUpdateMetadata(item, fixture.localRoot(), fixture.vfs.data(), fixture.journal.get());
        // The conversion is asked for exactly once, with the absolute path of the destination,
        // also in the rows where it then fails or reports a lock.
        QCOMPARE(fixture.vfs->converted, QStringList { fixture.localRoot() + QStringLiteral("d/new.txt") });
        if (expected < 0) {
            QVERIFY(!result);
            QCOMPARE(result.error(), vfsError);
        } else {
            QVERIFY(result);
            QCOMPARE(int(*result), expected);
        }
        QCOMPARE(hasRecord(fixture.journal.get(), QStringLiteral("d/new.txt")), expectRecord);
        // Holds in every row: a rename's old name never gets a record from this call.
        QVERIFY(!hasRecord(fixture.journal.get(), QStringLiteral("d/old.txt")));
        if (expectRecord) {
            SyncJournalFileRecord record;
            QVERIFY(fixture.journal->getFileRecord(QStringLiteral("d/new.txt"), &record));
            QCOMPARE(record._etag, QByteArray("etag"));
            QVERIFY(record._inode != 0); // read from disk
        }
    }

    // Unlike the static form, the member function takes only the item. That the fixture's vfs saw
    // the full path and the fixture's journal got the record shows where the rest comes from.
    void updateMetadataUsesTheRunsVfsAndRoot()
    {
        PropagationFixture fixture;
        auto *propagator = fixture.makePropagator();
        QVERIFY(touch(fixture.localRoot() + QStringLiteral("f")));
        const auto result = propagator->updateMetadata(*makeItem(QStringLiteral("f NEW")));
        QVERIFY(result);
        QCOMPARE(fixture.vfs->converted, QStringList { fixture.localRoot() + QStringLiteral("f") });
        QVERIFY(hasRecord(fixture.journal.get(), QStringLiteral("f")));
    }

    // A clash means that the name on disk differs in case, in the file name or in a directory
    // above it. A difference in Unicode composition alone is none.
    void localFileNameClash_data()
    {
        QTest::addColumn<QStringList>("onDisk");
        QTest::addColumn<QString>("relFile");
        QTest::addColumn<bool>("clashWhenCasePreserving");
        QTest::newRow("other spelling exists") << QStringList { "README.txt" } << "Readme.txt" << true;
        QTest::newRow("same spelling exists") << QStringList { "Readme.txt" } << "Readme.txt" << false;
        QTest::newRow("nothing exists") << QStringList {} << "Readme.txt" << false;
        QTest::newRow("directory spelt otherwise") << QStringList { "Docs/a.txt" } << "docs/a.txt" << true;
        QTest::newRow("composed and decomposed accents")
            << QStringList { QStringLiteral("caf\u0065\u0301.txt") } << QStringLiteral("caf\u00e9.txt") << false;
        QTest::newRow("empty name") << QStringList {} << "" << false;
    }

    void localFileNameClash()
    {
        QFETCH(QStringList, onDisk);
        QFETCH(QString, relFile);
        QFETCH(bool, clashWhenCasePreserving);
        PropagationFixture fixture;
        auto *propagator = fixture.makePropagator();
        for (const auto &path : onDisk)
            QVERIFY(touch(fixture.localRoot() + path));
        // The temporary directory may itself be reached through a link, so the root is made
        // canonical to fit what caseInsensitiveLookup returns.
        const QString root = QFileInfo(fixture.localRoot()).canonicalFilePath() + QLatin1Char('/');
        propagator->onDiskSpelling = [root, &fixture](const QString &fullPath) {
            // The lookup sees the root as the propagator spells it.
            QString canonicalRootPath = fullPath;
            // Swaps just the leading root part. Both spellings end in a slash, so the relative
            // rest stays intact.
            canonicalRootPath.replace(0, fixture.localRoot().size(), root);
            QString found = caseInsensitiveLookup(root, canonicalRootPath);
            if (found.isEmpty() && QFileInfo::exists(fullPath))
                found = QFileInfo(fullPath).canonicalFilePath(); // an exact match the fold did not need
            return found;
        };
        // Where the file system is not case preserving, every row expects false; the clash column
        // matters only in a process where fsCasePreserving is true.
        QCOMPARE(propagator->localFileNameClash(relFile), Utility::fsCasePreserving() && clashWhenCasePreserving);
    }

    // The root reached through a link: the canonical name differs in the root's part only.
    void localFileNameClashThroughLinkedRoot()
    {
        PropagationFixture fixture;
        QVERIFY(touch(fixture.localRoot() + QStringLiteral("Readme.txt")));
        const QString link = fixture.tmp.filePath(QStringLiteral("link"));
        QVERIFY(QFile::link(fixture.tmp.filePath(QStringLiteral("root")), link));
        // Declared before the propagator, which works on the caller's set, so the set outlives it.
        QSet<QString> blackList;
        // Built by hand because the local root must be the link, not the directory behind it. The
        // file keeps its spelling, so a clash reported here could only come from comparing the
        // root's part.
        FakeJobPropagator propagator(fixture.account, link, QStringLiteral("/"), fixture.journal.get(), blackList);
        QVERIFY(!propagator.localFileNameClash(QStringLiteral("Readme.txt")));
    }

    void adjustRenamedPath_data()
    {
        QTest::addColumn<QString>("path");
        QTest::addColumn<QString>("expected");
        // The entry for "a" alone would give b/x/f. The deeper entry a/x -> c wins and gives c/f.
        QTest::newRow("deepest moved ancestor wins") << "a/x/f" << "c/f";
        QTest::newRow("moved parent") << "a/f" << "b/f";
        // Only directories above the path count, not an entry for the path itself. By the same
        // rule "a/x" becomes "b/x" through "a" and not "c".
        QTest::newRow("the moved directory itself stays") << "a" << "a";
        QTest::newRow("a moved directory below a moved one") << "a/x" << "b/x";
        QTest::newRow("deep below") << "a/x/y/z" << "c/y/z";
        QTest::newRow("unrelated") << "z/f" << "z/f";
        // Ancestors end at a slash, so "a" does not match "ab".
        QTest::newRow("prefix that is no ancestor") << "ab/f" << "ab/f";
        QTest::newRow("empty") << "" << "";
    }

    void adjustRenamedPath()
    {
        QFETCH(QString, path);
        QFETCH(QString, expected);
        PropagationFixture fixture;
        auto *propagator = fixture.makePropagator();
        propagator->_renamedDirs.insert(QStringLiteral("a"), QStringLiteral("b"));
        propagator->_renamedDirs.insert(QStringLiteral("a/x"), QStringLiteral("c"));
        QCOMPARE(propagator->adjustRenamedPath(path), expected);
    }

    // An upload is held back when the server offers bulk upload, the size is below 1000000 bytes
    // and the path is not blacklisted. 999999 waits, 1000000 does not.
    void bulkUploadBlackList_data()
    {
        QTest::addColumn<bool>("bulkCapability");
        QTest::addColumn<qint64>("size");
        QTest::addColumn<bool>("blackListed");
        QTest::addColumn<bool>("expectHeldBack");
        QTest::newRow("small upload waits for the batch") << true << qint64(500) << false << true;
        QTest::newRow("black-listed small upload goes alone and leaves the list") << true << qint64(500) << true << false;
        QTest::newRow("large upload goes alone") << true << qint64(5000000) << true << false;
        QTest::newRow("just below the minimum chunk size waits") << true << qint64(999999) << false << true;
        QTest::newRow("at the minimum chunk size goes alone") << true << qint64(1000000) << false << false;
        QTest::newRow("no bulk capability") << false << qint64(500) << true << false;
    }

    void bulkUploadBlackList()
    {
        QFETCH(bool, bulkCapability);
        QFETCH(qint64, size);
        QFETCH(bool, blackListed);
        QFETCH(bool, expectHeldBack);
        PropagationFixture fixture;
        if (bulkCapability)
            fixture.account->setCapabilities({ { QStringLiteral("dav"), QVariantMap { { QStringLiteral("bulkupload"), QStringLiteral("1.0") } } } });
        auto *propagator = fixture.makePropagator();
        if (blackListed)
            propagator->addToBulkUploadBlackList(QStringLiteral("d/f"));
        // A path no item uses; it must survive realJob, which shows that only the item's own path
        // is taken off.
        propagator->addToBulkUploadBlackList(QStringLiteral("other"));
        QCOMPARE(propagator->isInBulkUploadBlackList(QStringLiteral("d/f")), blackListed);

        const auto item = makeItem(QStringLiteral("d/f NEW up"));
        item->_size = size;
        // A null job means the item was put among the delayed tasks. Otherwise the caller owns the
        // job, hence the unique_ptr.
        std::unique_ptr<PropagateItemJob> job(propagator->realJob(item));
        QCOMPARE(job == nullptr, expectHeldBack);
        QCOMPARE(propagator->delayedTasks().size(), expectHeldBack ? size_t(1) : size_t(0));
        // A job of its own takes the path off the list; the engine's set is the one changed.
        QCOMPARE(propagator->isInBulkUploadBlackList(QStringLiteral("d/f")), blackListed && expectHeldBack);
        // The fixture's set and the propagator's answer must agree, so the propagator changes the
        // set it was given and not a copy.
        QCOMPARE(fixture.bulkUploadBlackList.contains(QStringLiteral("d/f")), propagator->isInBulkUploadBlackList(QStringLiteral("d/f")));
        QVERIFY(propagator->isInBulkUploadBlackList(QStringLiteral("other")));
        propagator->removeFromBulkUploadBlackList(QStringLiteral("other"));
        QVERIFY(!fixture.bulkUploadBlackList.contains(QStringLiteral("other")));
    }

    void typeChangeIsNeverHeldBack()
    {
        PropagationFixture fixture;
        fixture.account->setCapabilities({ { QStringLiteral("dav"), QVariantMap { { QStringLiteral("bulkupload"), QStringLiteral("1.0") } } } });
        auto *propagator = fixture.makePropagator();
        const auto item = makeItem(QStringLiteral("f TYPE_CHANGE up"));
        // With the bulk capability on, a new file this small would wait for the batch; the type
        // change alone makes realJob return a job at once.
        item->_size = 10;
        std::unique_ptr<PropagateItemJob> job(propagator->realJob(item));
        QVERIFY(job);
        QVERIFY(propagator->delayedTasks().empty());
    }
};

QTEST_GUILESS_MAIN(TestPropagatorMetadata)
#include "testpropagatormetadata.moc"
