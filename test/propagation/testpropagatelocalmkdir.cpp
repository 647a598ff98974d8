/*
 * Checks what becomes of a directory item, both where nothing is in the way and where a file
 * already holds the name. One item goes through folder.run(), then its status is compared with the
 * disk and with two views of the journal: rowsAtCompletion holds the row as it stood when the item
 * completed, record() the row after the run. In fileInTheWay() the instruction decides whether the
 * file is replaced, set aside as a conflict copy or left alone.
 */
#include "fixtures/localpropagationfixture.h"

#include <QtTest>

using namespace FHC;
using namespace LocalPropagation;

class TestPropagateLocalMkdir : public QObject
{
    Q_OBJECT

private slots:
    void createsWithMissingParents()
    {
        LocalFolder folder;
        auto item = makeItem("a/b/c", ItemTypeDirectory, TREELAY_INSTRUCTION_NEW);
        QVERIFY(folder.run({ item }));

        QCOMPARE(item->_status, SyncFileItem::Success);
        QVERIFY(QFileInfo(folder.path("a/b/c")).isDir());
        // Known at once, with an ETag that makes the next run look again until its children are done.
        const RowAtCompletion row = folder.rowsAtCompletion.value("a/b/c");
        QVERIFY(row.present);
        QCOMPARE(row.record._etag, QByteArray("_invalid_"));
        QCOMPARE(row.record._type, ItemTypeDirectory);
        // The directory job then writes the real ETag.
        QCOMPARE(folder.record("a/b/c")._etag, QByteArray("etag-a/b/c"));
    }

    void fileInTheWay_data()
    {
        // The enum values travel as int because the type given to QFETCH has to match the column's
        // type.
        QTest::addColumn<int>("instruction");
        QTest::addColumn<QByteArray>("changedContent"); // written after discovery; empty: untouched
        QTest::addColumn<int>("status");
        QTest::addColumn<QString>("error");
        QTest::addColumn<bool>("directoryMade");

        QTest::newRow("type change") << int(TREELAY_INSTRUCTION_TYPE_CHANGE) << QByteArray() << int(SyncFileItem::Success) << QString() << true;
        QTest::newRow("type change, file changed since discovery")
            << int(TREELAY_INSTRUCTION_TYPE_CHANGE) << QByteArray("new work of the user") << int(SyncFileItem::SoftError)
            << "File has changed since discovery" << false;
        QTest::newRow("conflict") << int(TREELAY_INSTRUCTION_CONFLICT) << QByteArray() << int(SyncFileItem::Conflict) << QString() << true;
        QTest::newRow("new, file stays") << int(TREELAY_INSTRUCTION_NEW) << QByteArray() << int(SyncFileItem::NormalError)
                                         << "Could not create folder %1" << false;
    }

    void fileInTheWay()
    {
        QFETCH(int, instruction);
        QFETCH(QByteArray, changedContent);
        QFETCH(int, status);
        QFETCH(QString, error);
        QFETCH(bool, directoryMade);

        LocalFolder folder;
        QVERIFY(folder.write("x", "file content"));
        folder.know("x");
        auto item = makeItem("x", ItemTypeDirectory, SyncInstructions(instruction));
        // Discovery has to come before the edit below, otherwise the edit would be part of the
        // discovered state and not a change since then.
        folder.discover(item);
        if (!changedContent.isEmpty())
            QVERIFY(writeFile(folder.path("x"), changedContent));

        QVERIFY(folder.run({ item }));

        QCOMPARE(int(item->_status), status);
        // A text without %1 comes back from arg() as it was, so the rows with no error still
        // compare with an empty string.
        QCOMPARE(item->_errorString, error.arg(folder.path("x")));
        QCOMPARE(QFileInfo(folder.path("x")).isDir(), directoryMade);
        // A resync is due in two cases: the file was edited after discovery, or a conflict copy
        // was made. The plain type change and the refused new folder ask for none.
        QCOMPARE(folder.resyncNeeded, !changedContent.isEmpty() || instruction == TREELAY_INSTRUCTION_CONFLICT);
        // The wildcard leaves the rest of the conflict name open, as it differs from run to run.
        const QStringList conflictCopies = QDir(folder.root).entryList({ "x (conflicted copy *" }, QDir::Files);
        QCOMPARE(conflictCopies.size(), instruction == TREELAY_INSTRUCTION_CONFLICT ? 1 : 0);
        if (!conflictCopies.isEmpty())
            QCOMPARE(folder.read(conflictCopies.first()), QByteArray("file content"));

        if (directoryMade) {
            const RowAtCompletion row = folder.rowsAtCompletion.value("x");
            QVERIFY(row.present);
            QCOMPARE(row.record._type, ItemTypeDirectory);
            QCOMPARE(row.record._etag, QByteArray("_invalid_"));
        } else {
            // Without a new directory the row must still describe a file, or journal and disk
            // would disagree about x.
            QCOMPARE(folder.record("x")._type, ItemTypeFile);
            QVERIFY(QFileInfo(folder.path("x")).isFile());
        }
        // The edit must survive in place under its own name, since this case makes no conflict
        // copy.
        if (!changedContent.isEmpty())
            QCOMPARE(folder.read("x"), changedContent);
    }
};

QTEST_GUILESS_MAIN(TestPropagateLocalMkdir)
#include "testpropagatelocalmkdir.moc"
