/*
 * Exercises the FileSystem helpers on real files in temporary directories: comparing contents,
 * setting and reading modification times, noticing changes, reading inodes and removing trees. The
 * removal tests gather what the callback reports, along with the errors, in one record and compare
 * it with the tree they built. The program can also act as its own helper: started with a special
 * option and a path, it does a single removal and prints the record as JSON. The test that needs
 * an unprivileged user starts it that way and turns the output back into a record, so both
 * conversion functions must use the same keys.
 */
#include "config/filesystem.h"
#include "fixtures/testfiles.h"

#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QTemporaryDir>
#include <QtTest>

#include <sys/stat.h>
#include <unistd.h>

using namespace FHC;

namespace {

const char removalHelperOption[] = "--remove-recursively";

// Holds what a single removal returned and reported, so that one done in this process and one done
// in the helper can be checked by the same code.
struct RemovalOutcome
{
    bool result = false;
    // Path and whether it was a directory, in the order of the callbacks.
    // verifyChildrenBeforeParents() depends on that order.
    QList<QPair<QString, bool>> deleted;
    QStringList errors;
};

QJsonObject toJson(const RemovalOutcome &outcome)
{
    // Each entry becomes an array of path and flag inside an outer array. JSON arrays keep their
    // order, which an object keyed by path would lose.
    QJsonArray deleted;
    for (const auto &entry : outcome.deleted)
        deleted.append(QJsonArray { entry.first, entry.second });
    return { { "result", outcome.result }, { "deleted", deleted },
        { "errors", QJsonArray::fromStringList(outcome.errors) } };
}

// Missing keys read as false or as empty lists, so output that isn't valid JSON gives an empty
// outcome, which then fails the comparison with the expected errors.
RemovalOutcome fromJson(const QJsonObject &json)
{
    RemovalOutcome outcome;
    outcome.result = json.value("result").toBool();
    for (const auto &entry : json.value("deleted").toArray())
        outcome.deleted.append({ entry.toArray().at(0).toString(), entry.toArray().at(1).toBool() });
    for (const auto &error : json.value("errors").toArray())
        outcome.errors.append(error.toString());
    return outcome;
}

RemovalOutcome removeAndRecord(const QString &path)
{
    RemovalOutcome outcome;
    outcome.result = FileSystem::removeRecursively(
        path, [&](const QString &p, bool isDir) { outcome.deleted.append({ p, isDir }); }, &outcome.errors);
    return outcome;
}

// Every entry is reported once, and after everything inside it.
void verifyChildrenBeforeParents(const QList<QPair<QString, bool>> &deleted)
{
    QSet<QString> seen;
    for (int i = 0; i < deleted.size(); ++i) {
        QVERIFY2(!seen.contains(deleted[i].first), qPrintable(deleted[i].first));
        seen.insert(deleted[i].first);
        // Looks at the entries reported later for one that lies inside this one. The slash is
        // added so that "/t/a" isn't taken for the parent of "/t/ab".
        for (int j = i + 1; j < deleted.size(); ++j)
            QVERIFY2(!deleted[j].first.startsWith(deleted[i].first + '/'), qPrintable(deleted[j].first));
    }
}

} // namespace

// There is no shared fixture; each test builds its files in a QTemporaryDir of its own.
class TestFileSystem : public QObject
{
    Q_OBJECT

private slots:
    void fileEquals_data()
    {
        QTest::addColumn<QByteArray>("first");
        QTest::addColumn<QByteArray>("second");
        QTest::addColumn<bool>("equal");

        // 2 * 16384 + 100 makes 32868 bytes: two full blocks and a rest of 100. The copies made
        // from it differ only in the very last or the very first byte, so a comparison that skips
        // the partial block at the end would be caught.
        const QByteArray twoBlocksAndABit(2 * 16384 + 100, 'a');
        QByteArray lastByteDiffers = twoBlocksAndABit;
        lastByteDiffers[lastByteDiffers.size() - 1] = 'b';
        QByteArray firstByteDiffers = twoBlocksAndABit;
        firstByteDiffers[0] = 'b';

        QTest::newRow("both empty") << QByteArray() << QByteArray() << true;
        QTest::newRow("several blocks, equal") << twoBlocksAndABit << twoBlocksAndABit << true;
        QTest::newRow("exactly one block") << QByteArray(16384, 'z') << QByteArray(16384, 'z') << true;
        QTest::newRow("last byte of partial block") << twoBlocksAndABit << lastByteDiffers << false;
        QTest::newRow("first byte") << twoBlocksAndABit << firstByteDiffers << false;
        QTest::newRow("different sizes") << QByteArray("abc") << QByteArray("abcd") << false;
    }

    void fileEquals()
    {
        QFETCH(QByteArray, first);
        QFETCH(QByteArray, second);
        QFETCH(bool, equal);
        QTemporaryDir dir;
        QVERIFY(writeFile(dir.filePath("1"), first));
        QVERIFY(writeFile(dir.filePath("2"), second));
        QCOMPARE(FileSystem::fileEquals(dir.filePath("1"), dir.filePath("2")), equal);
        // A file also equals itself when both arguments are the same path.
        QVERIFY(FileSystem::fileEquals(dir.filePath("2"), dir.filePath("2")));
    }

    void fileEqualsFailsOnUnreadable_data()
    {
        QTest::addColumn<QString>("other");
        QTest::newRow("missing") << "missing";
        QTest::newRow("directory") << "subdir";
    }

    void fileEqualsFailsOnUnreadable()
    {
        QFETCH(QString, other);
        QTemporaryDir dir;
        // The readable file is empty on purpose. If a failed open were treated as no data, the two
        // would look equal.
        QVERIFY(writeFile(dir.filePath("1"), ""));
        QVERIFY(QDir(dir.path()).mkdir("subdir"));
        QTest::ignoreMessage(QtWarningMsg, QRegularExpression("^fileEquals: Failed to open"));
        QVERIFY(!FileSystem::fileEquals(dir.filePath("1"), dir.filePath(other)));
        // Each announcement covers one message, so it is repeated for the call with the arguments
        // swapped.
        QTest::ignoreMessage(QtWarningMsg, QRegularExpression("^fileEquals: Failed to open"));
        QVERIFY(!FileSystem::fileEquals(dir.filePath(other), dir.filePath("1")));
    }

    void modTimeRoundTrip_data()
    {
        QTest::addColumn<qint64>("seconds");
        QTest::addColumn<bool>("fallsBack");
        QTest::newRow("ordinary") << qint64(1234567890) << false;
        // Larger than 2147483647, the highest value of a signed 32-bit time. The next row is one
        // day before the epoch and checks that negative times survive.
        QTest::newRow("after 2038") << qint64(4102444800) << false;
        QTest::newRow("before 1970") << qint64(-86400) << false;
        // A time of 0 is also taken as a sign that it could not be read, so getModTime() warns and
        // asks QFileInfo, which here returns 0 as well.
        QTest::newRow("epoch asks the file information") << qint64(0) << true;
    }

    void modTimeRoundTrip()
    {
        QFETCH(qint64, seconds);
        QFETCH(bool, fallsBack);
        QTemporaryDir dir;
        const QString path = dir.filePath("f");
        QVERIFY(writeFile(path, "x"));
        QVERIFY(FileSystem::setModTime(path, seconds));
        if (fallsBack)
            QTest::ignoreMessage(QtWarningMsg, QRegularExpression("^Could not get modification time for .* with treelay, using QFileInfo: 0$"));
        QCOMPARE(FileSystem::getModTime(path), seconds);

        struct stat sb;
        QCOMPARE(::stat(QFile::encodeName(path).constData(), &sb), 0);
        // setModTime() sets the access time too, and it writes whole seconds, so the nanoseconds
        // are 0.
        QCOMPARE(qint64(sb.st_atim.tv_sec), seconds);
        QCOMPARE(qint64(sb.st_mtim.tv_nsec), qint64(0));
    }

    void modTimeOfMissingFile()
    {
        QTemporaryDir dir;
        // errno 2 is ENOENT, no such file.
        QTest::ignoreMessage(QtWarningMsg, QRegularExpression("^Error setting mtime for .* failed: rc -1 , errno: 2$"));
        QVERIFY(!FileSystem::setModTime(dir.filePath("missing"), 1000));
        QTest::ignoreMessage(QtWarningMsg, QRegularExpression("^Could not get modification time for"));
        // Only the warning is checked here, not the value returned.
        FileSystem::getModTime(dir.filePath("missing"));
        QCOMPARE(FileSystem::getSize(dir.filePath("missing")), qint64(0));
    }

    // What is checked right before a file is uploaded or replaced.
    void changeDetection_data()
    {
        // The last two columns are not opposites of each other: with no previous time and the same
        // size, both functions return true. verifyFileUnchanged() then goes by the size alone,
        // while fileChanged() counts the differing time as a change.
        QTest::addColumn<bool>("present");
        QTest::addColumn<qint64>("diskMtime");
        QTest::addColumn<qint64>("previousSize");
        QTest::addColumn<qint64>("previousMtime");
        QTest::addColumn<bool>("unchanged"); // verifyFileUnchanged
        QTest::addColumn<bool>("changed"); // fileChanged

        const qint64 t = 1600000000;
        QTest::newRow("as remembered") << true << t << qint64(5) << t << true << false;
        QTest::newRow("touched") << true << t << qint64(5) << t - 10 << false << true;
        QTest::newRow("resized") << true << t << qint64(4) << t << false << true;
        QTest::newRow("no previous time, same size") << true << t << qint64(5) << qint64(0) << true << true;
        QTest::newRow("no previous time, resized") << true << t << qint64(6) << qint64(0) << false << true;
        QTest::newRow("time on disk is 0, resized") << true << qint64(0) << qint64(6) << qint64(0) << false << true;
        // With 0 on disk and 0 remembered the times agree, so fileChanged() reports no change as
        // long as the size is the same.
        QTest::newRow("time on disk is 0, otherwise same") << true << qint64(0) << qint64(5) << qint64(0) << true << false;
        QTest::newRow("vanished") << false << t << qint64(5) << t << false << true;
        // A missing file has size 0, which would match what is remembered here. It must still
        // count as changed.
        QTest::newRow("vanished, was empty and timeless") << false << t << qint64(0) << qint64(0) << false << true;
    }

    void changeDetection()
    {
        QFETCH(bool, present);
        QFETCH(qint64, diskMtime);
        QFETCH(qint64, previousSize);
        QFETCH(qint64, previousMtime);
        QFETCH(bool, unchanged);
        QFETCH(bool, changed);

        QTemporaryDir dir;
        const QString path = dir.filePath("f");
        if (present) {
            // Five bytes, which is why a previous size of 5 in the rows means the same size. The
            // time is set afterwards, because writing would change it again.
            QVERIFY(writeFile(path, "12345"));
            QVERIFY(FileSystem::setModTime(path, diskMtime));
        }
        QCOMPARE(FileSystem::verifyFileUnchanged(path, previousSize, previousMtime), unchanged);
        QCOMPARE(FileSystem::fileChanged(path, previousSize, previousMtime), changed);
    }

    void inode()
    {
        QTemporaryDir dir;
        const QString path = dir.filePath("f");
        QVERIFY(writeFile(path, "x"));
        struct stat sb;
        QCOMPARE(::lstat(QFile::encodeName(path).constData(), &sb), 0);

        // The 42 is a marker: a failed call must leave the caller's variable alone.
        quint64 inode = 42;
        QVERIFY(!FileSystem::getInode(dir.filePath("missing"), &inode));
        QCOMPARE(inode, quint64(42));
        QVERIFY(FileSystem::getInode(path, &inode));
        QCOMPARE(inode, quint64(sb.st_ino));
    }

    // Builds a tree with the kinds of entry that are easily missed or mishandled: a hidden file,
    // an empty directory, a FIFO, links to a directory and to a file outside, and a link to
    // nothing.
    void removeRecursivelyWholeTree()
    {
        QTemporaryDir dir;
        const QString root = dir.filePath("tree");
        const QString outside = dir.filePath("outside");
        QVERIFY(QDir().mkpath(root + "/a/b/c"));
        QVERIFY(QDir().mkpath(root + "/empty"));
        QVERIFY(QDir().mkpath(outside + "/kept"));
        QVERIFY(writeFile(outside + "/kept/file", "keep me"));
        QVERIFY(writeFile(root + "/top.txt", "1"));
        QVERIFY(writeFile(root + "/.hidden", "2"));
        QVERIFY(writeFile(root + "/a/b/c/deep.txt", "3"));
        QCOMPARE(::mkfifo(QFile::encodeName(root + "/a/fifo").constData(), 0644), 0);
        QVERIFY(QFile::link(outside, root + "/a/linkToDir"));
        QVERIFY(QFile::link(outside + "/kept/file", root + "/linkToFile"));
        QVERIFY(QFile::link(root + "/nowhere", root + "/dangling"));

        const auto outcome = removeAndRecord(root);
        QVERIFY(outcome.result);
        QVERIFY(outcome.errors.isEmpty());
        QVERIFY(!QFileInfo::exists(root));
        // Links went as links; what they point to is untouched.
        QCOMPARE(QDir(outside + "/kept").entryList(QDir::Files), QStringList { "file" });

        // A map makes the comparison independent of the order in which siblings are visited. A
        // link to a directory is expected with false, since it is removed as a link and not
        // entered.
        QMap<QString, bool> reported;
        for (const auto &entry : outcome.deleted)
            reported.insert(entry.first, entry.second);
        const QMap<QString, bool> expected {
            { root, true }, { root + "/a", true }, { root + "/a/b", true }, { root + "/a/b/c", true },
            { root + "/empty", true }, { root + "/top.txt", false }, { root + "/.hidden", false },
            { root + "/a/b/c/deep.txt", false }, { root + "/a/fifo", false }, { root + "/a/linkToDir", false },
            { root + "/linkToFile", false }, { root + "/dangling", false },
        };
        QCOMPARE(reported, expected);
        // The map would merge entries reported twice, so the number of reports is compared as
        // well.
        QCOMPARE(outcome.deleted.size(), expected.size());
        verifyChildrenBeforeParents(outcome.deleted);
        QCOMPARE(outcome.deleted.last().first, root);
    }

    // A kept entry stays with what it holds and its parents; everything else goes, without a message.
    void removeRecursivelyLeavesKeptEntries()
    {
        QTemporaryDir dir;
        const QString root = dir.filePath("tree");
        QVERIFY(QDir().mkpath(root + "/keptDir/inner"));
        QVERIFY(QDir().mkpath(root + "/parent/gone"));
        QVERIFY(writeFile(root + "/keptDir/inner/f", "1"));
        QVERIFY(writeFile(root + "/parent/kept.txt", "2"));
        QVERIFY(writeFile(root + "/parent/gone/g", "3"));
        QVERIFY(writeFile(root + "/top.txt", "4"));

        QList<QPair<QString, bool>> asked;
        RemovalOutcome outcome;
        outcome.result = FileSystem::removeRecursively(
            root, [&](const QString &p, bool isDir) { outcome.deleted.append({ p, isDir }); }, &outcome.errors,
            [&](const QString &p, bool isDir) {
                asked.append({ p, isDir });
                // True means keep. The test is on the end of the path, so it matches keptDir
                // itself and not keptDir/inner.
                return p.endsWith("/keptDir") || p.endsWith("/kept.txt");
            });

        // The result is false because the root is still there, yet nothing went wrong, so the list
        // of errors stays empty.
        QVERIFY(!outcome.result);
        QVERIFY(outcome.errors.isEmpty());
        QVERIFY(asked.contains({ root + "/keptDir", true }));
        QVERIFY(asked.contains({ root + "/parent/kept.txt", false }));
        // Nothing inside a kept directory is even looked at.
        QVERIFY(!asked.contains({ root + "/keptDir/inner", true }));
        for (const auto &stays : { "/keptDir/inner/f", "/parent/kept.txt" })
            QVERIFY2(QFileInfo::exists(root + stays), stays);
        QMap<QString, bool> reported;
        for (const auto &entry : outcome.deleted)
            reported.insert(entry.first, entry.second);
        // The root, parent and keptDir are missing from this list because they stay.
        const QMap<QString, bool> expected { { root + "/parent/gone", true }, { root + "/parent/gone/g", false }, { root + "/top.txt", false } };
        QCOMPARE(reported, expected);
    }

    void removeRecursivelySilently()
    {
        QTemporaryDir dir;
        QVERIFY(QDir().mkpath(dir.filePath("tree/sub")));
        QVERIFY(writeFile(dir.filePath("tree/sub/f"), "x"));
        // The callback, the error list and the keep function can all be left out.
        QVERIFY(FileSystem::removeRecursively(dir.filePath("tree")));
        QVERIFY(!QFileInfo::exists(dir.filePath("tree")));
    }

    void removeRecursivelyRefusesWhatIsNoDirectory_data()
    {
        QTest::addColumn<QString>("kind");
        QTest::newRow("symlink to a directory") << "link";
        QTest::newRow("missing") << "missing";
        QTest::newRow("file") << "file";
    }

    void removeRecursivelyRefusesWhatIsNoDirectory()
    {
        QFETCH(QString, kind);
        QTemporaryDir dir;
        const QString target = dir.filePath("target");
        const QString path = dir.filePath("path");
        QVERIFY(QDir().mkpath(target));
        QVERIFY(writeFile(target + "/precious", "data"));
        // The link leads to a directory with a file in it, which has to survive. For "missing"
        // nothing is created.
        if (kind == "link")
            QVERIFY(QFile::link(target, path));
        else if (kind == "file")
            QVERIFY(writeFile(path, "x"));

        QTest::ignoreMessage(QtWarningMsg, QRegularExpression("^Error removing folder"));
        const auto outcome = removeAndRecord(path);
        QVERIFY(!outcome.result);
        QVERIFY(outcome.deleted.isEmpty());
        QCOMPARE(outcome.errors, QStringList { QStringLiteral("Could not remove folder \"%1\"").arg(path) });
        QVERIFY(QFileInfo::exists(target + "/precious"));
        // Whatever stood at the path must still be there afterwards. isSymLink() is asked as well
        // because exists() follows links.
        QCOMPARE(QFileInfo(path).exists() || QFileInfo(path).isSymLink(), kind != "missing");
    }

    void removeRecursivelyKeepsGoingPastAnUndeletableFile()
    {
        QTemporaryDir dir;
        // A temporary directory is normally open to its owner alone. The execute bits let the
        // unprivileged helper pass through it to reach the tree.
        QVERIFY(QFile::setPermissions(dir.path(), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner | QFile::ExeGroup | QFile::ExeOther));
        const QString root = dir.filePath("tree");
        QVERIFY(QDir().mkpath(root + "/sub"));
        QVERIFY(QDir().mkpath(root + "/locked/inner"));
        QVERIFY(writeFile(root + "/a.txt", "a"));
        QVERIFY(writeFile(root + "/sub/b.txt", "b"));
        QVERIFY(writeFile(root + "/locked/c.txt", "c"));
        const auto all = QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner | QFile::ReadGroup | QFile::WriteGroup
            | QFile::ExeGroup | QFile::ReadOther | QFile::WriteOther | QFile::ExeOther;
        for (const auto &d : { root, root + "/sub", root + "/locked/inner" })
            QVERIFY(QFile::setPermissions(d, all));
        // Deleting an entry needs write permission on the directory that holds it. Without that,
        // neither c.txt nor inner can be removed, although inner itself is open to everyone.
        QVERIFY(QFile::setPermissions(root + "/locked", all & ~(QFile::WriteOwner | QFile::WriteUser | QFile::WriteGroup | QFile::WriteOther)));

        RemovalOutcome outcome;
        if (::geteuid() == 0) {
            // Root ignores file modes: let an unprivileged user do the removal.
            QProcess helper;
            // Switches to user and group 65534 and drops the extra groups, then runs this same
            // program as the helper.
            helper.start("setpriv", { "--reuid=65534", "--regid=65534", "--clear-groups",
                                        QCoreApplication::applicationFilePath(), removalHelperOption, root });
            // A helper that can't be started, crashes or returns an error says nothing about the
            // removal, so the test is skipped and not failed.
            if (!helper.waitForFinished(30000) || helper.exitStatus() != QProcess::NormalExit || helper.exitCode() != 0)
                QSKIP(qPrintable("cannot run as an unprivileged user: " + helper.readAllStandardError()));
            outcome = fromJson(QJsonDocument::fromJson(helper.readAllStandardOutput()).object());
        } else {
            QLoggingCategory::setFilterRules(QStringLiteral("tidewell.sync.filesystem.warning=false"));
            outcome = removeAndRecord(root);
        }

        QVERIFY(!outcome.result);
        QStringList errors = outcome.errors;
        // The order depends on how the directory is listed, so both sides are compared sorted:
        // "Could not" comes before "Error".
        errors.sort();
        const QStringList expectedErrors {
            QStringLiteral("Could not remove folder \"%1\"").arg(root + "/locked/inner"),
            QStringLiteral("Error removing \"%1\": Permission denied").arg(root + "/locked/c.txt"),
        };
        QCOMPARE(errors, expectedErrors);
        QMap<QString, bool> reported;
        for (const auto &entry : outcome.deleted)
            reported.insert(entry.first, entry.second);
        // "locked" and the root are not reported, because they still hold something. The rest of
        // the tree is gone, which shows that the removal went on after the failure.
        const QMap<QString, bool> expected {
            { root + "/a.txt", false }, { root + "/sub/b.txt", false }, { root + "/sub", true },
        };
        QCOMPARE(reported, expected);
        verifyChildrenBeforeParents(outcome.deleted);
        QVERIFY(QFileInfo::exists(root + "/locked/c.txt"));
        QVERIFY(QFileInfo::exists(root + "/locked/inner"));
        QVERIFY(!QFileInfo::exists(root + "/sub"));
        QVERIFY(!QFileInfo::exists(root + "/a.txt"));

        // The write permission is given back so that the temporary directory can be deleted at the
        // end, and the log filter is put back for later tests.
        QVERIFY(QFile::setPermissions(root + "/locked", all));
        QLoggingCategory::setFilterRules(QString());
    }
};

int main(int argc, char *argv[])
{
    // Handled before Qt Test sees the arguments, as it would not know this option.
    if (argc == 3 && qstrcmp(argv[1], removalHelperOption) == 0) {
        QCoreApplication app(argc, argv);
        QLoggingCategory::setFilterRules(QStringLiteral("*.warning=false"));
        const auto outcome = removeAndRecord(QString::fromUtf8(argv[2]));
        // Standard output carries only the JSON that the parent parses. The stream is a temporary
        // and flushes at the end of the statement.
        QTextStream(stdout) << QJsonDocument(toJson(outcome)).toJson();
        // Returns 0 even when the removal failed, since that is part of the printed outcome. The
        // parent takes any other code to mean that the helper could not run.
        return 0;
    }
    QCoreApplication app(argc, argv);
    TestFileSystem test;
    return QTest::qExec(&test, argc, argv);
}

#include "testfilesystem.moc"
