// The ignore-list table and editor: the exclude-file format read and written
// back, built-in rows never written, Restore Defaults, what OK changes for
// the folders, and when "Remove all" can be pressed.

#include "fixtures/folderfixture.h"
#include "fixtures/scriptedprompter.h"
#include "folders/folder.h"
#include "settings/ignorelisteditor.h"
#include "settings/ignorelisttablewidget.h"

#include <QCheckBox>
#include <QDialogButtonBox>
#include <QPushButton>
#include <QTableWidget>
#include <QTemporaryDir>

using namespace FHC;
using FolderTest::readFile;
using FolderTest::writeFile;

namespace {

using Row = QPair<QString, bool>; // pattern, deletable

// Reads the table back as (pattern, deletable) pairs in row order. With editableOnly set, a row
// whose pattern cell lacks ItemIsEnabled is passed over; the built-in rows are disabled, so this
// leaves the rows that came from a file or were added.
QList<Row> rows(const IgnoreListTableWidget &table, bool editableOnly = false)
{
    QList<Row> out;
    const QTableWidget *t = table.table();
    for (int row = 0; row < t->rowCount(); ++row) {
        if (editableOnly && !(t->item(row, 0)->flags() & Qt::ItemIsEnabled))
            continue;
        out.append({ t->item(row, 0)->text(), t->item(row, 1)->checkState() == Qt::Checked });
    }
    return out;
}

// Looks a button up by object name. The result is null when there is no such button, and the
// callers use it at once, so the names given here must follow the widget's own object names.
QPushButton *button(const QWidget &widget, const char *name)
{
    return widget.findChild<QPushButton *>(QLatin1String(name));
}

} // namespace

// Lets a list of rows be a column of test data. The Row alias also keeps the comma of
// QPair<QString, bool> out of the macro, which would otherwise take it as a second argument.
Q_DECLARE_METATYPE(QList<Row>)

class TestIgnoreList : public QObject, public FolderTest::Fixture
{
    Q_OBJECT

    AccountStatePtr _state;
    // One directory serves the whole class, so the tests use different file names in it.
    // failedWriteIsReported() needs the subfolder "missing" never to be created here.
    QTemporaryDir _dir;

    QString userList() const { return ConfigFile().excludeFile(ConfigFile::UserScope); }

private slots:
    void initTestCase() { QVERIFY(initSuite()); }

    void init()
    {
        QVERIFY(initServerWithoutPush());
        _state = connectedAlice();
        QVERIFY(_state);
    }

    void cleanup()
    {
        // The test's own reference goes first, so it is no longer held while the fixture takes the
        // folders and accounts down.
        _state.reset();
        resetFolders();
        // A list left behind would add its rows to the next editor and upset the row counts there.
        // The result is ignored because many tests never create the file.
        QFile::remove(userList());
    }

    // Each row gives the file's bytes, the table rows expected from them and the bytes expected
    // after writing. A leading "]" marks a deletable pattern: it is taken off on reading, shown as
    // the check mark, and put back on writing.
    void fileFormat_data()
    {
        QTest::addColumn<QByteArray>("file");
        QTest::addColumn<QList<Row>>("rows");
        QTest::addColumn<QByteArray>("written");
        QTest::newRow("comments and empty lines go") << QByteArray("# mine\n\n]tmp\nfoo\n")
                                                     << QList<Row> { { "tmp", true }, { "foo", false } } << QByteArray("]tmp\nfoo\n");
        // The backslash is part of the pattern's text in the table, so reading and writing both
        // leave it as it is.
        QTest::newRow("escaped hash stays escaped") << QByteArray("\\#notes\n") << QList<Row> { { "\\#notes", false } } << QByteArray("\\#notes\n");
        // Behind the "]" the hash no longer starts the line, so it is neither read as a comment
        // nor escaped on writing.
        QTest::newRow("deletable hash") << QByteArray("]#scratch\n") << QList<Row> { { "#scratch", true } } << QByteArray("]#scratch\n");
        QTest::newRow("no trimming") << QByteArray(" spaced \n") << QList<Row> { { " spaced ", false } } << QByteArray(" spaced \n");
        QTest::newRow("last line without newline") << QByteArray("a\nlast") << QList<Row> { { "a", false }, { "last", false } }
                                                   << QByteArray("a\nlast\n");
        QTest::newRow("utf-8") << QByteArray("Entwürfe/\n") << QList<Row> { { QStringLiteral("Entwürfe/"), false } } << QByteArray("Entwürfe/\n");
    }

    void fileFormat()
    {
        QFETCH(QByteArray, file);
        const QString path = _dir.filePath(QStringLiteral("list"));
        QVERIFY(writeFile(path, file));
        IgnoreListTableWidget table;
        table.readIgnoreFile(path);
        // QTEST compares with the column of that name in the current row, which is why "rows" and
        // "written" are not fetched above.
        QTEST(rows(table), "rows");
        // Writing goes to the path just read, so the comparison below also shows that the old
        // content is replaced and not added to.
        QVERIFY(table.slotWriteIgnoreFile(path));
        QTEST(readFile(path), "written");
    }

    void typedHashPatternIsEscaped()
    {
        PromptTest::ScopedPrompter prompter;
        // The answer has to be queued before the click, since the Add button asks the prompter for
        // the pattern.
        prompter->answers = { { true, QStringLiteral("#draft") } };
        IgnoreListTableWidget table;
        button(table, "addPushButton")->click();
        // The row may arrive after click() has returned, so this retries. The table shows the text
        // as typed; the backslash appears when the file is written.
        QTRY_COMPARE(rows(table), (QList<Row> { { "#draft", false } }));
        QCOMPARE(prompter->asked.first().title, QStringLiteral("Add Ignore Pattern"));
        const QString path = _dir.filePath(QStringLiteral("typed"));
        QVERIFY(table.slotWriteIgnoreFile(path));
        QCOMPARE(readFile(path), QByteArray("\\#draft\n"));
        IgnoreListTableWidget reread;
        reread.readIgnoreFile(path);
        // The round trip changes what is shown: "#draft" is written as "\#draft" and read back
        // with its backslash. Another write adds no second one, as the escaped row of fileFormat()
        // shows.
        QCOMPARE(rows(reread), (QList<Row> { { "\\#draft", false } }));
    }

    void removeAllFollowsEditableRows()
    {
        // The per-folder table has no built-in rows: three rows left are still removable.
        IgnoreListTableWidget table;
        QVERIFY(!button(table, "removeAllPushButton")->isEnabled());
        // Four rows less one leaves three, the same number as the editor's built-in rows. A button
        // state worked out from the bare row count would get this case wrong.
        for (const char *pattern : { "a", "b", "c", "d" })
            table.addPattern(QLatin1String(pattern), false, false);
        QVERIFY(button(table, "removeAllPushButton")->isEnabled());
        table.table()->setCurrentCell(0, 0);
        QVERIFY(button(table, "removePushButton")->isEnabled());
        button(table, "removePushButton")->click();
        QCOMPARE(table.table()->rowCount(), 3);
        QVERIFY(button(table, "removeAllPushButton")->isEnabled());
        button(table, "removeAllPushButton")->click();
        QCOMPARE(table.table()->rowCount(), 0);
        QVERIFY(!button(table, "removeAllPushButton")->isEnabled());

        // In the editor the built-in rows cannot be removed one by one.
        QVERIFY(writeFile(userList(), "foo\n"));
        IgnoreListEditor editor;
        IgnoreListTableWidget *editorTable = editor.table();
        // Three built-in rows, at 0 to 2, and then "foo" from the user's file at row 3. The file
        // has to exist before the editor is constructed.
        QCOMPARE(editorTable->table()->rowCount(), 4);
        editorTable->table()->setCurrentCell(0, 0);
        QVERIFY(!button(*editorTable, "removePushButton")->isEnabled());
        editorTable->table()->setCurrentCell(3, 0);
        // With "foo" gone the three built-in rows are all that is left, so there is nothing to
        // remove. Adding "bar" below turns the button on again.
        button(*editorTable, "removePushButton")->click();
        QVERIFY(!button(*editorTable, "removeAllPushButton")->isEnabled());
        editorTable->addPattern(QStringLiteral("bar"), false, false);
        QVERIFY(button(*editorTable, "removeAllPushButton")->isEnabled());
    }

    void builtInRowsNeverWritten()
    {
        QVERIFY(writeFile(userList(), "]tmp\n"));
        IgnoreListEditor editor;
        QCOMPARE(rows(*editor.table()).size(), 4);
        QCOMPARE(rows(*editor.table(), true), (QList<Row> { { "tmp", true } }));
        editor.table()->addPattern(QStringLiteral("extra"), false, false);
        editor.accept();
        // The table holds five rows at this point, but the file gets two: the one read from it and
        // the one added, in table order.
        QCOMPARE(readFile(userList()), QByteArray("]tmp\nextra\n"));
    }

    void restoreDefaults_data()
    {
        QTest::addColumn<bool>("accept");
        QTest::newRow("then cancel") << false;
        QTest::newRow("then OK") << true;
    }

    void restoreDefaults()
    {
        QFETCH(bool, accept);
        QVERIFY(writeFile(userList(), "mine\n"));
        IgnoreListEditor editor;
        auto box = editor.findChild<QDialogButtonBox *>(QStringLiteral("buttonBox"));
        // The click changes the table alone. The user's file keeps "mine" until OK is pressed,
        // which the cancelled case relies on.
        box->button(QDialogButtonBox::RestoreDefaults)->click();

        // The system list's patterns, as the table reads and writes them.
        IgnoreListTableWidget system;
        system.readIgnoreFile(ConfigFile().excludeFile(ConfigFile::SystemScope));
        // With an empty system list the comparisons below would hold without anything having been
        // restored.
        QVERIFY(!rows(system).isEmpty());
        QCOMPARE(rows(*editor.table(), true), rows(system));
        QCOMPARE(rows(*editor.table()).size(), rows(system).size() + 3);

        if (!accept) {
            box->button(QDialogButtonBox::Cancel)->click();
            QCOMPARE(readFile(userList()), QByteArray("mine\n"));
            return;
        }
        box->button(QDialogButtonBox::Ok)->click();
        const QString expected = _dir.filePath(QStringLiteral("system"));
        // The expected bytes come from writing the system list through a table, not from the
        // system file itself, because reading drops comments and empty lines.
        QVERIFY(system.slotWriteIgnoreFile(expected));
        QCOMPARE(readFile(userList()), readFile(expected));
    }

    void okMakesFoldersRediscover()
    {
        Folder *folder = addFolder(_state, QStringLiteral("docs"));
        QVERIFY(folder);
        // The journal needs a record for the rediscovery to mark; its etag is checked after OK.
        setRecord(folder, QStringLiteral("Sub"), ItemTypeDirectory);
        // Starts from the opposite of the value expected at the end, so that the stored true must
        // come from the dialog.
        folder->setIgnoreHiddenFiles(false);

        IgnoreListEditor editor;
        auto hidden = editor.findChild<QCheckBox *>(QStringLiteral("syncHiddenFilesCheckBox"));
        // The box has the reverse sense of the setting: checked means hidden files are synced, so
        // clearing it turns ignoreHiddenFiles on.
        QVERIFY(hidden->isChecked());
        hidden->setChecked(false);
        editor.findChild<QDialogButtonBox *>(QStringLiteral("buttonBox"))->button(QDialogButtonBox::Ok)->click();

        SyncJournalFileRecord record;
        QVERIFY(folder->journal()->getFileRecord(QStringLiteral("Sub"), &record));
        // An etag that cannot match the server's makes the next run look into the directory again,
        // where the changed patterns then apply.
        QCOMPARE(record._etag, QByteArray("_invalid_"));
        QVERIFY(_folderMan->scheduleQueue().contains(folder));
        QVERIFY(_folderMan->ignoreHiddenFiles());
        // The folder's group name is looked up in the configuration instead of assumed; exactly
        // one is expected because one folder was added.
        const QStringList groups = FolderTest::folderGroupsIn(QStringLiteral("0"), QStringLiteral("Folders"));
        QCOMPARE(groups.size(), 1);
        auto settings = AccountTest::configFile();
        QCOMPARE(settings->value(QStringLiteral("Accounts/0/Folders/%1/ignoreHiddenFiles").arg(groups.first())).toBool(), true);
    }

    void failedWriteIsReported()
    {
        PromptTest::ScopedPrompter prompter;
        Folder *folder = addFolder(_state, QStringLiteral("docs"));
        QVERIFY(folder);
        IgnoreListTableWidget table;
        table.addPattern(QStringLiteral("x"), false, false);
        // The parent directory does not exist, so the file cannot be opened for writing.
        const QString target = _dir.filePath(QStringLiteral("missing/list"));
        QVERIFY(!table.slotWriteIgnoreFile(target));
        QVERIFY(!QFile::exists(target));
        // The failure is recorded in askedChoices, apart from the text questions in asked that
        // typedHashPatternIsEscaped() reads.
        QCOMPARE(prompter->askedChoices.size(), 1);
        QCOMPARE(prompter->askedChoices.first().title, QStringLiteral("Could not open file"));
        QCOMPARE(prompter->askedChoices.first().text, QStringLiteral("Cannot write changes to \"%1\".").arg(target));
        // The folders still look again: the list may have changed on disk before.
        QVERIFY(_folderMan->scheduleQueue().contains(folder));
    }
};

QTEST_MAIN(TestIgnoreList)
#include "testignorelist.moc"
