// The selective-sync widget against the test server: the previous black list
// shown as check states, the cascades, the black list and the size estimate
// produced from them, and what the listing leaves out or fails on.

#include "common/utility.h"
#include "fixtures/netjobfixture.h"
#include "gui/settings/selectivesynctree.h"
#include "network/jobs/lscoljob.h"

#include <QApplication>
#include <QHeaderView>

using namespace FHC;
using namespace SelectiveSyncTest;

// Runs the widget against a test server and account made anew for each test function and data row.
// A test starts by giving the widget one remote folder and a previous black list, then waits for
// the listing before it reads the tree. Deeper folders arrive only after their parent is expanded,
// so tests poll for the new items or for the widget's remaining LsColJob children. The black list
// and size estimate follow from the check states, and the expected numbers rest on the file sizes
// laid down in seed().
class TestSelectiveSyncWidget : public QObject
{
    Q_OBJECT

    std::unique_ptr<TestServer::Server> _server;
    AccountPtr _account;

    // Top level: a (100 bytes, in a/A1), ab (900), C (1024), an excluded backup~ and a hidden folder.
    void seed()
    {
        // The three sizes add up to 2024 bytes, and every size estimate below is that sum less the
        // excluded folders. Changing one of them means changing those expectations.
        _server->createFile(QStringLiteral("alice"), QStringLiteral("/a/A1/f"), QByteArray(100, 'x'));
        _server->createFile(QStringLiteral("alice"), QStringLiteral("/ab/x/f"), QByteArray(900, 'x'));
        _server->createFile(QStringLiteral("alice"), QStringLiteral("/C/f"), QByteArray(1024, 'x'));
        _server->createDirectory(QStringLiteral("alice"), QStringLiteral("/backup~"));
        // An empty file at the top level: it must not turn up as a folder, and it adds nothing to
        // the sum.
        _server->createFile(QStringLiteral("alice"), QStringLiteral("/top.txt"), QByteArray());
    }

    // Returns while the listing is still under way, so callers wait for it before they read the
    // tree. An empty path lists the account root, and the entries of previous are relative to the
    // path and end in a slash.
    std::unique_ptr<SelectiveSyncWidget> listed(const QString &path, const QStringList &previous)
    {
        auto widget = std::make_unique<SelectiveSyncWidget>(_account);
        widget->setFolderInfo(path, QStringLiteral("Root"), previous);
        return widget;
    }

private slots:
    void init()
    {
        // A new server for each data row keeps faults, gates and extra directories of one test out
        // of the next.
        _server = std::make_unique<TestServer::Server>();
        QVERIFY(_server->start());
        _server->addUser(QStringLiteral("alice"), QStringLiteral("pw"));
        _account = NetJobTest::makeAccount(*_server);
        seed();
    }

    void previousBlackList_data()
    {
        QTest::addColumn<QStringList>("previous");
        // Each state is a folder name, a colon and a letter: C for checked, U for unchecked, P for
        // partially checked. "C:U" is thus the folder C, unchecked.
        QTest::addColumn<QStringList>("states");
        QTest::addColumn<Qt::CheckState>("rootState");
        QTest::addColumn<QStringList>("blackList");
        QTest::addColumn<qint64>("estimatedSize");
        QTest::addColumn<QStringList>("oldBlackList");

        const QStringList all { QStringLiteral("C:C"), QStringLiteral("a:C"), QStringLiteral("ab:C") };
        QTest::newRow("nothing excluded") << QStringList() << all << Qt::Checked << QStringList() << qint64(2024) << QStringList();
        // "/" stands for every top-level folder; the excluded backup~ is none of them.
        const QStringList tops { QStringLiteral("C/"), QStringLiteral("a/"), QStringLiteral("ab/") };
        // The single "/" is replaced by the folders it covers, in the old black list as well as
        // the new one. The root shows as partial even though none of its folders is checked.
        QTest::newRow("everything") << QStringList { QStringLiteral("/") }
                                    << QStringList { QStringLiteral("C:U"), QStringLiteral("a:U"), QStringLiteral("ab:U") }
                                    << Qt::PartiallyChecked << tops << qint64(0) << tops;
        // Leaving out the 1024 bytes of C gives 2024 - 1024 = 1000, which is a with 100 and ab
        // with 900.
        QTest::newRow("one folder") << QStringList { QStringLiteral("C/") }
                                    << QStringList { QStringLiteral("C:U"), QStringLiteral("a:C"), QStringLiteral("ab:C") }
                                    << Qt::PartiallyChecked << QStringList { QStringLiteral("C/") } << qint64(1000)
                                    << QStringList { QStringLiteral("C/") };
        // "a/A1/" lies in a only, never in ab; unlisted partial folders keep their entries and make the size unknown.
        const QStringList deeper { QStringLiteral("a/A1/"), QStringLiteral("ab/x/") };
        QTest::newRow("below unlisted folders") << deeper
                                                << QStringList { QStringLiteral("C:C"), QStringLiteral("a:P"), QStringLiteral("ab:P") }
                                                << Qt::PartiallyChecked << deeper << qint64(-1) << deeper;
    }

    void previousBlackList()
    {
        QFETCH(QStringList, previous);
        auto widget = listed(QString(), previous);
        QVERIFY(waitForListing(*widget));
        QTreeWidgetItem *root = widget->tree()->topLevelItem(0);
        QVERIFY(root);
        QCOMPARE(root->text(0), QStringLiteral("Root"));
        QTEST(childStates(*widget), "states");
        QTEST(root->checkState(0), "rootState");
        // Sorted first, so the test does not depend on the order in which the widget collects its
        // entries.
        QTEST(sorted(widget->createBlackList()), "blackList");
        QTEST(widget->estimatedSize(), "estimatedSize");
        QTEST(sorted(widget->oldBlackList()), "oldBlackList");
    }

    void cascades()
    {
        auto widget = listed(QString(), { QStringLiteral("a/A1/") });
        QVERIFY(waitForListing(*widget));
        QTreeWidgetItem *root = widget->tree()->topLevelItem(0);
        QTreeWidgetItem *a = child(root, QStringLiteral("a"));

        // A listed folder's children: A1 was excluded and stays so under a partial parent.
        widget->tree()->expandItem(a);
        // Expanding sends a request of its own, so the child appears only once the event loop has
        // run.
        QTRY_VERIFY(child(a, QStringLiteral("A1")));
        QCOMPARE(child(a, QStringLiteral("A1"))->checkState(0), Qt::Unchecked);
        QCOMPARE(widget->createBlackList(), QStringList { QStringLiteral("a/A1/") });
        // With its children loaded, a no longer makes the size unknown: A1 holds all 100 bytes of
        // a, which leaves 2024 - 100 = 1924.
        QCOMPARE(widget->estimatedSize(), qint64(900 + 1024));

        // Unchecking the root unchecks every loaded folder but never the root itself.
        root->setCheckState(0, Qt::Unchecked);
        QCOMPARE(root->checkState(0), Qt::PartiallyChecked);
        QCOMPARE(childStates(*widget), (QStringList { QStringLiteral("C:U"), QStringLiteral("a:U"), QStringLiteral("ab:U") }));
        QCOMPARE(child(a, QStringLiteral("A1"))->checkState(0), Qt::Unchecked);
        // The entry a/ covers everything below it, so a/A1/ is no longer listed although A1 is
        // still unchecked.
        QCOMPARE(sorted(widget->createBlackList()), (QStringList { QStringLiteral("C/"), QStringLiteral("a/"), QStringLiteral("ab/") }));

        // Checking the deepest folder climbs: a becomes partial, then full once its only child is.
        child(a, QStringLiteral("A1"))->setCheckState(0, Qt::Checked);
        QCOMPARE(a->checkState(0), Qt::Checked);
        // ab and C are still unchecked, which holds the root at partial until both are checked
        // below.
        QCOMPARE(root->checkState(0), Qt::PartiallyChecked);
        child(root, QStringLiteral("ab"))->setCheckState(0, Qt::Checked);
        child(root, QStringLiteral("C"))->setCheckState(0, Qt::Checked);
        QCOMPARE(root->checkState(0), Qt::Checked);
        QCOMPARE(widget->createBlackList(), QStringList());
        QCOMPARE(widget->estimatedSize(), qint64(2024));
    }

    void sizesSortByBytes()
    {
        auto widget = listed(QString(), {});
        QVERIFY(waitForListing(*widget));
        QTreeWidgetItem *root = widget->tree()->topLevelItem(0);
        QCOMPARE(child(root, QStringLiteral("C"))->text(1), Utility::octetsToString(1024));
        // The bytes are kept as a number under Qt::UserRole, next to the formatted text of the
        // same column.
        QCOMPARE(child(root, QStringLiteral("ab"))->data(1, Qt::UserRole).toLongLong(), qint64(900));
        widget->tree()->sortByColumn(1, Qt::AscendingOrder);
        QStringList order;
        for (int i = 0; i < root->childCount(); ++i)
            order.append(root->child(i)->text(0));
        // By bytes the order is 100, 900, 1024. Compared as strings, even a plain "1024" would
        // come before "900".
        QCOMPARE(order, (QStringList { QStringLiteral("a"), QStringLiteral("ab"), QStringLiteral("C") }));
    }

    void newSubfolderFollowsItsParent()
    {
        // Neither new folder is named in the previous black list, so its state can only come from
        // its parent: C is excluded and ab is not.
        _server->createDirectory(QStringLiteral("alice"), QStringLiteral("/C/new"));
        _server->createDirectory(QStringLiteral("alice"), QStringLiteral("/ab/new"));
        auto widget = listed(QString(), { QStringLiteral("C/") });
        QVERIFY(waitForListing(*widget));
        QTreeWidgetItem *root = widget->tree()->topLevelItem(0);
        for (const QString &name : { QStringLiteral("C"), QStringLiteral("ab") })
            widget->tree()->expandItem(child(root, name));
        QTRY_VERIFY(child(child(root, QStringLiteral("C")), QStringLiteral("new")));
        QTRY_VERIFY(child(child(root, QStringLiteral("ab")), QStringLiteral("new")));
        QCOMPARE(child(child(root, QStringLiteral("C")), QStringLiteral("new"))->checkState(0), Qt::Unchecked);
        QCOMPARE(child(child(root, QStringLiteral("ab")), QStringLiteral("new"))->checkState(0), Qt::Checked);
        // Listing again finds the folders by name: nothing doubles.
        widget->tree()->collapseItem(child(root, QStringLiteral("ab")));
        widget->tree()->expandItem(child(root, QStringLiteral("ab")));
        // A second listing adds no new item to wait for, so the test waits until no job is left
        // under the widget.
        QTRY_COMPARE(widget->findChildren<LsColJob *>().size(), 0);
        // The two children are x from seed() and new; a count of three or four would mean that the
        // second listing added items again.
        QCOMPARE(child(root, QStringLiteral("ab"))->childCount(), 2);
    }

    void encryptedChildrenHidden_data()
    {
        QTest::addColumn<QString>("listed");
        QTest::newRow("account root") << QString();
        // Entries and encrypted paths compared on the listed folder's base.
        QTest::newRow("subfolder") << QStringLiteral("Sub");
    }

    void encryptedChildrenHidden()
    {
        QFETCH(QString, listed);
        // Gives "" for the account root and "/Sub" for the subfolder, so the same directories are
        // made as /Enc or as /Sub/Enc.
        const QString base = listed.isEmpty() ? QString() : QLatin1Char('/') + listed;
        _server->createDirectory(QStringLiteral("alice"), base + QStringLiteral("/Enc/3f2a9c0d1e"));
        _server->createDirectory(QStringLiteral("alice"), base + QStringLiteral("/Plain/child"));
        QVERIFY(_server->setEncrypted(QStringLiteral("alice"), base + QStringLiteral("/Enc"), true));
        // Set before the widget is made, because the listing starts as soon as it gets its folder.
        _account->setCapabilities(e2eCapabilities());

        // The fetched string named listed hides the method of the same name, hence the explicit
        // this.
        auto widget = this->listed(listed, {});
        QVERIFY(waitForListing(*widget));
        QTreeWidgetItem *root = widget->tree()->topLevelItem(0);
        QVERIFY(child(root, QStringLiteral("Enc")));
        // Plain is expanded first to show that children do load here. Without that, the empty Enc
        // below could just mean that expanding had no effect.
        widget->tree()->expandItem(child(root, QStringLiteral("Plain")));
        QTRY_VERIFY(child(child(root, QStringLiteral("Plain")), QStringLiteral("child")));
        widget->tree()->expandItem(child(root, QStringLiteral("Enc")));
        // No child of Enc is expected, so there is no item to wait for; the count is read once the
        // jobs have finished.
        QTRY_COMPARE(widget->findChildren<LsColJob *>().size(), 0);
        QCOMPARE(child(root, QStringLiteral("Enc"))->childCount(), 0);
    }

    void emptyOrFailedListing_data()
    {
        QTest::addColumn<QString>("path");
        // A status of 0 means that no fault is set and the server answers normally.
        QTest::addColumn<int>("status");
        QTest::addColumn<QString>("text");
        const QString none = QStringLiteral("No subfolders currently on the server.");
        QTest::newRow("only files") << QStringLiteral("C") << 0 << none;
        QTest::newRow("only excluded") << QStringLiteral("only-excluded") << 0 << none;
        // A folder missing on the server gets the same text as one without subfolders, not the
        // error text.
        QTest::newRow("not found") << QStringLiteral("missing") << 0 << none;
        QTest::newRow("server error") << QStringLiteral("C") << 500 << QStringLiteral("An error occurred while loading the list of sub folders.");
    }

    void emptyOrFailedListing()
    {
        QFETCH(QString, path);
        QFETCH(int, status);
        _server->createDirectory(QStringLiteral("alice"), QStringLiteral("/only-excluded/old~"));
        // The fault has to be in place before listed() sends its PROPFIND.
        if (status) {
            TestServer::Fault fault;
            fault.method = "PROPFIND";
            fault.status = status;
            _server->addFault(fault);
        }
        auto widget = listed(path, {});
        QVERIFY(waitForListing(*widget));
        QTEST(statusLabel(*widget)->text(), "text");
        QVERIFY(!widget->tree()->topLevelItem(0));
        QCOMPARE(widget->createBlackList(), QStringList());
        // Without a tree the size is unknown, so it is -1 and not 0, while the black list is
        // simply empty.
        QCOMPARE(widget->estimatedSize(), qint64(-1));
    }

    void staleListingDropped()
    {
        // The listing of "a" is held; the widget moves on to "ab" meanwhile.
        const int gate = _server->addGate("PROPFIND", QStringLiteral("/a/?$"));
        SelectiveSyncWidget widget(_account);
        widget.setFolderInfo(QStringLiteral("a"), QStringLiteral("a"), {});
        // Waits until the request for a has reached the gate. Moving on earlier could mean that no
        // old listing was pending at all. The pattern ends right after a, so the request for ab
        // passes.
        QTRY_COMPARE(_server->heldRequests(gate), 1);
        widget.setFolderInfo(QStringLiteral("ab"), QStringLiteral("ab"), {});
        QVERIFY(waitForListing(widget));
        QCOMPARE(childStates(widget), QStringList { QStringLiteral("x:C") });
        // Nothing is left that could merge the old answer into this tree.
        QTRY_COMPARE(widget.findChildren<LsColJob *>().size(), 0);
        // Opens the gate only after the job for a is gone; the tree must still show x from ab, and
        // no message may stand in the status label.
        _server->releaseGate(gate);
        QCOMPARE(childStates(widget), QStringList { QStringLiteral("x:C") });
        QVERIFY(statusLabel(widget)->isHidden());
    }
};

QTEST_MAIN(TestSelectiveSyncWidget)
#include "testselectivesyncwidget.moc"
