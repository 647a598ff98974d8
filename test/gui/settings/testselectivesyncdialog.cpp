// The selective-sync dialog on a real folder writes the folder's black list
// to its journal and makes the next run look again at exactly what changed;
// for a folder still to be made it hands the choice back.

#include "fixtures/folderfixture.h"
#include "folders/folder.h"
#include "gui/settings/selectivesynctree.h"
#include "settings/selectivesyncdialog.h"

using namespace FHC;
using namespace SelectiveSyncTest;

// Drives the selective-sync dialog through its two constructors, one taking a Folder and one
// taking a remote path with a starting black list. init() gives each test server directories and a
// connected account, and each test waits for the server listing before touching check boxes,
// because the tree items come from it. What accepting does is then read from different places:
// with a Folder, from its journal, its pending discovery paths and the schedule queue; without
// one, from the dialog itself.
class TestSelectiveSyncDialog : public QObject, public FolderTest::Fixture
{
    Q_OBJECT

    AccountStatePtr _state;

    QByteArray etagOf(Folder *folder, const QString &path)
    {
        SyncJournalFileRecord record;
        folder->journal()->getFileRecord(path, &record);
        return record._etag;
    }

private slots:
    void initTestCase() { QVERIFY(initSuite()); }

    void init()
    {
        QVERIFY(initServerWithoutPush());
        for (const char *dir : { "/a/A1", "/ab", "/C", "/.hidden" })
            _server->createDirectory(QStringLiteral("alice"), QLatin1String(dir));
        _state = connectedAlice();
        QVERIFY(_state);
    }

    void cleanup()
    {
        _state.reset();
        resetFolders();
    }

    void existingFolderStoresTheChange()
    {
        Folder *folder = addFolder(_state, QStringLiteral("docs"));
        QVERIFY(folder);
        folder->setIgnoreHiddenFiles(true);
        // The name ab begins with a, so a path match that ignored the slash would catch ab along
        // with a. Its etag must come through the test unchanged.
        for (const char *dir : { "a", "ab", "C" })
            setRecord(folder, QLatin1String(dir), ItemTypeDirectory);
        // Starting from C/ leaves a and ab checked. Swapping a and C below then covers both
        // directions of change, one folder newly excluded and one newly included.
        QVERIFY(folder->journal()->setSelectiveSyncList(SyncJournalDb::SelectiveSyncBlackList, { QStringLiteral("C/") }));

        // Created on the heap and not deleted here, because it has to go when the folder is
        // removed; the guard turns null once that has happened.
        auto dialog = new SelectiveSyncDialog(_state->account(), folder);
        QPointer<SelectiveSyncDialog> guard(dialog);
        SelectiveSyncWidget *widget = dialog->widget();
        QVERIFY(waitForListing(*widget));
        // A hidden folder is not offered while the folders ignore hidden files.
        QCOMPARE(childStates(*widget), (QStringList { QStringLiteral("C:U"), QStringLiteral("a:C"), QStringLiteral("ab:C") }));

        QTreeWidgetItem *root = widget->tree()->topLevelItem(0);
        QCOMPARE(root->text(0), QStringLiteral("docs"));
        child(root, QStringLiteral("a"))->setCheckState(0, Qt::Unchecked);
        child(root, QStringLiteral("C"))->setCheckState(0, Qt::Checked);
        dialog->accept();

        bool ok = false;
        QCOMPARE(folder->journal()->getSelectiveSyncList(SyncJournalDb::SelectiveSyncBlackList, &ok), QStringList { QStringLiteral("a/") });
        QVERIFY(ok);
        QCOMPARE(etagOf(folder, QStringLiteral("a")), QByteArray("_invalid_"));
        QCOMPARE(etagOf(folder, QStringLiteral("C")), QByteArray("_invalid_"));
        QCOMPARE(etagOf(folder, QStringLiteral("ab")), QByteArray("etag"));
        QCOMPARE(folder->pendingLocalDiscoveryPaths(), (std::set<QString> { QStringLiteral("C/"), QStringLiteral("a/") }));
        QVERIFY(_folderMan->scheduleQueue().contains(folder));

        // The dialog goes with its folder.
        _folderMan->removeFolder(folder);
        QTRY_VERIFY(!guard);
    }

    void newFolderHandsTheListBack()
    {
        _server->createDirectory(QStringLiteral("alice"), QStringLiteral("/ab/x"));
        _server->createDirectory(QStringLiteral("alice"), QStringLiteral("/ab/y"));
        // Entries are relative to the remote path, so x/ means /ab/x.
        SelectiveSyncDialog dialog(_state->account(), QStringLiteral("/ab"), { QStringLiteral("x/") });
        QVERIFY(waitForListing(*dialog.widget()));
        QTreeWidgetItem *root = dialog.widget()->tree()->topLevelItem(0);
        QCOMPARE(root->text(0), QStringLiteral("/ab"));
        QCOMPARE(childStates(*dialog.widget()), (QStringList { QStringLiteral("x:U"), QStringLiteral("y:C") }));
        child(root, QStringLiteral("y"))->setCheckState(0, Qt::Unchecked);
        dialog.accept();
        QCOMPARE(dialog.result(), int(QDialog::Accepted));
        QCOMPARE(sorted(dialog.createBlackList()), (QStringList { QStringLiteral("x/"), QStringLiteral("y/") }));
        // The old list keeps what was passed in, so a caller can tell that y/ is the addition.
        QCOMPARE(dialog.oldBlackList(), QStringList { QStringLiteral("x/") });
        // With x and y both unchecked the estimate is a known zero, not the -1 that stands for an
        // unknown size.
        QCOMPARE(dialog.estimatedSize(), qint64(0));
    }
};

QTEST_MAIN(TestSelectiveSyncDialog)
#include "testselectivesyncdialog.moc"
