// PropagateDownloadFile with a suffix-mode virtual-files object: placeholders
// are created and dehydrated without a transfer, and a hydrated file takes
// its placeholder's place and pin state.

#include "common/journal/syncjournaldb.h"
#include "common/remotepermissions.h"
#include "config/filesystem.h"
#include "fixtures/downloadfixture.h"
#include "fixtures/suffixmode.h"

#include <QDir>
#include <QFileInfo>
#include <QtTest>

using namespace DownloadTest;

namespace {

// Runs single items through a download propagator against a test server, a local folder and a
// journal, all held by one Fixture. The tests share one order: pick or prime the virtual-files
// object, put the file on the server, lay down the local state, build the item, run it, then
// compare item, disk, journal rows and pins. Rows that need a refusal use the double in f.vfs,
// which also records what it was asked to do; other suffix-mode rows use the plug-in. The constant
// must equal the ending that mode uses, because the tests build placeholder names by hand, as in
// a.txt.quaystone.
const QString suffix = QStringLiteral(".quaystone");

// An empty string skips the parser and gives a default-constructed value; letters such as "WDNV"
// or "S" are parsed like a string received from the server.
RemotePermissions permissionsOf(const QString &letters)
{
    return letters.isEmpty() ? RemotePermissions() : RemotePermissions::fromServerString(letters);
}

/// The pin stored for exactly `path`, -1 when the journal cannot say.
int rawPin(Fixture &f, const QString &path)
{
    // The raw lookup does not resolve parents: a path without a pin of its own reads as Inherited,
    // even below a pinned directory. Returning -1 for a failed lookup makes the caller's
    // comparison fail with a number, where dereferencing an empty result would be undefined.
    const auto pin = f.journal->internalPinStates().rawForPath(path.toUtf8());
    return pin ? int(*pin) : -1;
}

// The plug-in's mode where the case needs no refusal, else the test double
// primed with the refusal.
void chooseVfs(Fixture &f, const std::function<void(SuffixVfs &)> &refuse = {})
{
    // A default-constructed std::function tests false, so calling with the fixture alone selects
    // the plug-in. The double is started before the callback runs, so the callback primes an
    // object that already knows its folder and journal.
    if (refuse) {
        f.vfs->startIn(f.localPath(), f.journal.get());
        refuse(*f.vfs);
        return;
    }
    f.suffixMode = startSuffixMode(f.localPath(), f.journal.get());
    QVERIFY(f.suffixMode);
}

bool isWritable(const QString &path)
{
    // Reads the owner's write bit from a fresh QFileInfo. QFileInfo::isWritable would answer for
    // the user running the test, and for root on Unix that is true even for a read-only file.
    return QFileInfo(path).permissions() & QFileDevice::WriteOwner;
}

} // namespace

// QtTest calls a test once per row of its _data function. The Fixture is a local of the test body,
// so journal rows, pins and files cannot leak from one row into the next.
class TestPropagateDownloadVfs : public QObject
{
    Q_OBJECT

private slots:
    // A new placeholder is written by the virtual-files object without any
    // request; the journal records it as a virtual file. A refusal of the
    // virtual-files object is the item's error.
    void placeholderCreation_data()
    {
        QTest::addColumn<QString>("createError");
        QTest::addColumn<QString>("permissions");
        QTest::addColumn<int>("status");
        QTest::addColumn<bool>("writable");

        QTest::newRow("created") << QString() << "WDNV" << int(SyncFileItem::Success) << true;
        // "S" holds no W, so the placeholder must end up without the owner's write bit, while the
        // "WDNV" row keeps it.
        QTest::newRow("read-only share") << QString() << "S" << int(SyncFileItem::Success) << false;
        // The writable value has no effect in this row, because the test returns on the failed
        // status before it looks at the file mode.
        QTest::newRow("refused") << "no room for placeholders" << "WDNV" << int(SyncFileItem::NormalError) << true;
    }
    void placeholderCreation()
    {
        QFETCH(QString, createError);
        QFETCH(QString, permissions);
        QFETCH(int, status);
        QFETCH(bool, writable);

        Fixture f;
        // The error text doubles as the switch: a non-empty one selects the double and is also the
        // exact text expected on the item later.
        if (createError.isEmpty())
            chooseVfs(f);
        else
            chooseVfs(f, [&](SuffixVfs &vfs) { vfs.createError = createError; });
        // The server holds real content, so a download by mistake would show up as a GET request
        // and as something other than the single space expected in the placeholder.
        f.server.createFile(user, QStringLiteral("dir/a.txt"), "remote content", serverMtime);
        QDir().mkpath(f.localPath(QStringLiteral("dir")));
        const QString placeholder = QStringLiteral("dir/a.txt") + suffix;
        SyncFileItemPtr item = downItem(f, QStringLiteral("dir/a.txt"), TREELAY_INSTRUCTION_NEW, ItemTypeVirtualFile);
        // The item is built from the server's name and then both local names are changed to the
        // suffixed one. From here on the outcome and the journal row are found under
        // dir/a.txt.quaystone, while the etag is still looked up under dir/a.txt.
        item->_file = item->_originalFile = placeholder;
        item->_remotePerm = permissionsOf(permissions);

        const Outcome outcome = f.run({ item });
        QVERIFY(outcome.finished);
        const auto done = outcome.item(placeholder);
        QCOMPARE(int(done->_status), status);
        QVERIFY(f.requests("GET").isEmpty());
        QVERIFY(!QFileInfo::exists(f.localPath(QStringLiteral("dir/a.txt"))));
        if (status != SyncFileItem::Success) {
            // One entry with the relative path shows the object was asked exactly once and that
            // the error came from its refusal, not from an earlier step.
            QCOMPARE(f.vfs->created, QStringList { placeholder });
            QCOMPARE(done->_errorString, createError);
            QVERIFY(!f.row(placeholder).isValid());
            return;
        }
        QCOMPARE(readFile(f.localPath(placeholder)), QByteArray(" "));
        QCOMPARE(FileSystem::getModTime(f.localPath(placeholder)), serverMtime);
        QCOMPARE(isWritable(f.localPath(placeholder)), writable);
        const SyncJournalFileRecord rec = f.row(placeholder);
        QVERIFY(rec.isValid());
        QCOMPARE(int(rec._type), int(ItemTypeVirtualFile));
        QCOMPARE(rec._etag, f.serverEtag(QStringLiteral("dir/a.txt")));
        // The vector must hold exactly one entry, so this also checks that a single completion was
        // seen, with no active job counted at that moment.
        QCOMPARE(outcome.activeJobsAtCompletion, QVector<int> { 0 });
    }

    // Dehydration turns an unchanged local file into its placeholder: the
    // file's record goes, the placeholder's comes. A file changed since
    // discovery is left exactly as it is and another sync is asked for.
    void dehydration_data()
    {
        QTest::addColumn<bool>("changeAfterDiscovery");
        QTest::addColumn<QString>("dehydrateError");
        QTest::addColumn<QString>("permissions");
        QTest::addColumn<int>("status");
        QTest::addColumn<QString>("error");

        QTest::newRow("unchanged") << false << QString() << "WDNV" << int(SyncFileItem::Success) << QString();
        QTest::newRow("unchanged, read-only share") << false << QString() << "S" << int(SyncFileItem::Success) << QString();
        // Only this row changes the file, so it is the only one that expects another sync; a
        // refusal by the object is a plain error without one.
        QTest::newRow("changed since discovery")
            << true << QString() << "WDNV" << int(SyncFileItem::SoftError) << QStringLiteral("File has changed since discovery");
        QTest::newRow("refused") << false << QStringLiteral("cannot dehydrate") << "WDNV" << int(SyncFileItem::NormalError)
                                 << QStringLiteral("cannot dehydrate");
    }
    void dehydration()
    {
        QFETCH(bool, changeAfterDiscovery);
        QFETCH(QString, dehydrateError);
        QFETCH(QString, permissions);
        QFETCH(int, status);
        QFETCH(QString, error);

        Fixture f;
        if (dehydrateError.isEmpty())
            chooseVfs(f);
        else
            chooseVfs(f, [&](SuffixVfs &vfs) { vfs.dehydrateError = dehydrateError; });
        const QString path = QStringLiteral("a.txt");
        const QString placeholder = path + suffix;
        f.server.createFile(user, path, "remote content", serverMtime);
        f.writeLocal(path, "local content");
        f.record(path, ItemTypeFile);
        SyncFileItemPtr item = downItem(f, path, TREELAY_INSTRUCTION_SYNC, ItemTypeVirtualFileDehydration);
        // The item keeps the plain name in _file and carries the placeholder's name as its rename
        // target, which is why the outcome is looked up by the plain path below.
        item->_renameTarget = placeholder;
        // Size and modification time are taken from disk before the optional edit, so they stand
        // for what discovery saw. Taken after it, they would match the edited file and the change
        // could not be noticed.
        item->_previousSize = QFileInfo(f.localPath(path)).size();
        item->_previousModtime = FileSystem::getModTime(f.localPath(path));
        item->_remotePerm = permissionsOf(permissions);
        QByteArray localContent = "local content";
        // The edit grows the file from 13 to 22 bytes, so it differs from the remembered size even
        // if both writes get the same modification time.
        if (changeAfterDiscovery) {
            localContent += " and more";
            f.writeLocal(path, localContent);
        }

        const Outcome outcome = f.run({ item });
        QVERIFY(outcome.finished);
        const auto done = outcome.item(path);
        QCOMPARE(int(done->_status), status);
        QCOMPARE(done->_errorString, error);
        QCOMPARE(outcome.resyncNeeded, changeAfterDiscovery);
        QVERIFY(f.requests("GET").isEmpty());
        if (status != SyncFileItem::Success) {
            QCOMPARE(readFile(f.localPath(path)), localContent);
            QVERIFY(!QFileInfo::exists(f.localPath(placeholder)));
            QVERIFY(f.row(path).isValid());
            QVERIFY(!f.row(placeholder).isValid());
            // Only the refused row runs on the double; the changed row uses the plug-in, so there
            // the list in f.vfs says nothing about the run.
            if (!dehydrateError.isEmpty())
                QCOMPARE(f.vfs->dehydrated, QStringList { path });
            return;
        }
        QVERIFY(!QFileInfo::exists(f.localPath(path)));
        QCOMPARE(QFileInfo(f.localPath(placeholder)).size(), qint64(1));
        // The expectation is derived from the letters: "WDNV" contains W and must be writable, "S"
        // does not and must be read-only.
        QCOMPARE(isWritable(f.localPath(placeholder)), permissions.contains(QLatin1Char('W')));
        QVERIFY(!f.row(path).isValid());
        const SyncJournalFileRecord rec = f.row(placeholder);
        QVERIFY(rec.isValid());
        QCOMPARE(int(rec._type), int(ItemTypeVirtualFile));
    }

    // Hydration: the content lands under the plain name, the suffixed
    // placeholder and its record go, and the placeholder's own pin moves to
    // the file. A file that is here now is not online only any more. The
    // plain name already taken (the user dropped the suffix) is no local
    // change in suffix mode; a mode that keeps placeholders in place checks it.
    void hydration_data()
    {
        QTest::addColumn<int>("mode");
        QTest::addColumn<bool>("plainNameTaken");
        QTest::addColumn<int>("placeholderPin");
        QTest::addColumn<int>("status");
        QTest::addColumn<int>("filePin");

        const int inherited = int(PinState::Inherited);
        QTest::newRow("pinned always local") << int(Vfs::WithSuffix) << false << int(PinState::AlwaysLocal) << int(SyncFileItem::Success)
                                             << int(PinState::AlwaysLocal);
        QTest::newRow("unpinned") << int(Vfs::WithSuffix) << false << inherited << int(SyncFileItem::Success) << inherited;
        QTest::newRow("pinned online only") << int(Vfs::WithSuffix) << false << int(PinState::OnlineOnly) << int(SyncFileItem::Success)
                                            << int(PinState::Unspecified);
        QTest::newRow("plain name taken") << int(Vfs::WithSuffix) << true << int(PinState::AlwaysLocal) << int(SyncFileItem::Success)
                                          << int(PinState::AlwaysLocal);
        // The mode is only reported by the double, so the row needs no real in-place plug-in. The
        // expected file pin is Inherited because a failed hydration must not move the
        // placeholder's pin.
        QTest::newRow("plain name taken, in-place mode")
            << int(Vfs::WindowsCfApi) << true << int(PinState::AlwaysLocal) << int(SyncFileItem::SoftError) << inherited;
    }
    void hydration()
    {
        QFETCH(int, mode);
        QFETCH(bool, plainNameTaken);
        QFETCH(int, placeholderPin);
        QFETCH(int, status);
        QFETCH(int, filePin);

        Fixture f;
        if (mode == Vfs::WithSuffix)
            chooseVfs(f);
        else
            chooseVfs(f, [&](SuffixVfs &vfs) { vfs.reportedMode = Vfs::Mode(mode); });
        const QString path = QStringLiteral("dir/a.txt");
        const QString placeholder = path + suffix;
        const QByteArray content = "the real content";
        f.server.createFile(user, path, content, serverMtime);
        f.writeLocal(placeholder, " ");
        f.record(placeholder, ItemTypeVirtualFile);
        // The unpinned row stores nothing at all, so it covers a placeholder with no pin entry,
        // not one with an explicit Inherited entry.
        if (placeholderPin != int(PinState::Inherited))
            QVERIFY(f.journal->internalPinStates().setForPath(placeholder.toUtf8(), PinState(placeholderPin)));
        SyncFileItemPtr item = downItem(f, path, TREELAY_INSTRUCTION_SYNC, ItemTypeVirtualFileDownload);
        // These values describe the one-byte placeholder. When the plain name is taken, the file
        // there has 13 bytes, so a mode that compares it with the item finds 13 against 1 and
        // stops; suffix mode must succeed despite the difference.
        item->_previousSize = 1;
        item->_previousModtime = 1600000000;
        if (plainNameTaken)
            f.writeLocal(path, " edited since");

        const Outcome outcome = f.run({ item });
        QVERIFY(outcome.finished);
        const auto done = outcome.item(path);
        QCOMPARE(int(done->_status), status);
        // Checked before the branch because both outcomes fix it: the moved pin on success, no pin
        // of its own on failure.
        QCOMPARE(rawPin(f, path), filePin);
        if (status != SyncFileItem::Success) {
            QCOMPARE(done->_errorString, QStringLiteral("File has changed since discovery"));
            QVERIFY(outcome.resyncNeeded);
            QCOMPARE(readFile(f.localPath(path)), QByteArray(" edited since"));
            QVERIFY(QFileInfo::exists(f.localPath(placeholder)));
            QVERIFY(f.row(placeholder).isValid());
            QCOMPARE(rawPin(f, placeholder), placeholderPin);
            return;
        }
        QCOMPARE(readFile(f.localPath(path)), content);
        QVERIFY(!QFileInfo::exists(f.localPath(placeholder)));
        QVERIFY(!f.row(placeholder).isValid());
        QCOMPARE(int(f.row(path)._type), int(ItemTypeFile));
        // Inherited is what a path without an entry reads as, so this shows the pin was moved and
        // not merely copied.
        QCOMPARE(rawPin(f, placeholder), int(PinState::Inherited));
        // No download entry may outlive the finished transfer.
        QVERIFY(!f.journal->getDownloadInfo(path)._valid);
    }

    // An ordinary download pinned online only, itself or through its
    // directory, ends Unspecified; other pins stay.
    void onlineOnlyEndsUnspecified_data()
    {
        QTest::addColumn<QString>("pinnedPath");
        QTest::addColumn<int>("pin");
        QTest::addColumn<int>("filePin");

        QTest::newRow("file online only") << "dir/a.txt" << int(PinState::OnlineOnly) << int(PinState::Unspecified);
        // The file has no pin of its own here and gets its state from the directory. Afterwards it
        // must hold its own Unspecified, since changing the directory would affect its other
        // children.
        QTest::newRow("directory online only") << "dir" << int(PinState::OnlineOnly) << int(PinState::Unspecified);
        QTest::newRow("file always local") << "dir/a.txt" << int(PinState::AlwaysLocal) << int(PinState::AlwaysLocal);
    }
    void onlineOnlyEndsUnspecified()
    {
        QFETCH(QString, pinnedPath);
        QFETCH(int, pin);
        QFETCH(int, filePin);

        Fixture f;
        chooseVfs(f);
        const QString path = QStringLiteral("dir/a.txt");
        f.server.createFile(user, path, "content", serverMtime);
        // The run contains no item that creates the directory, so the test makes it for the
        // download to land in.
        QDir().mkpath(f.localPath(QStringLiteral("dir")));
        QVERIFY(f.journal->internalPinStates().setForPath(pinnedPath.toUtf8(), PinState(pin)));

        const Outcome outcome = f.run({ downItem(f, path, TREELAY_INSTRUCTION_NEW, ItemTypeFile) });
        QCOMPARE(int(outcome.item(path)->_status), int(SyncFileItem::Success));
        QCOMPARE(readFile(f.localPath(path)), QByteArray("content"));
        QCOMPARE(rawPin(f, path), filePin);
        // When the file itself was pinned this repeats the file's expectation; for "dir" it
        // demands that the directory is still OnlineOnly after the file became Unspecified.
        QCOMPARE(rawPin(f, pinnedPath), pinnedPath == path ? filePin : pin);
    }

    // A replaced file the virtual-files object cannot convert stays as it
    // was; the item fails with the object's text.
    void conversionRefused()
    {
        Fixture f;
        f.vfs->startIn(f.localPath(), f.journal.get());
        f.vfs->convertError = QStringLiteral("placeholder is busy");
        const QString path = QStringLiteral("a.txt");
        f.server.createFile(user, path, "new content", serverMtime);
        f.writeLocal(path, "old content");
        SyncFileItemPtr item = downItem(f, path, TREELAY_INSTRUCTION_SYNC, ItemTypeFile);
        // Matching size and time let the item pass the check for local changes, so the run gets as
        // far as the conversion that is refused.
        item->_previousSize = QFileInfo(f.localPath(path)).size();
        item->_previousModtime = FileSystem::getModTime(f.localPath(path));

        const Outcome outcome = f.run({ item });
        const auto done = outcome.item(path);
        QCOMPARE(int(done->_status), int(SyncFileItem::NormalError));
        QCOMPARE(done->_errorString, QStringLiteral("placeholder is busy"));
        QCOMPARE(readFile(f.localPath(path)), QByteArray("old content"));
        QCOMPARE(f.vfs->converted.size(), 1);
        // The object was handed a different path in the same directory as the target. Conversion
        // thus happens before the new content takes the target's name, which is why a refusal
        // leaves the old content in place.
        QVERIFY(f.vfs->converted.first() != f.localPath(path));
        QCOMPARE(QFileInfo(f.vfs->converted.first()).path(), QFileInfo(f.localPath(path)).path());
    }

    // Without virtual files a placeholder item is an ordinary download.
    void placeholderWithoutVirtualFilesDownloads()
    {
        Fixture f;
        f.vfs->reportedMode = Vfs::Off;
        const QString path = QStringLiteral("a.txt");
        f.server.createFile(user, path, "content", serverMtime);

        const Outcome outcome = f.run({ downItem(f, path, TREELAY_INSTRUCTION_NEW, ItemTypeVirtualFile) });
        QCOMPARE(int(outcome.item(path)->_status), int(SyncFileItem::Success));
        QCOMPARE(readFile(f.localPath(path)), QByteArray("content"));
        QVERIFY(f.vfs->created.isEmpty());
        // The item came in as a virtual file, but the journal must record what is really on disk,
        // otherwise a later sync would take a full file for a placeholder.
        QCOMPARE(int(f.row(path)._type), int(ItemTypeFile));
    }
};

// The guiless main creates a QCoreApplication, so there is an event loop for the runs but no
// display is needed.
QTEST_GUILESS_MAIN(TestPropagateDownloadVfs)
#include "testpropagatedownloadvfs.moc"
