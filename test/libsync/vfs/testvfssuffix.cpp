// The suffix mode as the loader makes it: placeholders on disk, pin states in
// the journal, and the refusals that keep it to regular files inside the folder.
//
// Root may write and remove anything, so the permission cases run their one
// operation as an unprivileged user in a child of this program.

#include "common/journal/syncjournaldb.h"
#include "common/version.h"
#include "common/vfs/plugin.h"
#include "config/filesystem.h"
#include "engine/syncfileitem.h"
#include "fixtures/suffixmode.h"
#include "fixtures/testfiles.h"
#include "treelay/vio/treelay_file_stat.h"

#include <QtTest>

#include <QPluginLoader>
#include <QProcess>
#include <QStandardPaths>

#include <sys/stat.h>
#include <unistd.h>

using namespace FHC;

namespace {

// Server time given to items by default. Test files get it minus 100 seconds unless a case asks
// for a match, so a changed time can be told from an untouched one.
constexpr qint64 serverMtime = 1600000000;
constexpr uid_t nobody = 65534;
// First argument that turns this program into the child of callUnprivileged; main compares it
// before any test runs.
const char unprivilegedOption[] = "--unprivileged-vfs-call";
// These texts are compared word for word with the errors the mode returns, so a change of wording
// there has to be repeated here.
const QString invalidTime = QStringLiteral("Error updating metadata due to invalid modified time");
const QString nameTaken = QStringLiteral("Cannot create a placeholder because a file with the placeholder name already exist");
const QString notAFileInTheWay = QStringLiteral("Cannot create a placeholder because a directory or link with the placeholder name already exists");

// The default size of 5 is the length of "12345", the content the tests write when the local file
// should match the item. With serverMtime on that file, both size and time agree.
SyncFileItem fileItem(const QString &file, const QString &renameTarget = QString(), qint64 mtime = serverMtime, qint64 size = 5)
{
    SyncFileItem item;
    item._file = file;
    item._renameTarget = renameTarget;
    item._modtime = mtime;
    item._size = size;
    item._type = ItemTypeFile;
    return item;
}

// What stands at a name, symlinks not followed: "missing", "dir", "link" or the file's content.
QByteArray whatIsAt(const QString &path)
{
    // The link check comes first because exists() and isDir() follow symlinks: a dangling link
    // would otherwise read as "missing" and a link to a directory as "dir".
    const QFileInfo info(path);
    if (info.isSymLink())
        return "link";
    if (!info.exists())
        return "missing";
    if (info.isDir())
        return "dir";
    return readFile(path);
}

bool setMode(const QString &path, mode_t mode)
{
    return ::chmod(QFile::encodeName(path).constData(), mode) == 0;
}

// Runs createPlaceholder or dehydratePlaceholder as an unprivileged user; the
// call's error, or "OK". Empty when the child could not run.
QString callUnprivileged(const QStringList &arguments)
{
    const QString setpriv = QStandardPaths::findExecutable(QStringLiteral("setpriv"));
    if (setpriv.isEmpty())
        return QString();
    QProcess child;
    // Supplementary groups are dropped as well; with them the child could keep access that its new
    // user and group ids do not give.
    child.start(setpriv,
        QStringList { QStringLiteral("--reuid=%1").arg(nobody), QStringLiteral("--regid=%1").arg(nobody), QStringLiteral("--clear-groups"),
            QCoreApplication::applicationFilePath(), QString::fromLatin1(unprivilegedOption) }
            + arguments);
    // A timeout of 30 seconds, a crash and a non-zero exit code all count as "could not run". A
    // refused operation does not end up here, since the child reports it as text and exits with 0.
    if (!child.waitForFinished(30000) || child.exitStatus() != QProcess::NormalExit || child.exitCode() != 0) {
        qWarning() << "unprivileged call failed:" << child.readAllStandardError();
        return QString();
    }
    return QString::fromUtf8(child.readAllStandardOutput()).trimmed();
}

// The child side: <create|dehydrate> <folder> <journal or "-"> <file> <rename target>.
int runUnprivilegedCall(const QStringList &args)
{
    // Declared before vfs so that it is destroyed after it; the mode is given only a raw pointer
    // to the journal. With "-" that pointer stays null.
    std::unique_ptr<SyncJournalDb> journal;
    if (args.at(2) != QLatin1String("-")) {
        journal = std::make_unique<SyncJournalDb>(args.at(2));
        if (!journal->open())
            return 2;
    }
    auto vfs = startSuffixMode(args.at(1), journal.get());
    if (!vfs)
        return 3;
    // The item carries the default time and size, so a file to dehydrate has to be written as
    // "12345" with serverMtime to agree with it.
    const SyncFileItem item = fileItem(args.at(3), args.at(4));
    const auto result = args.at(0) == QLatin1String("create") ? vfs->createPlaceholder(item) : vfs->dehydratePlaceholder(item);
    // The temporary stream flushes when the statement ends, so the answer is written before the
    // process exits. The parent trims the newline.
    QTextStream(stdout) << (result ? QStringLiteral("OK") : result.error()) << '\n';
    return 0;
}

// A sync folder, a journal beside it and a directory outside both that nothing may touch.
struct Folder
{
    Folder()
    {
        QVERIFY(base.isValid());
        QVERIFY(QDir(base.path()).mkpath(QStringLiteral("folder")));
        QVERIFY(QDir(base.path()).mkpath(QStringLiteral("outside")));
        QVERIFY(QDir(base.path()).mkpath(QStringLiteral("db")));
        journal = std::make_unique<SyncJournalDb>(journalPath());
        QVERIFY(journal->open());
        vfs = startSuffixMode(path(), journal.get());
        QVERIFY(vfs);
    }

    // The relative part is appended as it stands, without cleaning, so "../outside/a.quaystone"
    // really points into the outside directory. Without an argument the path ends in a slash.
    QString path(const QString &relative = QString()) const { return base.filePath(QStringLiteral("folder/")) + relative; }
    QString outside(const QString &relative = QString()) const { return base.filePath(QStringLiteral("outside/")) + relative; }
    QString journalPath() const { return base.filePath(QStringLiteral("db/journal.db")); }
    // QDir::System makes dangling symlinks and special files show up too, which a plain listing
    // would leave out.
    QStringList outsideEntries() const { return QDir(outside()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::System); }

    // The default time is 100 seconds older than serverMtime, so such a file differs from the
    // default item by its time even where the size agrees. Pass serverMtime to make the times
    // equal.
    void write(const QString &relative, const QByteArray &content, qint64 mtime = serverMtime - 100)
    {
        QVERIFY(writeFile(path(relative), content));
        QVERIFY(FileSystem::setModTime(path(relative), mtime));
    }

    // The explicit pin stored for exactly this path, -1 for none.
    int rawPin(const QString &relative)
    {
        // An explicit Inherited counts as no pin, just like a path without an entry. The raw
        // lookup is used because an effective one would also report what a parent directory passes
        // down.
        const auto pin = journal->internalPinStates().rawForPath(relative.toUtf8());
        return pin && *pin != PinState::Inherited ? int(*pin) : -1;
    }

    // Members are destroyed in reverse order: first the mode, which uses the journal, then the
    // journal, whose file lies in the temporary directory, and last the directory itself.
    QTemporaryDir base;
    std::unique_ptr<SyncJournalDb> journal;
    QSharedPointer<Vfs> vfs;
};

using Setup = std::function<void(Folder &)>;

} // namespace

// Lets QTest store a Setup in a data column and QFETCH read it back. The macro specialises a Qt
// template, so it has to stand outside the namespace and before the first addColumn<Setup>.
Q_DECLARE_METATYPE(Setup)

class TestVfsSuffix : public QObject
{
    Q_OBJECT

private slots:
    void loaderMakesTheMode()
    {
        QVERIFY(isVfsPluginAvailable(Vfs::WithSuffix));
        QCOMPARE(bestAvailableVfsMode(), Vfs::WithSuffix);

        // The metadata is read from the plugin file without creating an instance, so the interface
        // id, class name and version are checked independently of createVfsFromPlugin below.
        QPluginLoader loader(QDir(pluginDirectories().first()).filePath(pluginFileName(QStringLiteral("vfs"), QStringLiteral("suffix"))));
        const QJsonObject metaData = loader.metaData();
        QCOMPARE(metaData.value(QLatin1String("IID")).toString(), QStringLiteral(QUAYSTONE_PLUGIN_FACTORY_IID));
        QCOMPARE(metaData.value(QLatin1String("className")).toString(), QStringLiteral("SuffixVfsPluginFactory"));
        QCOMPARE(metaData.value(QLatin1String("MetaData")).toObject().value(QLatin1String("version")).toString(),
            QStringLiteral(QUAYSTONE_VERSION_STRING));

        auto vfs = createVfsFromPlugin(Vfs::WithSuffix);
        QVERIFY(vfs);
        QCOMPARE(vfs->mode(), Vfs::WithSuffix);
        QCOMPARE(vfs->fileSuffix(), QStringLiteral(".quaystone"));
        // The class name is read through the meta object, so the test needs no header of the
        // concrete class.
        QCOMPARE(vfs->metaObject()->className(), "FHC::VfsSuffix");
    }

    void createPlaceholder_data()
    {
        QTest::addColumn<Setup>("setup");
        QTest::addColumn<QString>("file");
        QTest::addColumn<qint64>("mtime");
        QTest::addColumn<QString>("error"); // empty: a placeholder is written

        const Setup nothing = [](Folder &) {};
        const QString name = QStringLiteral("a.txt.quaystone");
        QTest::newRow("new") << nothing << name << serverMtime << QString();
        QTest::newRow("in a sub-directory") << Setup([](Folder &f) { QVERIFY(QDir().mkpath(f.path(QStringLiteral("sub")))); })
                                            << QStringLiteral("sub/a.txt.quaystone") << serverMtime << QString();
        QTest::newRow("no time") << nothing << name << qint64(0) << invalidTime;
        QTest::newRow("negative time") << nothing << name << qint64(-5) << invalidTime;
        QTest::newRow("missing suffix") << nothing << QStringLiteral("a.txt") << serverMtime << QStringLiteral("vfs file isn't ending with suffix");
        // "local edit" has 10 bytes and an older time, while the item says 5 bytes and
        // serverMtime. Replacing the file would lose content, so the call must refuse.
        QTest::newRow("real file that differs") << Setup([name](Folder &f) { f.write(name, "local edit"); }) << name << serverMtime << nameTaken;
        // Here size 5 and the time both equal the item's, so the file may give way to a
        // placeholder and the row expects success.
        QTest::newRow("real file that matches the item") << Setup([name](Folder &f) { f.write(name, "12345", serverMtime); }) << name << serverMtime
                                                         << QString();
        // One byte is the size of a placeholder, so the file is overwritten although its time
        // differs; the "x" must have become a space afterwards.
        QTest::newRow("one-byte file") << Setup([name](Folder &f) { f.write(name, "x"); }) << name << serverMtime << QString();
        QTest::newRow("directory at the name") << Setup([name](Folder &f) { QVERIFY(QDir().mkpath(f.path(name))); }) << name << serverMtime
                                               << notAFileInTheWay;
        QTest::newRow("symlink at the name") << Setup([name](Folder &f) {
            QVERIFY(writeFile(f.outside(QStringLiteral("target")), "precious"));
            QVERIFY(QFile::link(f.outside(QStringLiteral("target")), f.path(name)));
        }) << name << serverMtime << notAFileInTheWay;
        // The target "new" does not exist. Writing through the link would create it outside the
        // folder, which the comparison of the outside entries would show.
        QTest::newRow("dangling symlink at the name")
            << Setup([name](Folder &f) { QVERIFY(QFile::link(f.outside(QStringLiteral("new")), f.path(name))); }) << name << serverMtime
            << notAFileInTheWay;

        // The rows below expect the path in the message exactly as it was passed in, not in a
        // cleaned form.
        const QString escapes = QStringLiteral("The path %1 is not inside the sync folder");
        QTest::newRow("parent component") << nothing << QStringLiteral("../outside/a.quaystone") << serverMtime
                                          << escapes.arg(QStringLiteral("../outside/a.quaystone"));
        QTest::newRow("dot component") << nothing << QStringLiteral("./a.quaystone") << serverMtime << escapes.arg(QStringLiteral("./a.quaystone"));
        QTest::newRow("empty component") << nothing << QStringLiteral("sub//a.quaystone") << serverMtime
                                         << escapes.arg(QStringLiteral("sub//a.quaystone"));
        // The text of this path has no suspicious component; it leaves the folder only because
        // "out" is a link. A check of the string alone would let it pass.
        QTest::newRow("through a symlinked directory")
            << Setup([](Folder &f) { QVERIFY(QFile::link(f.outside(), f.path(QStringLiteral("out")))); }) << QStringLiteral("out/a.quaystone")
            << serverMtime << escapes.arg(QStringLiteral("out/a.quaystone"));
    }

    void createPlaceholder()
    {
        QFETCH(Setup, setup);
        QFETCH(QString, file);
        QFETCH(qint64, mtime);
        QFETCH(QString, error);
        Folder f;
        setup(f);
        // Both states are taken after the setup and before the call, so a refusal can be shown to
        // have changed neither the name itself nor the directory outside.
        const QByteArray before = whatIsAt(f.path(file));
        const QStringList outsideBefore = f.outsideEntries();
        // Only this row makes the mode log a critical message. QTest fails a test whose expected
        // message never arrives, so the others must not announce it.
        if (file == QLatin1String("a.txt"))
            QTest::ignoreMessage(QtCriticalMsg, QRegularExpression(QStringLiteral("vfs file isn't ending with suffix")));

        const auto result = f.vfs->createPlaceholder(fileItem(file, QString(), mtime));

        QCOMPARE(result ? QString() : result.error(), error);
        QCOMPARE(f.outsideEntries(), outsideBefore);
        // Among these rows only "symlink at the name" puts an entry outside, so the content of its
        // target can be checked without a column of its own.
        if (!outsideBefore.isEmpty())
            QCOMPARE(readFile(f.outside(QStringLiteral("target"))), QByteArray("precious"));
        if (error.isEmpty()) {
            // A written placeholder is a single space that carries the item's time. On an error
            // the name must look as it did before, be it a file, a directory, a link or nothing.
            QCOMPARE(whatIsAt(f.path(file)), QByteArray(" "));
            QCOMPARE(FileSystem::getModTime(f.path(file)), mtime);
        } else {
            QCOMPARE(whatIsAt(f.path(file)), before);
        }
    }

    // Kept out of the table because the absolute path is known only once the temporary directory
    // exists.
    void absolutePathIsRefused()
    {
        Folder f;
        const QString absolute = f.outside(QStringLiteral("a.quaystone"));
        const auto result = f.vfs->createPlaceholder(fileItem(absolute));
        QVERIFY(!result);
        QCOMPARE(result.error(), QStringLiteral("The path %1 is not inside the sync folder").arg(absolute));
        QVERIFY(f.outsideEntries().isEmpty());
    }

    void createPlaceholderInUnwritableDirectory()
    {
        if (::geteuid() != 0)
            QSKIP("Needs root to hand the call to an unprivileged user");
        Folder f;
        QVERIFY(QDir().mkpath(f.path(QStringLiteral("closed"))));
        // QTemporaryDir creates its directory for the owner alone, so the upper levels must be
        // opened for the child to get through. Only "closed" then lacks write permission, and the
        // refusal comes from there.
        QVERIFY(setMode(f.base.path(), 0755));
        QVERIFY(setMode(f.path(), 0755));
        QVERIFY(setMode(f.path(QStringLiteral("closed")), 0555));
        const QString answer = callUnprivileged({ QStringLiteral("create"), f.path(), QStringLiteral("-"), QStringLiteral("closed/a.quaystone"), QString() });
        if (answer.isEmpty())
            QSKIP("Cannot run as an unprivileged user");
        QCOMPARE(answer, QStringLiteral("Permission denied"));
        QCOMPARE(whatIsAt(f.path(QStringLiteral("closed/a.quaystone"))), QByteArray("missing"));
    }

    void isDehydratedPlaceholder_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QByteArray>("content"); // "link": a symlink to a one-byte file; "missing": nothing
        QTest::addColumn<bool>("placeholder");
        QTest::newRow("one byte") << "a.quaystone" << QByteArray(" ") << true;
        QTest::newRow("empty") << "a.quaystone" << QByteArray() << false;
        QTest::newRow("two bytes") << "a.quaystone" << QByteArray("  ") << false;
        QTest::newRow("suffix in other case") << "a.Quaystone" << QByteArray(" ") << false;
        QTest::newRow("no suffix") << "a.txt" << QByteArray(" ") << false;
        QTest::newRow("missing") << "a.quaystone" << QByteArray("missing") << false;
        // The link has the right suffix and its target the right size, so only a check that does
        // not follow links gives false here.
        QTest::newRow("symlink to a one-byte file") << "a.quaystone" << QByteArray("link") << false;
    }

    void isDehydratedPlaceholder()
    {
        QFETCH(QString, name);
        QFETCH(QByteArray, content);
        QFETCH(bool, placeholder);
        Folder f;
        // "link" and "missing" are markers and are never written as content; any other value
        // becomes the file's content, including the empty one.
        if (content == "link") {
            QVERIFY(writeFile(f.outside(QStringLiteral("one")), " "));
            QVERIFY(QFile::link(f.outside(QStringLiteral("one")), f.path(name)));
        } else if (content != "missing") {
            QVERIFY(writeFile(f.path(name), content));
        }
        QCOMPARE(f.vfs->isDehydratedPlaceholder(f.path(name)), placeholder);
    }

    void statTypeVirtualFile_data()
    {
        QTest::addColumn<QByteArray>("name");
        QTest::addColumn<int>("type");
        QTest::addColumn<bool>("virtualFile");
        QTest::newRow("file") << QByteArray("a.quaystone") << int(ItemTypeFile) << true;
        QTest::newRow("file without suffix") << QByteArray("a.txt") << int(ItemTypeFile) << false;
        QTest::newRow("directory") << QByteArray("x.quaystone") << int(ItemTypeDirectory) << false;
        QTest::newRow("symlink") << QByteArray("y.quaystone") << int(ItemTypeSoftLink) << false;
        QTest::newRow("unreadable entry") << QByteArray("z.quaystone") << int(ItemTypeSkip) << false;
    }

    void statTypeVirtualFile()
    {
        QFETCH(QByteArray, name);
        QFETCH(int, type);
        QFETCH(bool, virtualFile);
        // The mode is created but not started, so the answer has to come from the entry's name and
        // type alone, without a folder or a journal.
        auto vfs = createVfsFromPlugin(Vfs::WithSuffix);
        QVERIFY(vfs);
        treelay_file_stat_t stat;
        stat.path = name;
        stat.type = ItemType(type);
        QCOMPARE(vfs->statTypeVirtualFile(&stat, nullptr), virtualFile);
        // A match also rewrites the type in place to ItemTypeVirtualFile; without a match the
        // entry must keep the type it came with.
        QCOMPARE(int(stat.type), virtualFile ? int(ItemTypeVirtualFile) : type);
    }

    void dehydrate_data()
    {
        // Pin states as numbers, -1 for none.
        QTest::addColumn<int>("filePin");
        QTest::addColumn<int>("folderPin");
        QTest::addColumn<int>("placeholderPin");
        // Where nothing is pinned content stays local, which the placeholder must not inherit.
        QTest::newRow("nothing pinned") << -1 << -1 << int(PinState::Unspecified);
        // The placeholder would inherit Unspecified from the folder anyway, so no explicit pin is
        // stored for it and -1 is expected.
        QTest::newRow("unspecified folder") << -1 << int(PinState::Unspecified) << -1;
        QTest::newRow("online-only moves to the placeholder") << int(PinState::OnlineOnly) << -1 << int(PinState::OnlineOnly);
        QTest::newRow("always-local becomes unspecified") << int(PinState::AlwaysLocal) << -1 << int(PinState::Unspecified);
        // Here the placeholder needs its own Unspecified pin; without one it would inherit
        // AlwaysLocal from the folder.
        QTest::newRow("always-local folder") << -1 << int(PinState::AlwaysLocal) << int(PinState::Unspecified);
    }

    void dehydrate()
    {
        QFETCH(int, filePin);
        QFETCH(int, folderPin);
        QFETCH(int, placeholderPin);
        Folder f;
        QVERIFY(QDir().mkpath(f.path(QStringLiteral("dir"))));
        f.write(QStringLiteral("dir/a.txt"), "12345", serverMtime);
        if (folderPin >= 0)
            QVERIFY(f.vfs->setPinState(QStringLiteral("dir"), PinState(folderPin)));
        if (filePin >= 0)
            QVERIFY(f.vfs->setPinState(QStringLiteral("dir/a.txt"), PinState(filePin)));

        const auto result = f.vfs->dehydratePlaceholder(fileItem(QStringLiteral("dir/a.txt"), QStringLiteral("dir/a.txt.quaystone")));

        QVERIFY2(result, qPrintable(result ? QString() : result.error()));
        QCOMPARE(whatIsAt(f.path(QStringLiteral("dir/a.txt"))), QByteArray("missing"));
        QCOMPARE(whatIsAt(f.path(QStringLiteral("dir/a.txt.quaystone"))), QByteArray(" "));
        QCOMPARE(FileSystem::getModTime(f.path(QStringLiteral("dir/a.txt.quaystone"))), serverMtime);
        // The pin must leave the old name as well as reach the new one, and the folder's own pin
        // has to stay as it was set.
        QCOMPARE(f.rawPin(QStringLiteral("dir/a.txt")), -1);
        QCOMPARE(f.rawPin(QStringLiteral("dir/a.txt.quaystone")), placeholderPin);
        QCOMPARE(f.rawPin(QStringLiteral("dir")), folderPin);
    }

    // A refused dehydration leaves the real file, writes no placeholder and moves no pin.
    void dehydrateRefused_data()
    {
        QTest::addColumn<Setup>("setup");
        QTest::addColumn<QString>("error");
        QTest::addColumn<QByteArray>("atFile");
        QTest::addColumn<QByteArray>("atPlaceholder");
        QTest::newRow("placeholder name taken") << Setup([](Folder &f) {
            f.write(QStringLiteral("a.txt"), "12345", serverMtime);
            f.write(QStringLiteral("a.txt.quaystone"), "other content");
        }) << nameTaken << QByteArray("12345") << QByteArray("other content");
        QTest::newRow("symlink to replace") << Setup([](Folder &f) {
            QVERIFY(writeFile(f.outside(QStringLiteral("target")), "12345"));
            QVERIFY(QFile::link(f.outside(QStringLiteral("target")), f.path(QStringLiteral("a.txt"))));
        }) << QStringLiteral("Cannot replace a.txt by a placeholder: it is not a file")
           << QByteArray("link") << QByteArray("missing");
        QTest::newRow("directory to replace") << Setup([](Folder &f) { QVERIFY(QDir().mkpath(f.path(QStringLiteral("a.txt")))); })
                                              << QStringLiteral("Cannot replace a.txt by a placeholder: it is not a file") << QByteArray("dir")
                                              << QByteArray("missing");
    }

    void dehydrateRefused()
    {
        QFETCH(Setup, setup);
        QFETCH(QString, error);
        QFETCH(QByteArray, atFile);
        QFETCH(QByteArray, atPlaceholder);
        Folder f;
        setup(f);
        // OnlineOnly is the pin that a successful dehydration carries over to the placeholder, so
        // a pin moved before the refusal would show up under the wrong name below.
        QVERIFY(f.vfs->setPinState(QStringLiteral("a.txt"), PinState::OnlineOnly));

        const auto result = f.vfs->dehydratePlaceholder(fileItem(QStringLiteral("a.txt"), QStringLiteral("a.txt.quaystone")));

        QVERIFY(!result);
        QCOMPARE(result.error(), error);
        QCOMPARE(whatIsAt(f.path(QStringLiteral("a.txt"))), atFile);
        QCOMPARE(whatIsAt(f.path(QStringLiteral("a.txt.quaystone"))), atPlaceholder);
        QCOMPARE(f.rawPin(QStringLiteral("a.txt")), int(PinState::OnlineOnly));
        QCOMPARE(f.rawPin(QStringLiteral("a.txt.quaystone")), -1);
        if (atFile == "link")
            QCOMPARE(readFile(f.outside(QStringLiteral("target"))), QByteArray("12345"));
    }

    // In a sticky directory another user's file cannot be removed although
    // the placeholder can be written: the call fails and leaves no placeholder.
    void dehydrateWhenTheRealFileCannotBeRemoved()
    {
        if (::geteuid() != 0)
            QSKIP("Needs root to hand the call to an unprivileged user");
        Folder f;
        QVERIFY(QDir().mkpath(f.path(QStringLiteral("shared"))));
        f.write(QStringLiteral("shared/a.txt"), "12345", serverMtime);
        QVERIFY(f.vfs->setPinState(QStringLiteral("shared/a.txt"), PinState::AlwaysLocal));
        // The mode goes before the journal it uses is closed. Both are released here so that the
        // child can open the same journal file for itself.
        f.vfs.reset();
        f.journal->close();
        // The child has to reach the folder and write to the journal, so every level is opened up.
        // What remains to stop it is the sticky bit set on "shared" below.
        for (const QString &dir : { f.base.path(), f.path(), f.base.filePath(QStringLiteral("db")) })
            QVERIFY(setMode(dir, 0777));
        QVERIFY(setMode(f.journalPath(), 0666));
        // With the sticky bit, everyone may create entries, but a file can be removed only by its
        // owner, the directory's owner or a privileged user. Root owns both here, so the child can
        // write the placeholder but not remove a.txt.
        QVERIFY(setMode(f.path(QStringLiteral("shared")), 01777));

        const QString answer = callUnprivileged({ QStringLiteral("dehydrate"), f.path(), f.journalPath(), QStringLiteral("shared/a.txt"),
            QStringLiteral("shared/a.txt.quaystone") });
        if (answer.isEmpty())
            QSKIP("Cannot run as an unprivileged user");

        // This is the text for EPERM, which the sticky bit causes; a directory without write
        // permission gives "Permission denied" instead, as in the create case.
        QCOMPARE(answer, QStringLiteral("Operation not permitted"));
        QCOMPARE(whatIsAt(f.path(QStringLiteral("shared/a.txt"))), QByteArray("12345"));
        QCOMPARE(whatIsAt(f.path(QStringLiteral("shared/a.txt.quaystone"))), QByteArray("missing"));
        // Opened again in this process, because rawPin reads the pins through this journal object.
        QVERIFY(f.journal->open());
        QCOMPARE(f.rawPin(QStringLiteral("shared/a.txt")), int(PinState::AlwaysLocal));
        QCOMPARE(f.rawPin(QStringLiteral("shared/a.txt.quaystone")), -1);
    }

    void updateMetadata_data()
    {
        QTest::addColumn<bool>("exists");
        QTest::addColumn<qint64>("mtime");
        QTest::addColumn<QString>("error");
        QTest::newRow("sets the time") << true << serverMtime << QString();
        QTest::newRow("no time") << true << qint64(0) << invalidTime;
        // The %1 is filled in by the test, as the path in the temporary directory is not known
        // while the rows are built.
        QTest::newRow("placeholder vanished") << false << serverMtime << QStringLiteral("Could not set the modification time of %1");
    }

    // A symlink put in a placeholder's place keeps its target's time.
    void updateMetadataDoesNotFollowSymlinks()
    {
        Folder f;
        const QString target = f.outside(QStringLiteral("target"));
        QVERIFY(writeFile(target, "precious"));
        QVERIFY(FileSystem::setModTime(target, serverMtime - 100));
        QVERIFY(QFile::link(target, f.path(QStringLiteral("a.quaystone"))));
        // The result is not looked at; what counts is that the target still has its older time.
        // Following the link would have set it to serverMtime.
        f.vfs->updateMetadata(f.path(QStringLiteral("a.quaystone")), serverMtime, 1, "id");
        QCOMPARE(FileSystem::getModTime(target), serverMtime - 100);
    }

    void updateMetadata()
    {
        QFETCH(bool, exists);
        QFETCH(qint64, mtime);
        QFETCH(QString, error);
        Folder f;
        const QString path = f.path(QStringLiteral("a.quaystone"));
        // Written with the older default time, so the comparison at the end succeeds only if the
        // call really set the new one.
        if (exists)
            f.write(QStringLiteral("a.quaystone"), " ");
        const auto result = f.vfs->updateMetadata(path, mtime, 1, "id");
        QCOMPARE(result ? QString() : result.error(), error.contains(QLatin1String("%1")) ? error.arg(path) : error);
        if (result)
            QCOMPARE(FileSystem::getModTime(path), mtime);
    }

    // Suffixed rows that are not virtual files go at start; the disk is not touched.
    void startClearsSuffixedRealFileRows()
    {
        // Folder has already started a mode on the still empty journal. The rows are added
        // afterwards, so a second start is needed for them to be cleared.
        Folder f;
        const QList<QPair<QByteArray, ItemType>> rows {
            { "a.quaystone", ItemTypeFile },
            { "b.quaystone", ItemTypeVirtualFile },
            { "c.quaystone", ItemTypeVirtualFileDownload },
            { "d.quaystone", ItemTypeVirtualFileDehydration },
            { "dir.quaystone", ItemTypeDirectory },
            { "dir.quaystone/e.txt", ItemTypeFile },
            { "f.txt", ItemTypeFile },
        };
        for (const auto &row : rows) {
            SyncJournalFileRecord record;
            record._path = row.first;
            record._type = row.second;
            record._modtime = serverMtime;
            record._etag = "etag";
            record._fileId = "id-" + row.first;
            QVERIFY(f.journal->setFileRecord(record));
        }
        f.write(QStringLiteral("a.quaystone"), "real content");

        auto vfs = startSuffixMode(f.path(), f.journal.get());
        QVERIFY(vfs);

        QStringList left;
        // The empty path selects the whole journal. The comparison below depends on the order in
        // which the rows are delivered, not just on which ones are left.
        f.journal->getFilesBelowPath(QByteArray(), [&left](const SyncJournalFileRecord &record) { left.append(QString::fromUtf8(record._path)); });
        // Gone are a.quaystone, d.quaystone and the directory row dir.quaystone. The row
        // dir.quaystone/e.txt stays because its own name does not end in the suffix, even though
        // its parent's row was removed.
        QCOMPARE(left, QStringList({ QStringLiteral("b.quaystone"), QStringLiteral("c.quaystone"), QStringLiteral("dir.quaystone/e.txt"),
                           QStringLiteral("f.txt") }));
        QCOMPARE(whatIsAt(f.path(QStringLiteral("a.quaystone"))), QByteArray("real content"));
    }
};

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    // Seven arguments are the program, the option and the five values for runUnprivilegedCall; an
    // empty rename target still counts as one. The check comes before qExec, which would otherwise
    // try to read the option as its own.
    if (argc == 7 && qstrcmp(argv[1], unprivilegedOption) == 0) {
        QStringList args;
        for (int i = 2; i < argc; ++i)
            args.append(QString::fromUtf8(argv[i]));
        return runUnprivilegedCall(args);
    }
    TestVfsSuffix test;
    return QTest::qExec(&test, argc, argv);
}

#include "testvfssuffix.moc"
