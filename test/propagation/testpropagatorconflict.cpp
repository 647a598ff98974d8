// createConflict: the conflict copy's name, the record it leaves, the upload
// it queues, and that it never replaces an existing file.

#include "config/filesystem.h"
#include "fixtures/propagationfixture.h"
#include "fixtures/testfiles.h"
#include "propagation/propagatorcompositejob.h"

#include <QtTest>

#include <ctime>

using namespace FHC;
using namespace PropagationTest;

namespace {

// 2022-03-02 14:03:07 in the pinned time zone (UTC).
const qint64 conflictTime = 1646229787;

// Creates missing parent directories, writes the content and sets the modification time last. The
// result of mkpath is not checked here; a directory that could not be made shows as a failed open.
// A short write also returns false, so callers wrap the call in QVERIFY.
bool writeFile(const QString &path, const QByteArray &content, qint64 mtime)
{
    QDir().mkpath(QFileInfo(path).path());
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly) || file.write(content) != content.size())
        return false;
    // Closing flushes the buffered bytes. If that happened after setModTime, the late write would
    // move the time to now, and the conflict names, which carry this time, would no longer match.
    file.close();
    return FileSystem::setModTime(path, mtime);
}

void allowConflictUploads(PropagationFixture &fixture, bool allowed)
{
    // Sets a capability map holding this one key. The tests call it before makePropagator.
    fixture.account->setCapabilities({ { QStringLiteral("uploadConflictFiles"), allowed } });
}

} // namespace

// Each test builds its own fixture, so journal, account and local root start fresh. What they
// share is the time zone pinned in initTestCase, which Qt Test runs before the other slots, and
// conflictTime, from which the expected names follow.
class TestPropagatorConflict : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase()
    {
        // Conflict names carry local time: pin the zone before any conversion.
        qputenv("TZ", "UTC");
        // Makes the C library read TZ again, in case it has already loaded a zone.
        tzset();
        // Proves the pin took effect. If this fails, Qt Test runs none of the test functions,
        // instead of failing each one on a shifted hour.
        QCOMPARE(QDateTime::fromSecsSinceEpoch(conflictTime).toString(QStringLiteral("yyyy-MM-dd hhmmss")), QStringLiteral("2022-03-02 140307"));
    }

    // The tag goes before the last dot of the file name, unless that dot is the name's first
    // character. The user name enters only with the capability and when something is left of it.
    void conflictName_data()
    {
        QTest::addColumn<QString>("path");
        QTest::addColumn<bool>("uploadAllowed");
        QTest::addColumn<QString>("user");
        QTest::addColumn<QString>("expected");
        QTest::newRow("no user without the capability") << "photo.jpg" << false << "Ann" << "photo (conflicted copy 2022-03-02 140307).jpg";
        QTest::newRow("user with the capability") << "photo.jpg" << true << "Ann" << "photo (conflicted copy Ann 2022-03-02 140307).jpg";
        QTest::newRow("in a directory") << "docs/report.txt" << true << "Ann" << "docs/report (conflicted copy Ann 2022-03-02 140307).txt";
        QTest::newRow("no dot") << "Makefile" << false << "" << "Makefile (conflicted copy 2022-03-02 140307)";
        QTest::newRow("leading dot only") << ".profile" << false << "" << ".profile (conflicted copy 2022-03-02 140307)";
        // Only the last path component is searched for a dot; otherwise the tag would land inside
        // "dir.d".
        QTest::newRow("dot in the directory part") << "dir.d/file" << false << "" << "dir.d/file (conflicted copy 2022-03-02 140307)";
        // The first dot does not count but the second does, so the name splits into ".profile" and
        // ".bak".
        QTest::newRow("leading dot and an extension") << ".profile.bak" << false << "" << ".profile (conflicted copy 2022-03-02 140307).bak";
        // Parentheses in the user name turn into underscores, while the path characters of the
        // next row are dropped.
        QTest::newRow("parentheses in the user name") << "a.txt" << true << "A (B)" << "a (conflicted copy A _B_ 2022-03-02 140307).txt";
        QTest::newRow("path characters in the user name") << "a.txt" << true << "x/y:z*" << "a (conflicted copy xyz 2022-03-02 140307).txt";
        // The expected name equals the one without the capability: an empty user must not leave a
        // double space.
        QTest::newRow("empty user with the capability") << "a.txt" << true << "" << "a (conflicted copy 2022-03-02 140307).txt";
    }

    void conflictName()
    {
        QFETCH(QString, path);
        QFETCH(bool, uploadAllowed);
        QFETCH(QString, user);
        QFETCH(QString, expected);
        PropagationFixture fixture;
        allowConflictUploads(fixture, uploadAllowed);
        fixture.account->setDavDisplayName(user);
        auto *propagator = fixture.makePropagator();
        // The date in the expected name is this modification time, not the time at which the test
        // runs.
        QVERIFY(writeFile(fixture.localRoot() + path, "mine", conflictTime));
        QSignalSpy touched(propagator, &FarhavenPropagator::touchedFile);

        QString error;
        // A null composite job is allowed: the copy is made and no upload is queued.
        QVERIFY(propagator->createConflict(makeItem(path + QStringLiteral(" CONFLICT")), nullptr, &error));
        QVERIFY2(error.isEmpty(), qPrintable(error));
        QCOMPARE(readFile(fixture.localRoot() + expected), QByteArray("mine"));
        QVERIFY(!QFileInfo::exists(fixture.localRoot() + path));
        // The move is announced as two touched paths, the old name first and then the new one.
        QCOMPARE(touched.count(), 2);
        QCOMPARE(touched[0].first().toString(), fixture.localRoot() + path);
        QCOMPARE(touched[1].first().toString(), fixture.localRoot() + expected);
        QVERIFY(propagator->_resyncNeeded);
    }

    void conflictRecord_data()
    {
        QTest::addColumn<bool>("baseKnown");
        QTest::newRow("base in the journal") << true;
        QTest::newRow("no record of the base") << false;
    }

    void conflictRecord()
    {
        QFETCH(bool, baseKnown);
        PropagationFixture fixture;
        if (baseKnown) {
            // The base is stored under orig/a.txt, while the file in conflict is d/a.txt. The etag
            // and file id can thus only be found through the item's _originalFile.
            SyncJournalFileRecord base;
            base._path = "orig/a.txt";
            // Differs from the item's 777, so the check of _baseModtime below shows that the value
            // comes from _previousModtime and not from the journal.
            base._modtime = 1;
            base._etag = "base-etag";
            base._fileId = "base-id";
            QVERIFY(fixture.journal->setFileRecord(base));
        }
        auto *propagator = fixture.makePropagator();
        QVERIFY(writeFile(fixture.localRoot() + QStringLiteral("d/a.txt"), "mine", conflictTime));
        const auto item = makeItem(QStringLiteral("d/a.txt CONFLICT"));
        item->_originalFile = QStringLiteral("orig/a.txt");
        item->_previousModtime = 777;
        QString error;
        QVERIFY(propagator->createConflict(item, nullptr, &error));

        const QByteArray name = "d/a (conflicted copy 2022-03-02 140307).txt";
        const ConflictRecord record = fixture.journal->conflictRecord(name);
        QVERIFY(record.isValid());
        QCOMPARE(record._path, name);
        // The base path is the item's present path, although the base's etag and id were looked up
        // under the original one.
        QCOMPARE(record._basePath, QByteArray("d/a.txt"));
        QCOMPARE(record._baseModtime, qint64(777));
        // An unknown base leaves etag and file id empty; the conflict record is still written and
        // valid.
        QCOMPARE(record._baseEtag, baseKnown ? QByteArray("base-etag") : QByteArray());
        QCOMPARE(record._baseFileId, baseKnown ? QByteArray("base-id") : QByteArray());
    }

    // An upload is queued only when the capability is on, a composite job is passed and the item
    // is a file. The last three rows each take away one of these conditions.
    void conflictUpload_data()
    {
        QTest::addColumn<bool>("uploadAllowed");
        QTest::addColumn<bool>("withComposite");
        QTest::addColumn<bool>("directory");
        QTest::addColumn<bool>("expectQueued");
        QTest::newRow("capability and composite") << true << true << false << true;
        QTest::newRow("no composite") << true << false << false << false;
        QTest::newRow("no capability") << false << true << false << false;
        QTest::newRow("a directory is never queued") << true << true << true << false;
    }

    void conflictUpload()
    {
        QFETCH(bool, uploadAllowed);
        QFETCH(bool, withComposite);
        QFETCH(bool, directory);
        QFETCH(bool, expectQueued);
        PropagationFixture fixture;
        allowConflictUploads(fixture, uploadAllowed);
        fixture.account->setDavDisplayName(QStringLiteral("Ann"));
        auto *propagator = fixture.makePropagator();
        if (directory) {
            QVERIFY(QDir(fixture.localRoot()).mkpath(QStringLiteral("x")));
            // A directory's conflict name also takes its date from the modification time, so it is
            // set after the directory exists.
            QVERIFY(FileSystem::setModTime(fixture.localRoot() + QStringLiteral("x"), conflictTime));
        } else {
            QVERIFY(writeFile(fixture.localRoot() + QStringLiteral("x"), "mine", conflictTime));
        }
        const auto item = makeItem(directory ? QStringLiteral("x/ CONFLICT") : QStringLiteral("x CONFLICT"));
        // The file on disk has 4 bytes, _size is 1 and _previousSize is 4242. Three different
        // numbers show which one the queued upload takes.
        item->_previousSize = 4242;
        item->_size = 1;
        PropagatorCompositeJob composite(propagator);
        QSignalSpy newItems(propagator, &FarhavenPropagator::newItem);

        QString error;
        QVERIFY(propagator->createConflict(item, withComposite ? &composite : nullptr, &error));
        const QString name = uploadAllowed ? QStringLiteral("x (conflicted copy Ann 2022-03-02 140307)") : QStringLiteral("x (conflicted copy 2022-03-02 140307)");
        // The copy and its conflict record are expected in every row, whether or not an upload
        // follows.
        QVERIFY(QFileInfo::exists(fixture.localRoot() + name));
        QVERIFY(fixture.journal->conflictRecord(name.toUtf8()).isValid());
        QCOMPARE(newItems.count(), expectQueued ? 1 : 0);
        QCOMPARE(composite._tasksToRun.size(), expectQueued ? 1 : 0);
        if (!expectQueued)
            return;
        const SyncFileItemPtr queued = composite._tasksToRun.first();
        // Compares the shared pointers: the item announced by newItem is the very object queued in
        // the composite job.
        QCOMPARE(newItems.first().first().value<SyncFileItemPtr>(), queued);
        QCOMPARE(queued->_file, name);
        QCOMPARE(queued->_type, ItemTypeFile);
        QCOMPARE(queued->_direction, SyncFileItem::Up);
        QCOMPARE(queued->_instruction, TREELAY_INSTRUCTION_NEW);
        QCOMPARE(queued->_modtime, conflictTime);
        QCOMPARE(queued->_size, qint64(4242));
        QVERIFY(queued->_etag.isEmpty());
        QCOMPARE(queued->_status, SyncFileItem::NoStatus);
    }

    void unreadableModificationTime()
    {
        PropagationFixture fixture;
        auto *propagator = fixture.makePropagator();
        // A modification time of 0 counts as unreadable, so createConflict has no date for the
        // name and refuses.
        QVERIFY(writeFile(fixture.localRoot() + QStringLiteral("old.txt"), "mine", 0));
        QString error;
        QVERIFY(!propagator->createConflict(makeItem(QStringLiteral("old.txt CONFLICT")), nullptr, &error));
        QVERIFY2(error.endsWith(fixture.localRoot() + QStringLiteral("old.txt)")), qPrintable(error));
        QCOMPARE(readFile(fixture.localRoot() + QStringLiteral("old.txt")), QByteArray("mine"));
        // The refusal comes before any change: the original is the only file left, and below no
        // resync is requested.
        QCOMPARE(QDir(fixture.localRoot()).entryList(QDir::Files), QStringList { "old.txt" });
        QVERIFY(!propagator->_resyncNeeded);
    }

    // The second conflict of the same file within one second would take the
    // same name: it takes the next free second instead of replacing the first
    // copy or failing in every run.
    void neverOntoAnExistingName()
    {
        PropagationFixture fixture;
        auto *propagator = fixture.makePropagator();
        const QString file = fixture.localRoot() + QStringLiteral("a.txt");
        const QString copy = fixture.localRoot() + QStringLiteral("a (conflicted copy 2022-03-02 140307).txt");
        const QString nextCopy = fixture.localRoot() + QStringLiteral("a (conflicted copy 2022-03-02 140308).txt");
        QVERIFY(writeFile(file, "first", conflictTime));
        QString error;
        QVERIFY(propagator->createConflict(makeItem(QStringLiteral("a.txt CONFLICT")), nullptr, &error));

        // The same time again, so the first name tried is once more the one ending in 140307,
        // which is taken by now.
        QVERIFY(writeFile(file, "second", conflictTime));
        QVERIFY2(propagator->createConflict(makeItem(QStringLiteral("a.txt CONFLICT")), nullptr, &error), qPrintable(error));
        QCOMPARE(readFile(copy), QByteArray("first"));
        QCOMPARE(readFile(nextCopy), QByteArray("second"));
        QVERIFY(!QFileInfo::exists(file));
        // The record is filed under the name really used, 140308, not under the first one tried.
        const ConflictRecord record = fixture.journal->conflictRecord("a (conflicted copy 2022-03-02 140308).txt");
        QCOMPARE(record._basePath, QByteArray("a.txt"));
    }

    // A name at the length limit gives up its end to the tag; a conflict copy
    // of such a copy, from the same second, must still get a name of its own.
    void conflictCopyOfACutConflictCopy_data()
    {
        QTest::addColumn<bool>("folder");
        QTest::newRow("file") << false;
        QTest::newRow("folder") << true;
    }
    void conflictCopyOfACutConflictCopy()
    {
        QFETCH(bool, folder);
        PropagationFixture fixture;
        auto *propagator = fixture.makePropagator();
        const QString tag = QStringLiteral(" (conflicted copy 2022-03-02 140307)");
        // The tag has 36 characters, so 219 letters precede it and the name is exactly 255 bytes.
        // Cutting 36 characters off its end and adding the same tag would give back this very
        // name.
        const QString name = QString(255 - tag.size(), QLatin1Char('n')) + tag;
        const QString path = fixture.localRoot() + name;
        const QString file = folder ? path + QStringLiteral("/inner") : path;
        QVERIFY(writeFile(file, "mine", conflictTime));
        // Creating the inner file changed the folder's own modification time, so the time is set
        // again on the path that gets renamed.
        QVERIFY(FileSystem::setModTime(path, conflictTime));
        auto item = makeItem(QStringLiteral("x CONFLICT"));
        item->_file = item->_originalFile = name;

        QString error;
        QVERIFY2(propagator->createConflict(item, nullptr, &error), qPrintable(error));
        QVERIFY(!QFileInfo::exists(path));
        const QStringList entries = QDir(fixture.localRoot()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot);
        QCOMPARE(entries.size(), 1);
        // Measured in UTF-8 bytes, not in characters, since that is how the name limit counts. The
        // exact new name is left open; length, tag and content are checked.
        QVERIFY(entries.first().toUtf8().size() <= 255);
        QVERIFY(entries.first().endsWith(QStringLiteral(")")));
        QVERIFY(entries.first().contains(QStringLiteral(" (conflicted copy ")));
        QCOMPARE(readFile(fixture.localRoot() + entries.first() + (folder ? QStringLiteral("/inner") : QString())), QByteArray("mine"));
    }
};

QTEST_GUILESS_MAIN(TestPropagatorConflict)
#include "testpropagatorconflict.moc"
