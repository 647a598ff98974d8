// The folder watcher on real inotify in temporary directories. Each case ends
// with a barrier file: inotify keeps the order of events, so once the barrier
// is reported every earlier change has been reported too.

#include "folders/folderwatcher.h"

#include <QDir>
#include <QFile>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

#include <fcntl.h>
#include <sys/resource.h>
#include <unistd.h>

using namespace FHC;

namespace {

/// Exposes the batch entry so that the repeat filter can be fed directly.
class BatchWatcher : public FolderWatcher
{
public:
    using FolderWatcher::changeDetected;
};

// The data is on disk and the file closed when this returns, because the destructor of f flushes
// and closes it. A failed open marks the test as failed but leaves only this helper, so the caller
// runs on.
void writeFile(const QString &path, const QByteArray &content = "x")
{
    QFile f(path);
    QVERIFY2(f.open(QIODevice::WriteOnly | QIODevice::Truncate), qPrintable(path));
    f.write(content);
}

bool makeTree(const QString &base, const QStringList &dirs)
{
    for (const QString &dir : dirs) {
        if (!QDir().mkpath(base + QLatin1Char('/') + dir))
            return false;
    }
    return true;
}

// Gives an empty string when the entry cannot be read. toInt() then clears its ok flag, which is
// how the overflow case decides to skip itself.
QString procValue(const char *name)
{
    QFile f(QStringLiteral("/proc/sys/fs/inotify/") + QLatin1String(name));
    return f.open(QIODevice::ReadOnly) ? QString::fromLatin1(f.readAll().trimmed()) : QString();
}

// Turns both sides of a comparison into the same form: duplicates collapse and order stops
// mattering, since one change may be reported several times. Callers can pass a braced list, which
// becomes the set.
QStringList sorted(const QSet<QString> &set)
{
    QStringList list(set.begin(), set.end());
    list.sort();
    return list;
}

enum class Op {
    Create,
    Edit,
    Attributes,
    Delete,
    RenameInside,
    MoveIn,
    MoveOut,
    EditorSave,
    NewTree,
    MoveInTree,
};

} // namespace

// QFETCH and addColumn keep Op in a QVariant, which needs this declaration. It has to stand
// outside the namespace and before the first use as a column.
Q_DECLARE_METATYPE(Op)

class TestFolderWatcher : public QObject
{
    Q_OBJECT

    QScopedPointer<QTemporaryDir> _tmp;
    QString _root; // as the folder hands it: ending with "/"
    // A sibling of the root in the same temporary directory, so it is not watched, and moving
    // between the two is a plain rename on one file system.
    QString _outside;
    QScopedPointer<FolderWatcher> _watcher;
    // Collects pathChanged of _watcher. reportedUntilBarrier() empties it, so each call returns
    // only what came in since the previous one.
    QScopedPointer<QSignalSpy> _spy;
    int _barriers = 0;

    QString local(const QString &rel) const { return _root + rel; }

    /// Every path reported up to a fresh barrier file, relative to the root, without the barrier; sorted.
    QStringList reportedUntilBarrier()
    {
        const QString barrier = QStringLiteral("zz-barrier-%1").arg(++_barriers);
        writeFile(local(barrier));
        QSet<QString> seen;
        // Run repeatedly by qWaitFor, with the event loop turning in between. It drains the spy
        // into seen, which lives outside the lambda, so paths from earlier rounds are kept until
        // the barrier shows up.
        auto collect = [&] {
            while (!_spy->isEmpty())
                seen.insert(_spy->takeFirst().at(0).toString().mid(_root.size()));
            return seen.contains(barrier);
        };
        // On a timeout the result is a marker and not an empty list. Cases that expect no report
        // at all therefore fail too when the watcher has gone silent.
        if (!QTest::qWaitFor(collect, 5000))
            return {QStringLiteral("<barrier not reported>")};
        seen.remove(barrier);
        return sorted(seen);
    }

    // The spy is connected before init(), so nothing emitted during the initial scan is missed.
    // Whatever a case creates before this call belongs to the starting state.
    void startWatcher()
    {
        _watcher.reset(new FolderWatcher(nullptr));
        _spy.reset(new QSignalSpy(_watcher.data(), &FolderWatcher::pathChanged));
        _watcher->init(_root);
    }

private slots:
    // Qt Test runs this before every test function and again for every data row, so each row gets
    // an empty tree, and barrier numbers start again at 1.
    void init()
    {
        _tmp.reset(new QTemporaryDir);
        QVERIFY(_tmp->isValid());
        QVERIFY(QDir(_tmp->path()).mkpath(QStringLiteral("folder")));
        QVERIFY(QDir(_tmp->path()).mkpath(QStringLiteral("outside")));
        _root = _tmp->path() + QStringLiteral("/folder/");
        _outside = _tmp->path() + QStringLiteral("/outside/");
        _barriers = 0;
    }

    void cleanup()
    {
        // The watcher goes before the temporary directory, so it does not see its own tree being
        // deleted. Qt Test calls cleanup() after a failed case as well.
        _spy.reset();
        _watcher.reset();
        _tmp.reset();
    }

    // Expected paths are relative to the root and may stand in any order, as both sides are
    // sorted. A rename lists the old and the new name. For trees only the directories are listed,
    // not the file inside.
    void fileOperations_data()
    {
        QTest::addColumn<Op>("op");
        QTest::addColumn<QStringList>("expected");

        QTest::newRow("create") << Op::Create << QStringList{"new.txt"};
        QTest::newRow("edit") << Op::Edit << QStringList{"f.txt"};
        QTest::newRow("attributes") << Op::Attributes << QStringList{"f.txt"};
        QTest::newRow("delete") << Op::Delete << QStringList{"f.txt"};
        QTest::newRow("rename inside") << Op::RenameInside << QStringList{"f.txt", "sub/g.txt"};
        QTest::newRow("move in") << Op::MoveIn << QStringList{"sub/in.txt"};
        QTest::newRow("move out") << Op::MoveOut << QStringList{"sub/s.txt"};
        QTest::newRow("editor save") << Op::EditorSave << QStringList{"f.txt", ".f.txt.swp"};
        QTest::newRow("new tree") << Op::NewTree << QStringList{"d", "d/x", "d/x/y"};
        QTest::newRow("tree moved in") << Op::MoveInTree << QStringList{"t", "t/x", "t/x/y"};
    }

    void fileOperations()
    {
        QFETCH(Op, op);
        QFETCH(QStringList, expected);

        QVERIFY(makeTree(_root, {"sub"}));
        writeFile(local("f.txt"), "old");
        writeFile(local("sub/s.txt"));
        startWatcher();
        // The root and "sub" make two: directories take a watch, files do not.
        QCOMPARE(_watcher->testLinuxWatchCount(), 2);

        switch (op) {
        case Op::Create:
            writeFile(local("new.txt"));
            break;
        // The braces limit the life of f. Leaving them closes the file and writes out its buffer
        // before the barrier is created; otherwise the edit could come after it.
        case Op::Edit: {
            QFile f(local("f.txt"));
            QVERIFY(f.open(QIODevice::Append));
            f.write("more");
            break;
        }
        case Op::Attributes:
            QVERIFY(QFile::setPermissions(local("f.txt"), QFile::ReadOwner));
            break;
        case Op::Delete:
            QVERIFY(QFile::remove(local("f.txt")));
            break;
        case Op::RenameInside:
            QVERIFY(QFile::rename(local("f.txt"), local("sub/g.txt")));
            break;
        case Op::MoveIn:
            // Written outside the watched tree first, so that the move is the only thing the
            // watcher can notice.
            writeFile(_outside + "in.txt");
            QVERIFY(QFile::rename(_outside + "in.txt", local("sub/in.txt")));
            break;
        case Op::MoveOut:
            QVERIFY(QFile::rename(local("sub/s.txt"), _outside + "s.txt"));
            break;
        case Op::EditorSave:
            writeFile(local(".f.txt.swp"), "new");
            // QFile::rename refuses to replace an existing file, while the POSIX call swaps it in
            // as one step. The old "f.txt" must still be there for this to be a real replacement.
            QVERIFY(::rename(QFile::encodeName(local(".f.txt.swp")).constData(), QFile::encodeName(local("f.txt")).constData()) == 0);
            break;
        case Op::NewTree:
            QVERIFY(makeTree(_root, {"d/x/y"}));
            writeFile(local("d/x/y/file.txt"));
            break;
        case Op::MoveInTree:
            QVERIFY(makeTree(_outside, {"t/x/y"}));
            writeFile(_outside + "t/x/y/file.txt");
            QVERIFY(QFile::rename(_outside + "t", local("t")));
            break;
        }

        const QStringList want = sorted(QSet<QString>(expected.begin(), expected.end()));
        if (op == Op::NewTree) {
            // The file may come before or after its directory's watch.
            QStringList got = reportedUntilBarrier();
            got.removeAll("d/x/y/file.txt");
            QCOMPARE(got, want);
        } else {
            QCOMPARE(reportedUntilBarrier(), want);
        }
    }

    void pathsStayAsStored_data()
    {
        QTest::addColumn<QString>("rootName");
        QTest::addColumn<QString>("fileName");
        QTest::newRow("colon in the root") << "a:b" << "file.txt";
        // Byte escapes keep the form of the letters independent of how the source is saved. A hex
        // escape runs on as long as hex digits follow, so a letter from a to f right after one
        // would become part of it.
        QTest::newRow("decomposed name") << QString::fromUtf8("Caf\x65\xcc\x81") << QString::fromUtf8("\x65\xcc\x81t\xc3\xa9.txt");
    }

    void pathsStayAsStored()
    {
        QFETCH(QString, rootName);
        QFETCH(QString, fileName);
        QVERIFY(QDir(_tmp->path()).mkpath(rootName));
        // local() and the cutting of reported paths both use _root, so it is changed before the
        // watcher starts. Without the final slash, the relative paths would begin with one.
        _root = _tmp->path() + "/" + rootName + "/";
        startWatcher();
        QCOMPARE(_watcher->testLinuxWatchCount(), 1);
        writeFile(local(fileName));
        // Neither split at ":" nor normalised.
        QCOMPARE(reportedUntilBarrier(), QStringList{fileName});
    }

    void newDirectoriesAreWatchedAtOnce()
    {
        startWatcher();
        QCOMPARE(_watcher->testLinuxWatchCount(), 1);
        QVERIFY(makeTree(_outside, {"t/x/y"}));
        QVERIFY(QFile::rename(_outside + "t", local("t")));
        QVERIFY(makeTree(_root, {"d/e"}));
        QCOMPARE(reportedUntilBarrier(), sorted({"t", "t/x", "t/x/y", "d", "d/e"}));
        // Root, three directories under "t" and two under "d" make six. The directory "d/e" may
        // exist before "d" has a watch, yet it must be found.
        QCOMPARE(_watcher->testLinuxWatchCount(), 6);

        writeFile(local("t/x/y/deep.txt"));
        writeFile(local("d/e/deep.txt"));
        QCOMPARE(reportedUntilBarrier(), sorted({"t/x/y/deep.txt", "d/e/deep.txt"}));
    }

    // An inotify watch belongs to the directory itself and not to its path, so it survives a
    // rename. What has to change is the path the watcher keeps for it and for the directories
    // below.
    void renamedDirectoryKeepsItsWatches()
    {
        QVERIFY(makeTree(_root, {"a/b/c"}));
        startWatcher();
        QCOMPARE(_watcher->testLinuxWatchCount(), 4);

        QVERIFY(QFile::rename(local("a"), local("renamed")));
        QCOMPARE(reportedUntilBarrier(), sorted({"a", "renamed"}));
        QCOMPARE(_watcher->testLinuxWatchCount(), 4);

        // Changes below are reported under the new name, not the old one.
        writeFile(local("renamed/b/c/file.txt"));
        QCOMPARE(reportedUntilBarrier(), sorted({"renamed/b/c/file.txt"}));

        // Renamed again into another directory of the tree.
        QVERIFY(makeTree(_root, {"other"}));
        QCOMPARE(reportedUntilBarrier(), sorted({"other"}));
        QVERIFY(QFile::rename(local("renamed/b"), local("other/b")));
        QCOMPARE(reportedUntilBarrier(), sorted({"renamed/b", "other/b"}));
        writeFile(local("other/b/c/again.txt"));
        QCOMPARE(reportedUntilBarrier(), sorted({"other/b/c/again.txt"}));
        // Root, "renamed", "other", "other/b" and "other/b/c" make five: the move added none and
        // lost none.
        QCOMPARE(_watcher->testLinuxWatchCount(), 5);
    }

    void movedOutDirectoryLosesItsWatches()
    {
        QVERIFY(makeTree(_root, {"a/b"}));
        startWatcher();
        QCOMPARE(_watcher->testLinuxWatchCount(), 3);

        QVERIFY(QFile::rename(local("a"), _outside + "a"));
        QCOMPARE(reportedUntilBarrier(), sorted({"a"}));
        QCOMPARE(_watcher->testLinuxWatchCount(), 1);

        // The kernel would still deliver events for a moved directory as long as its watch exists.
        // A watch left behind would report this write under a path that is gone.
        writeFile(_outside + "a/b/file.txt");
        QVERIFY(reportedUntilBarrier().isEmpty());
    }

    void deletedDirectoryLosesItsWatches()
    {
        QVERIFY(makeTree(_root, {"a/b"}));
        startWatcher();
        QVERIFY(QDir(local("a")).removeRecursively());
        QCOMPARE(reportedUntilBarrier(), sorted({"a", "a/b"}));
        // Polled, because the count may drop only after the barrier has been reported.
        QTRY_COMPARE(_watcher->testLinuxWatchCount(), 1);

        // A new directory of the same name is watched afresh.
        QVERIFY(makeTree(_root, {"a"}));
        writeFile(local("a/new.txt"));
        // Waits until the new "a" has its watch. Only from then on is a write inside it certain to
        // be reported, which the exact comparison of "a/later.txt" relies on.
        QTRY_COMPARE(_watcher->testLinuxWatchCount(), 2);
        QStringList got = reportedUntilBarrier();
        got.removeAll("a/new.txt"); // may precede the watch
        QCOMPARE(got, sorted({"a"}));
        writeFile(local("a/later.txt"));
        QCOMPARE(reportedUntilBarrier(), sorted({"a/later.txt"}));
    }

    void symlinksAreNotFollowed()
    {
        QVERIFY(makeTree(_outside, {"target"}));
        QVERIFY(QFile::link(_outside + "target", local("link")));
        startWatcher();
        // Only the root counts; the link points to a directory but gets no watch.
        QCOMPARE(_watcher->testLinuxWatchCount(), 1);
        writeFile(_outside + "target/file.txt");
        QVERIFY(reportedUntilBarrier().isEmpty());
    }

    void exclusionsAndOwnWrites()
    {
        startWatcher();
        // Both conflict names below match this filter and are still expected in the report, so
        // exclusion must not hide conflict files. Only the ".tmp" file is dropped by it.
        _watcher->setExclusionFilter([](const QString &path) { return path.endsWith(".tmp") || path.contains("conflict"); });
        QStringList asked;
        _watcher->setOwnWriteFilter([&](const QString &path) {
            asked.append(path);
            return path.endsWith("/own.txt");
        });

        writeFile(local("kept.txt"));
        writeFile(local("skipped.tmp"));
        writeFile(local("own.txt"));
        writeFile(local("doc (conflicted copy 2024-01-01 101010).txt"));
        writeFile(local("doc_conflict-20240101-101010.txt"));
        QCOMPARE(reportedUntilBarrier(),
            sorted({"kept.txt", "doc (conflicted copy 2024-01-01 101010).txt", "doc_conflict-20240101-101010.txt"}));
        QVERIFY(asked.contains(local("own.txt")));
        QVERIFY(!_watcher->pathIsIgnored(local("kept.txt")));
        QVERIFY(_watcher->pathIsIgnored(QString()));
    }

    // A batch is compared as a set with the one just before it, not with older ones. In "a b a"
    // the third batch differs from the second and passes, giving three signals. An empty batch
    // emits nothing but replaces the remembered one.
    void repeatFilter_data()
    {
        QTest::addColumn<QList<QStringList>>("batches");
        QTest::addColumn<QStringList>("expected");

        QTest::newRow("same batch twice") << QList<QStringList>{{"/r/a"}, {"/r/a"}} << QStringList{"/r/a"};
        QTest::newRow("same set in another order") << QList<QStringList>{{"/r/a", "/r/b"}, {"/r/b", "/r/a"}} << QStringList{"/r/a", "/r/b"};
        QTest::newRow("a b a") << QList<QStringList>{{"/r/a"}, {"/r/b"}, {"/r/a"}} << QStringList{"/r/a", "/r/b", "/r/a"};
        QTest::newRow("empty batch clears the filter") << QList<QStringList>{{"/r/a"}, {}, {"/r/a"}} << QStringList{"/r/a", "/r/a"};
        QTest::newRow("duplicates within a batch") << QList<QStringList>{{"/r/a", "/r/a"}} << QStringList{"/r/a"};
    }

    void repeatFilter()
    {
        QFETCH(QList<QStringList>, batches);
        QFETCH(QStringList, expected);

        // init() is not called: the batches go straight into the filter, without inotify. They
        // follow each other at once, well within the second after which a repeat would pass.
        BatchWatcher watcher;
        QSignalSpy spy(&watcher, &FolderWatcher::pathChanged);
        for (const QStringList &batch : batches)
            watcher.changeDetected(batch);
        QStringList got;
        for (const auto &args : qAsConst(spy))
            got.append(args.at(0).toString());
        // Within one batch the order is not defined.
        got.sort();
        // Sorted as lists and not through sorted(), which would drop duplicates: here the number
        // of signals per path is what is tested.
        expected.sort();
        QCOMPARE(got, expected);
    }

    void repeatAfterOneSecondPasses()
    {
        BatchWatcher watcher;
        QSignalSpy spy(&watcher, &FolderWatcher::pathChanged);
        watcher.changeDetected(QStringList{"/r/a"});
        QCOMPARE(spy.count(), 1);
        QElapsedTimer t;
        t.start();
        // The same batch is let through again once a second has gone by.
        QTRY_VERIFY_WITH_TIMEOUT((watcher.changeDetected(QStringList{"/r/a"}), spy.count() == 2), 3000);
        // The polling above feeds the same batch on every round. Passing in time shows that
        // refused repeats do not restart the second, and this check that none got through early.
        QVERIFY(t.elapsed() >= 1000);
    }

    void singlePathExpandsDirectories()
    {
        QVERIFY(makeTree(_root, {"d/x"}));
        writeFile(local("d/x/f.txt"));
        BatchWatcher watcher;
        QSignalSpy spy(&watcher, &FolderWatcher::pathChanged);
        // A QString picks the overload for a single path, which walks the directory on disk and
        // reports files as well. The signals arrive during the call, so no waiting is needed.
        watcher.changeDetected(local("d"));
        QSet<QString> got;
        for (const auto &args : qAsConst(spy))
            got.insert(args.at(0).toString().mid(_root.size()));
        QCOMPARE(sorted(got), sorted({"d", "d/x", "d/x/f.txt"}));
    }

    void watchLimitMakesItUnreliable()
    {
        QVERIFY(makeTree(_root, {"a", "b", "c"}));
        _watcher.reset(new FolderWatcher(nullptr));
        _spy.reset(new QSignalSpy(_watcher.data(), &FolderWatcher::pathChanged));
        // Must be connected before init(), as the limit is hit during the initial scan: root, "a",
        // "b" and "c" need four watches and three are allowed.
        QSignalSpy unreliable(_watcher.data(), &FolderWatcher::becameUnreliable);
        _watcher->setWatchLimit(3);
        QVERIFY(_watcher->isReliable());
        _watcher->init(_root);

        QCOMPARE(unreliable.count(), 1);
        QVERIFY(unreliable.at(0).at(0).toString().contains("fs.inotify.max_user_watches"));
        QVERIFY(!_watcher->isReliable());
        QCOMPARE(_watcher->testLinuxWatchCount(), 3);

        // Changes where watches exist are still reported; a second failure is not announced again.
        QVERIFY(makeTree(_root, {"new"}));
        QCOMPARE(reportedUntilBarrier(), sorted({"new"}));
        QCOMPARE(unreliable.count(), 1);
        QCOMPARE(_watcher->testLinuxWatchCount(), 3);
    }

    void watchLimitOnDirectoryCreatedLater()
    {
        startWatcher();
        QSignalSpy unreliable(_watcher.data(), &FolderWatcher::becameUnreliable);
        // Set after init(), so it only affects later directories. The root holds one watch, "a"
        // takes the second and "a/b" finds none left.
        _watcher->setWatchLimit(2);
        QVERIFY(makeTree(_root, {"a/b"}));
        QVERIFY(unreliable.wait(5000));
        QVERIFY(!_watcher->isReliable());
        QCOMPARE(_watcher->testLinuxWatchCount(), 2);
    }

    void instanceLimitMakesItUnreliable()
    {
        // Out of descriptors, inotify_init1 fails as it does at the per-user instance limit.
        rlimit saved;
        QVERIFY(::getrlimit(RLIMIT_NOFILE, &saved) == 0);
        rlimit low = saved;
        // Only the soft limit is lowered, which keeps the loop below short and lets the saved
        // value be restored without privileges.
        low.rlim_cur = 64;
        QVERIFY(::setrlimit(RLIMIT_NOFILE, &low) == 0);
        QList<int> fds;
        for (int fd; (fd = ::open("/dev/null", O_RDONLY | O_CLOEXEC)) >= 0;)
            fds.append(fd);

        FolderWatcher watcher(nullptr);
        QSignalSpy unreliable(&watcher, &FolderWatcher::becameUnreliable);
        watcher.init(_root);

        // Descriptors and limit are restored before the checks. A failing check returns at once
        // and would leave the process without descriptors for the cases that follow.
        for (int fd : qAsConst(fds))
            ::close(fd);
        QVERIFY(::setrlimit(RLIMIT_NOFILE, &saved) == 0);

        QCOMPARE(unreliable.count(), 1);
        QVERIFY(unreliable.at(0).at(0).toString().contains("fs.inotify.max_user_instances"));
        QVERIFY(!watcher.isReliable());
        QCOMPARE(watcher.testLinuxWatchCount(), 0);
    }

    void queueOverflowReportsLostChanges()
    {
        bool ok = false;
        const int maxQueued = procValue("max_queued_events").toInt(&ok);
        if (!ok || maxQueued > 200000)
            QSKIP("the inotify queue limit is unknown or too large to overflow quickly");

        startWatcher();
        QSignalSpy lost(_watcher.data(), &FolderWatcher::lostChanges);
        // Without returning to the event loop: creating and closing a file makes two events.
        const QByteArray base = QFile::encodeName(_root);
        // Two events per file exceed the limit by about 200. With a limit of 16384 this makes 8292
        // files and 16584 events.
        for (int i = 0; i < maxQueued / 2 + 100; ++i) {
            const QByteArray name = base + "f" + QByteArray::number(i);
            const int fd = ::open(name.constData(), O_CREAT | O_WRONLY | O_CLOEXEC, 0600);
            QVERIFY(fd >= 0);
            ::close(fd);
        }
        // Its creation is lost in the overflow; the rescan has to find it.
        QVERIFY(makeTree(_root, {"late"}));

        QVERIFY(lost.wait(10000));
        // Root and "late". The count is polled because the rescan may still be running when the
        // signal arrives.
        QTRY_COMPARE(_watcher->testLinuxWatchCount(), 2);
        // Drops the flood of reports so far. More may still trickle in, hence contains() below and
        // not an exact comparison.
        _spy->clear();
        writeFile(local("late/after.txt"));
        QVERIFY(reportedUntilBarrier().contains("late/after.txt"));
    }
};

// Provides main() with a QCoreApplication: the event loop is needed for the waits, a display is
// not.
QTEST_GUILESS_MAIN(TestFolderWatcher)
#include "testfolderwatcher.moc"
