/*
 * Starts the remove, mkdir and rename jobs in a prepared folder and checks the refusals they
 * share: after an abort request, and where a name clashes by case. The data rows name a job by a
 * string, which itemFor() turns into a sync item and makeJob() into the job that takes it. The
 * abort test calls start() on the job directly, whereas the clash and case-only tests hand their
 * item to folder.run(). Files are written first and then made known, so the journal has a past to
 * compare with.
 */
#include "common/utility.h"
#include "fixtures/localpropagationfixture.h"
#include "propagation/localfileid.h"
#include "propagation/propagatelocalmkdir.h"
#include "propagation/propagatelocalremove.h"
#include "propagation/propagatelocalrename.h"

#include <QtTest>

using namespace FHC;
using namespace LocalPropagation;

namespace {

// The three jobs on a prepared folder: "a.txt" (known), "link.txt" pointing to "Link.txt".
SyncFileItemPtr itemFor(const QString &job, const QString &path)
{
    if (job == "remove")
        return makeItem(path, ItemTypeFile, TREELAY_INSTRUCTION_REMOVE);
    if (job == "mkdir")
        return makeItem(path, ItemTypeDirectory, TREELAY_INSTRUCTION_NEW);
    // Any other string ends up here as a rename, with path as the target and a.txt as the source.
    return makeRename("a.txt", path);
}

PropagateItemJob *makeJob(const QString &job, FarhavenPropagator *p, const SyncFileItemPtr &item)
{
    if (job == "remove")
        return new PropagateLocalRemove(p, item);
    if (job == "mkdir")
        return new PropagateLocalMkdir(p, item);
    return new PropagateLocalRename(p, item);
}

} // namespace

class TestPropagateLocalJobs : public QObject
{
    Q_OBJECT

private slots:
    void abortRequested_data()
    {
        QTest::addColumn<QString>("job");
        QTest::newRow("remove") << "remove";
        QTest::newRow("mkdir") << "mkdir";
        QTest::newRow("rename") << "rename";
    }

    // A job started after an abort was asked for leaves everything as it was and does not report.
    void abortRequested()
    {
        QFETCH(QString, job);
        LocalFolder folder;
        QVERIFY(folder.write("a.txt"));
        folder.know("a.txt");
        auto p = folder.makePropagator();
        // This has to precede start(), or the job would begin as in a normal run.
        p->_abortStarted = true;
        // Removing needs an entry that exists. The other two get "new", which is neither on disk
        // nor in the journal, so a trace of it afterwards would betray a job that acted.
        const auto item = itemFor(job, job == "remove" ? "a.txt" : "new");
        folder.discover(item);
        QSignalSpy completed(p.get(), &FarhavenPropagator::itemCompleted);

        PropagateItemJob *itemJob = makeJob(job, p.get(), item);
        itemJob->start();

        QCOMPARE(completed.count(), 0);
        QCOMPARE(item->_status, SyncFileItem::NoStatus);
        QVERIFY(folder.exists("a.txt"));
        QVERIFY(folder.knows("a.txt"));
        QVERIFY(!folder.exists("new"));
        QVERIFY(!folder.knows("new"));
    }

    void nameClash_data()
    {
        QTest::addColumn<QString>("job");
        QTest::addColumn<QString>("error");

        QTest::newRow("remove") << "remove" << "Could not remove %1 because of a local file name clash";
        QTest::newRow("mkdir") << "mkdir" << "Attention, possible case sensitivity clash with %1";
        QTest::newRow("rename") << "rename" << "File a.txt cannot be renamed to link.txt because of a local file name clash";
    }

    // On a case-preserving file system "link.txt" would name the file "Link.txt";
    // a link stands in for that here, so the disk need not ignore case.
    void nameClash()
    {
        // Where names are compared with case, "link.txt" and "Link.txt" are simply two entries and
        // no clash can arise.
        if (!Utility::fsCasePreserving())
            QSKIP("names are compared with case in this process");
        QFETCH(QString, job);
        QFETCH(QString, error);

        LocalFolder folder;
        QVERIFY(folder.write("a.txt", "a"));
        folder.know("a.txt");
        QVERIFY(folder.write("Link.txt", "other"));
        QVERIFY(QFile::link(folder.path("Link.txt"), folder.path("link.txt")));
        const auto item = itemFor(job, "link.txt");
        folder.discover(item);

        QVERIFY(folder.run({ item }));

        QCOMPARE(item->_status, SyncFileItem::NormalError);
        // The remove and mkdir texts get the full path for %1. The rename text has no %1, so
        // replace() leaves it and its relative names unchanged.
        QCOMPARE(item->_errorString, QString(error).replace("%1", folder.path("link.txt")));
        QCOMPARE(folder.read("a.txt"), QByteArray("a"));
        QCOMPARE(folder.read("Link.txt"), QByteArray("other"));
        QVERIFY(QFileInfo(folder.path("link.txt")).isSymLink());
        QVERIFY(folder.knows("a.txt"));
    }

    // A move that only changes case is not a clash with itself.
    void caseOnlyRename()
    {
        LocalFolder folder;
        QVERIFY(folder.write("a.txt", "a"));
        folder.know("a.txt");
        auto item = makeRename("a.txt", "A.txt");

        QVERIFY(folder.run({ item }));

        QCOMPARE(item->_status, SyncFileItem::Success);
        QCOMPARE(folder.read("A.txt"), QByteArray("a"));
        QVERIFY(folder.knows("A.txt"));
        // No check that a.txt is gone from disk: where case is ignored, the old spelling still
        // finds the file. The journal does tell them apart.
        QVERIFY(!folder.knows("a.txt"));
    }

    void localFileIdIsTheFirstEightBytes()
    {
        // The cut comes after eight bytes, and a shorter id such as "123" is returned whole,
        // without padding.
        QCOMPARE(localFileIdFromFullId("00000123ocabcdef"), QByteArray("00000123"));
        QCOMPARE(localFileIdFromFullId("123"), QByteArray("123"));
    }
};

QTEST_GUILESS_MAIN(TestPropagateLocalJobs)
#include "testpropagatelocaljobs.moc"
