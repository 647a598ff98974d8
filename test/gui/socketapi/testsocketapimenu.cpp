// The context menu the socket API offers for a selection, line by line:
// synced, new, read-only, encrypted and conflicting items, the sharing gates
// of the server, the direct editor, pin states of folders with virtual
// files, selections across folders, and a folder of a disconnected account.

#include "common/utility.h"
#include "common/vfs/plugin.h"
#include "fixtures/socketapifixture.h"

using namespace SocketApiTest;

namespace {
const QString alice = QStringLiteral("alice");

// Builds one expected reply line. An enabled SHARE gives "MENU_ITEM:SHARE::Share options", a
// disabled one "MENU_ITEM:SHARE:d:Share options", so the flag sits between the two colons.
QString item(const QString &command, bool enabled, const QString &text)
{
    return QStringLiteral("MENU_ITEM:%1%2%3").arg(command, enabled ? QStringLiteral("::") : QStringLiteral(":d:"), text);
}

// The date is fixed and in UTC, so init(), which creates the file, and menu_data(), which selects
// it, get the same name from separate calls.
QString conflictName(const QString &name)
{
    return Utility::makeConflictFileName(name, QDateTime(QDate(2024, 1, 2), QTime(3, 4, 5), Qt::UTC), alice);
}

// The lines of a synced, shareable file: the menu's usual middle.
QStringList fileItems(bool enabled = true)
{
    // The order is part of what is tested, and the rows pick lines by index: 0 activity, 1
    // browser, 2 share options, 3 public link, 4 internal link. Inserting a line here shifts every
    // slice() and at() below.
    return { item(QStringLiteral("ACTIVITY"), enabled, QStringLiteral("Activity")),
        item(QStringLiteral("OPEN_PRIVATE_LINK"), enabled, QStringLiteral("Open in browser")),
        item(QStringLiteral("SHARE"), enabled, QStringLiteral("Share options")),
        item(QStringLiteral("COPY_PUBLIC_LINK"), enabled, QStringLiteral("Copy public link")),
        item(QStringLiteral("COPY_PRIVATE_LINK"), enabled, QStringLiteral("Copy internal link")) };
}

// A count of -1 means up to the end. slice(fileItems(), 1) drops the activity line, and
// slice(fileItems(), 0, 3) + slice(fileItems(), 4) leaves out just the public link.
QStringList slice(const QStringList &lines, int from, int count = -1)
{
    return lines.mid(from, count);
}

// The first line only reports the current state and is therefore always disabled; the flags say
// which of the two actions below it can be chosen.
QStringList pinItems(const QString &current, bool makeLocal, bool makeOnline)
{
    return { item(QStringLiteral("CURRENT_PIN"), false, current), item(QStringLiteral("MAKE_AVAILABLE_LOCALLY"), makeLocal, QStringLiteral("Make always available locally")),
        item(QStringLiteral("MAKE_ONLINE_ONLY"), makeOnline, QStringLiteral("Free up local space")) };
}
}

class TestSocketApiMenu : public QObject, public SocketApiTest::Fixture
{
    Q_OBJECT

    QMap<QString, Folder *> _folders;

    /// "alias:relative path" or an absolute path, to the absolute path.
    QString resolve(const QString &spec) const
    {
        const int colon = spec.indexOf(QLatin1Char(':'));
        // Absolute paths pass through untouched, even with a colon in them. Text without a colon
        // does too, which is how the empty argument reaches the request unchanged.
        if (spec.startsWith(QLatin1Char('/')) || colon < 0)
            return spec;
        // The alias has to be one that init() put into the map, since value() yields a null
        // pointer for an unknown key. "one:ro/new.txt" becomes the clean path of folder "one" plus
        // "/ro/new.txt".
        return _folders.value(spec.left(colon))->cleanPath() + QLatin1Char('/') + spec.mid(colon + 1);
    }

    /// A journal row for `path` of the folder, and the item on disk.
    void place(const QString &alias, const QString &path, ItemType type, const QByteArray &permissions, bool onServer = true)
    {
        Folder *folder = _folders.value(alias);
        const QString local = folder->cleanPath() + QLatin1Char('/') + path;
        // Every type but a directory gets a real one-byte file, virtual files included; what sets
        // those apart is the type in their journal row.
        if (type == ItemTypeDirectory)
            QDir().mkpath(local);
        else
            FolderTest::writeFile(local, "x");
        // Without a row the item exists on disk only, which is how the "new" items are made. The
        // permissions are then ignored.
        if (onServer)
            setRecord(folder, path, type, permissions);
    }

private slots:
    void initTestCase()
    {
        QVERIFY(initSocketSuite());
        // Folders "two" and "off" are set up with this plug-in in init(), before each row, so
        // without it no row could run. A skip here skips the whole test.
        if (!isVfsPluginAvailable(Vfs::WithSuffix))
            QSKIP("the suffix plug-in is not built");
    }

    void init()
    {
        QVERIFY(initServer());
        // Set before the account connects, so that the editor is there to be fetched. It handles
        // text/markdown only: notes.md gets the edit line while file.txt keeps the browser line.
        _server->directEditing().setEditors(QJsonObject { { QStringLiteral("text"),
            QJsonObject { { "id", "text" }, { "name", "Text" }, { "mimetypes", QJsonArray { "text/markdown" } }, { "optionalMimetypes", QJsonArray() } } } });
        AccountStatePtr offline;
        // The call returns the connected account and hands back a second one through its argument.
        // The inner parentheses mark the assignment as intended.
        QVERIFY((_alice = connectedAlice(&offline)));
        // The editor list may arrive after the connection is up. Asking for the menu before that
        // would make the notes.md row depend on timing.
        QTRY_VERIFY_WITH_TIMEOUT(_alice->account()->capabilities().directEditorCount() == 1, 30000);
        QVERIFY(offline && !offline->isConnected());

        _folders.insert(QStringLiteral("one"), addFolder(_alice, QStringLiteral("one")));
        _folders.insert(QStringLiteral("two"), addFolder(_alice, QStringLiteral("two"), QStringLiteral("/Two"), Vfs::WithSuffix));
        _folders.insert(QStringLiteral("off"), addFolder(offline, QStringLiteral("off"), QStringLiteral("/Off"), Vfs::WithSuffix));
        // place() dereferences these pointers, so a folder that could not be added has to stop the
        // set-up here.
        for (Folder *folder : qAsConst(_folders))
            QVERIFY(folder);

        place(QStringLiteral("one"), QStringLiteral("file.txt"), ItemTypeFile, "WDNVCKR");
        place(QStringLiteral("one"), QStringLiteral("dir"), ItemTypeDirectory, "WDNVCKR");
        place(QStringLiteral("one"), QStringLiteral("notes.md"), ItemTypeFile, "WDNVCKR");
        // Differs from file.txt only in the missing R, so the refused resharing in its row can
        // come from nothing else.
        place(QStringLiteral("one"), QStringLiteral("noreshare.txt"), ItemTypeFile, "WDNVCK");
        place(QStringLiteral("one"), QStringLiteral("noresharedir"), ItemTypeDirectory, "WDNVCK");
        place(QStringLiteral("one"), QStringLiteral("new.txt"), ItemTypeFile, {}, false);
        // This directory lacks C and K, which the other directories have. The items inside it give
        // the rows where files may not be added.
        place(QStringLiteral("one"), QStringLiteral("ro"), ItemTypeDirectory, "WDNV");
        place(QStringLiteral("one"), QStringLiteral("ro/new.txt"), ItemTypeFile, {}, false);
        place(QStringLiteral("one"), QStringLiteral("ro/") + conflictName(QStringLiteral("a.txt")), ItemTypeFile, "DNVR");
        place(QStringLiteral("one"), QStringLiteral("ro/") + conflictName(QStringLiteral("b.txt")), ItemTypeFile, {}, false);
        place(QStringLiteral("one"), conflictName(QStringLiteral("report.txt")), ItemTypeFile, "DNVR");
        // The same as the conflict copy above but without V, which is enough to lose the resolve
        // entry in the menu.
        place(QStringLiteral("one"), conflictName(QStringLiteral("fixed.txt")), ItemTypeFile, "DNR");
        place(QStringLiteral("one"), QStringLiteral("secret.txt"), ItemTypeFile, "WDNVCKR");
        // place() has no argument for the mangled name, so the row is read back, changed and
        // stored again. All else equals file.txt, so the name alone accounts for the disabled
        // lines.
        SyncJournalFileRecord secret;
        QVERIFY(_folders.value(QStringLiteral("one"))->journal()->getFileRecord(QStringLiteral("secret.txt"), &secret));
        secret._e2eMangledName = "0123456789abcdef";
        QVERIFY(_folders.value(QStringLiteral("one"))->journal()->setFileRecord(secret));

        place(QStringLiteral("two"), QStringLiteral("dehydrated"), ItemTypeDirectory, "WDNVCKR");
        place(QStringLiteral("two"), QStringLiteral("dehydrated/a.txt"), ItemTypeVirtualFile, "WDNVCKR");
        place(QStringLiteral("two"), QStringLiteral("dehydrated2/b.txt"), ItemTypeVirtualFile, "WDNVCKR");
        place(QStringLiteral("two"), QStringLiteral("online/c.txt"), ItemTypeVirtualFile, "WDNVCKR");
        place(QStringLiteral("two"), QStringLiteral("hydrated/d.txt"), ItemTypeFile, "WDNVCKR");
        place(QStringLiteral("two"), QStringLiteral("pinned"), ItemTypeDirectory, "WDNVCKR");
        place(QStringLiteral("two"), QStringLiteral("pinned/e.txt"), ItemTypeFile, "WDNVCKR");
        // On disk only, with no journal row, no children and no pin state of its own, so there is
        // nothing to derive an availability from.
        place(QStringLiteral("two"), QStringLiteral("unknown"), ItemTypeDirectory, {}, false);
        // Only these two directories get an explicit pin state. For "dehydrated", "dehydrated2"
        // and "hydrated" the expected text has to follow from the files in them.
        QVERIFY(_folders.value(QStringLiteral("two"))->vfs()->setPinState(QStringLiteral("online"), PinState::OnlineOnly));
        QVERIFY(_folders.value(QStringLiteral("two"))->vfs()->setPinState(QStringLiteral("pinned"), PinState::AlwaysLocal));
        place(QStringLiteral("off"), QStringLiteral("f.txt"), ItemTypeVirtualFile, "WDNVCKR");
    }

    void cleanup()
    {
        // The map holds plain pointers and does not own the folders. They are dropped before the
        // tear-down, and the next init() starts with an empty map.
        _folders.clear();
        stopAll();
    }

    void menu_data()
    {
        QTest::addColumn<QStringList>("selection");
        QTest::addColumn<QString>("capabilities"); // a JSON patch of the server's capabilities, or empty
        QTest::addColumn<QStringList>("expected");

        // The argument is the whole value of "public". menu() replaces top-level keys, so each
        // such patch swaps the complete files_sharing object, not just the part named here.
        const QString sharing = QStringLiteral("{\"files_sharing\":{\"public\":%1}}");
        QTest::newRow("synced file") << QStringList { "one:file.txt" } << QString() << fileItems();
        QTest::newRow("synced directory: no activity")
            << QStringList { "one:dir" } << QString() << slice(fileItems(), 1);
        QTest::newRow("direct editor: edit instead of the browser")
            << QStringList { "one:notes.md" } << QString()
            << QStringList { fileItems().at(0), item(QStringLiteral("EDIT"), true, QStringLiteral("Edit")) } + slice(fileItems(), 2);
        // The text stays "Copy public link" and only the command changes, from COPY_PUBLIC_LINK to
        // MANAGE_PUBLIC_LINKS. Comparing the visible texts alone would miss the difference.
        QTest::newRow("link password enforced")
            << QStringList { "one:file.txt" } << sharing.arg(QStringLiteral("{\"enabled\":true,\"password\":{\"enforced\":true}}"))
            << slice(fileItems(), 0, 3) + QStringList { item(QStringLiteral("MANAGE_PUBLIC_LINKS"), true, QStringLiteral("Copy public link")), fileItems().at(4) };
        QTest::newRow("link expiry enforced")
            << QStringList { "one:file.txt" } << sharing.arg(QStringLiteral("{\"enabled\":true,\"expire_date\":{\"enforced\":true}}"))
            << slice(fileItems(), 0, 3) + QStringList { item(QStringLiteral("MANAGE_PUBLIC_LINKS"), true, QStringLiteral("Copy public link")), fileItems().at(4) };
        QTest::newRow("public links off")
            << QStringList { "one:file.txt" } << sharing.arg(QStringLiteral("{\"enabled\":false}"))
            << slice(fileItems(), 0, 3) + slice(fileItems(), 4);
        QTest::newRow("share API off")
            << QStringList { "one:file.txt" } << QStringLiteral("{\"files_sharing\":{\"api_enabled\":false}}") << slice(fileItems(), 0, 2);
        // The refusal takes the place of both sharing lines, while the internal link stays enabled
        // because it creates no share.
        QTest::newRow("no resharing of a file")
            << QStringList { "one:noreshare.txt" } << QString()
            << slice(fileItems(), 0, 2) + QStringList { item(QStringLiteral("DISABLED"), false, QStringLiteral("Resharing this file is not allowed")), fileItems().at(4) };
        QTest::newRow("no resharing of a folder")
            << QStringList { "one:noresharedir" } << QString()
            << slice(fileItems(), 1, 1) + QStringList { item(QStringLiteral("DISABLED"), false, QStringLiteral("Resharing this folder is not allowed")), fileItems().at(4) };
        QTest::newRow("encrypted file") << QStringList { "one:secret.txt" } << QString() << fileItems(false);
        QTest::newRow("new file in the root") << QStringList { "one:new.txt" } << QString() << fileItems(false);
        QTest::newRow("new file where files may not be added")
            << QStringList { "one:ro/new.txt" } << QString()
            << fileItems(false) + QStringList { item(QStringLiteral("MOVE_ITEM"), true, QStringLiteral("Move and upload …")), item(QStringLiteral("DELETE_ITEM"), true, QStringLiteral("Delete")) };
        QTest::newRow("conflict copy that can be resolved")
            << QStringList { "one:" + conflictName(QStringLiteral("report.txt")) } << QString()
            << fileItems() + QStringList { item(QStringLiteral("RESOLVE_CONFLICT"), true, QStringLiteral("Resolve conflict …")) };
        QTest::newRow("conflict copy on the server where files may not be added")
            << QStringList { "one:ro/" + conflictName(QStringLiteral("a.txt")) } << QString()
            << fileItems() + QStringList { item(QStringLiteral("MOVE_ITEM"), true, QStringLiteral("Move and rename …")), item(QStringLiteral("DELETE_ITEM"), true, QStringLiteral("Delete local changes")) };
        // The file is both a conflict copy and not yet uploaded: the five usual lines are disabled
        // as for a new file, and the move text names renaming and uploading together.
        QTest::newRow("new conflict copy where files may not be added")
            << QStringList { "one:ro/" + conflictName(QStringLiteral("b.txt")) } << QString()
            << fileItems(false) + QStringList { item(QStringLiteral("MOVE_ITEM"), true, QStringLiteral("Move, rename and upload …")), item(QStringLiteral("DELETE_ITEM"), true, QStringLiteral("Delete local changes")) };
        QTest::newRow("conflict copy that may not be moved") << QStringList { "one:" + conflictName(QStringLiteral("fixed.txt")) } << QString() << fileItems();

        QTest::newRow("pinned directory with virtual files")
            << QStringList { "two:pinned" } << QString()
            << slice(fileItems(), 1) + pinItems(QStringLiteral("Always available locally"), false, true);
        // With more than one path the lines for a single item disappear and only the pin lines
        // remain. One directory holds a virtual file and the other a real one, so both actions are
        // offered.
        QTest::newRow("dehydrated and hydrated: mixed")
            << QStringList { "two:dehydrated", "two:hydrated" } << QString() << pinItems(QStringLiteral("Some available online only"), true, true);
        QTest::newRow("dehydrated twice and online only")
            << QStringList { "two:dehydrated", "two:dehydrated2", "two:online" } << QString() << pinItems(QStringLiteral("Available online only"), true, false);
        // The path is given twice to make a multiple selection. A single new item would bring the
        // disabled usual lines, and the menu would not be empty.
        QTest::newRow("nothing known: no pin entries") << QStringList { "two:unknown", "two:unknown" } << QString() << QStringList();
        QTest::newRow("disconnected account: pin entries only")
            << QStringList { "off:f.txt" } << QString() << pinItems(QStringLiteral("Available online only"), true, false);

        QTest::newRow("two folders") << QStringList { "one:file.txt", "two:hydrated" } << QString() << QStringList();
        QTest::newRow("a folder, then no folder") << QStringList { "two:hydrated", "/elsewhere/x" } << QString() << QStringList();
        // The order of the paths matters: a stray path after a folder empties the menu, as in the
        // row above, while one before it is passed over and the pin lines appear.
        QTest::newRow("no folder, then a folder") << QStringList { "/elsewhere/x", "two:hydrated" } << QString()
                                                  << pinItems(QStringLiteral("Some available online only"), true, true);
        QTest::newRow("in no folder") << QStringList { "/elsewhere/x" } << QString() << QStringList();
        QTest::newRow("empty argument") << QStringList { QString() } << QString() << QStringList();
    }

    void menu()
    {
        QFETCH(QStringList, selection);
        QFETCH(QString, capabilities);
        QFETCH(QStringList, expected);
        if (!capabilities.isEmpty()) {
            QJsonObject caps = _server->capabilities();
            const QJsonObject patch = QJsonDocument::fromJson(capabilities.toUtf8()).object();
            // A shallow merge: a key in the patch replaces the server's value as a whole, and keys
            // not in the patch keep theirs.
            for (auto it = patch.begin(); it != patch.end(); ++it)
                caps.insert(it.key(), it.value());
            // Changes the account's copy only, not the server. It must happen before the request,
            // and the next init() sets up a new account for the following row.
            _alice->account()->setCapabilities(caps.toVariantMap());
        }
        QStringList paths;
        for (const QString &spec : qAsConst(selection))
            paths.append(resolve(spec));

        Client client;
        QVERIFY(client.isConnected());
        // The reply to this empty request is thrown away, so that only the lines of the menu
        // request are compared below.
        client.ask(QByteArray());
        // Several paths travel in one argument, separated by the character 0x1E, so spaces and
        // colons in a path do no harm.
        const QStringList lines = client.ask(QStringLiteral("GET_MENU_ITEMS:") + paths.join(QChar(0x1E)));
        // Compares the complete reply, so a missing, extra or reordered line fails. A row that
        // expects no entries still requires the BEGIN and END lines.
        QCOMPARE(lines, QStringList { QStringLiteral("GET_MENU_ITEMS:BEGIN") } + expected + QStringList { QStringLiteral("GET_MENU_ITEMS:END") });
    }
};

QTEST_MAIN(TestSocketApiMenu)
#include "testsocketapimenu.moc"
