// The sharee model against the test server's recipient search: row order
// and texts, the exclusion list, failures that keep the rows, replies that
// arrive out of order, global lookups, and persistent indexes that stay on
// their recipient.

#include "fixtures/accountfixture.h"
#include "creds/webflowcredentials.h"
#include "sharing/shareemodel.h"

using namespace FHC;
using namespace AccountTest;
using TestServer::Fault;
using Recipient = TestServer::ShareService::Recipient;

using ShareeSet = ShareeModel::ShareeSet;
// QTest::addColumn and QFETCH store values in a QVariant, which needs the type declared. The
// declaration has to stand at global scope, outside the unnamed namespace.
Q_DECLARE_METATYPE(ShareeSet)

namespace {
// Collects one role over all rows, so that a single comparison covers texts, order and number of
// rows.
QStringList column(const ShareeModel &model, int role)
{
    QStringList out;
    for (int row = 0; row < model.rowCount(); ++row)
        out.append(model.data(model.index(row), role).toString());
    return out;
}

// An entry for the exclusion list. The id doubles as the display name, which is enough since
// matching goes by type and id: "al" excludes the user shown as "Al".
QSharedPointer<Sharee> sharee(const QString &shareWith, Sharee::Type type)
{
    return QSharedPointer<Sharee>::create(shareWith, shareWith, type);
}
}

class TestShareeModel : public QObject, public Fixture
{
    Q_OBJECT

    AccountPtr _account;

    /// Searches and waits for the rows.
    static bool search(ShareeModel &model, const QString &text, const ShareeSet &blacklist = {},
        ShareeModel::LookupMode mode = ShareeModel::LocalSearch)
    {
        // The spy has to exist before the fetch so that no signal is missed. The result is false
        // on a timeout and also when the search fails, because a failure does not emit
        // shareesReady.
        QSignalSpy ready(&model, &ShareeModel::shareesReady);
        model.fetch(text, blacklist, mode);
        return ready.wait(10000);
    }

private slots:
    void initTestCase() { QVERIFY(initSuite()); }
    void init()
    {
        QVERIFY(initServer());
        // A new account for each data row, created after the server because it takes its address
        // from there.
        _account = AccountManager::instance()->createAccount();
        _account->setUrl(_server->url());
        _account->setCredentials(new WebFlowCredentials(QStringLiteral("alice"), _appPassword));
        auto &shares = _server->shares();
        // The recipients are registered out of order on purpose, the room first and the exact
        // match "Al" near the end, so the order seen in rows() must come from the search and the
        // model, not from this list.
        shares.addRecipient({ QStringLiteral("rooms"), QStringLiteral("Al's room"), QStringLiteral("r1"), 10, {}, false });
        shares.addRecipient({ QStringLiteral("users"), QStringLiteral("Alan"), QStringLiteral("alan"), 0, QStringLiteral("alan@example.org"), false });
        shares.addRecipient({ QStringLiteral("groups"), QStringLiteral("Alpha"), QStringLiteral("alpha"), 1, {}, false });
        shares.addRecipient({ QStringLiteral("groups"), QStringLiteral("Alps"), QStringLiteral("alps"), 1, {}, false });
        shares.addRecipient({ QStringLiteral("emails"), QStringLiteral("al@example.org"), QStringLiteral("al@example.org"), 4, {}, false });
        shares.addRecipient({ QStringLiteral("remotes"), QStringLiteral("Alma"), QStringLiteral("alma@far.example"), 6, {}, false });
        shares.addRecipient({ QStringLiteral("circles"), QStringLiteral("Alliance"), QStringLiteral("c1"), 7, {}, false });
        shares.addRecipient({ QStringLiteral("users"), QStringLiteral("Al"), QStringLiteral("al"), 0, {}, false });
        // Type number 3 matches none of the kinds that get a suffix, which is the case rows()
        // looks at with "link3".
        shares.addRecipient({ QStringLiteral("users"), QStringLiteral("Linked"), QStringLiteral("link3"), 3, {}, false });
        // The last value marks a recipient found by global lookup only. Its name contains "al"
        // too, yet it must not show up in the local searches, which expect 8 rows.
        shares.addRecipient({ QStringLiteral("remotes"), QStringLiteral("Alf Global"), QStringLiteral("alf@global.example"), 6, {}, true });
        shares.addRecipient({ QStringLiteral("users"), QStringLiteral("Bob"), QStringLiteral("bob"), 0, {}, false });
    }

    void rows()
    {
        ShareeModel model(_account, QStringLiteral("folder"));
        QVERIFY(search(model, QStringLiteral("al")));
        // By kind in a fixed order, the exact match last.
        QCOMPARE(column(model, Qt::DisplayRole), (QStringList { "Alan (alan@example.org)", "Alpha (group)", "Alps (group)",
                                                     "al@example.org (email)", "Alma (remote)", "Alliance (circle)", "Al's room (conversation)", "Al" }));
        QCOMPARE(model.data(model.index(0), Qt::EditRole).toString(), QStringLiteral("Alan (alan@example.org) (alan)"));
        const auto first = model.data(model.index(0), Qt::UserRole).value<QSharedPointer<Sharee>>();
        QCOMPARE(first, model.getSharee(0));
        QCOMPARE(first->type(), Sharee::User);
        // Row 7 is the last of the eight. The text "al" matches the name "Al" regardless of case,
        // so this user leaves the other users and goes to the end.
        QCOMPARE(model.getSharee(7)->shareWith(), QStringLiteral("al"));
        QVERIFY(!model.data(model.index(0), Qt::ToolTipRole).isValid());

        // Outside the rows: nothing.
        const int count = model.rowCount();
        // One past the last row: the lookup must give an invalid value, and getSharee() below a
        // null pointer, also for -1.
        QVERIFY(!model.data(model.index(count), Qt::DisplayRole).isValid());
        QVERIFY(!model.getSharee(count));
        QVERIFY(!model.getSharee(-1));

        // A number outside the kinds keeps no suffix.
        QVERIFY(search(model, QStringLiteral("link3")));
        QCOMPARE(column(model, Qt::DisplayRole), QStringList { "Linked" });
        QCOMPARE(int(model.getSharee(0)->type()), 3);

        // Global results only when asked for; the request names the mode.
        QVERIFY(search(model, QStringLiteral("alf")));
        // An empty result is still a success: search() returned true, so the signal came, and the
        // earlier row is gone.
        QCOMPARE(model.rowCount(), 0);
        QVERIFY(search(model, QStringLiteral("alf"), {}, ShareeModel::GlobalSearch));
        QCOMPARE(column(model, Qt::DisplayRole), QStringList { "Alf Global (remote)" });
        QCOMPARE(_server->requests("GET").last().query.queryItemValue(QStringLiteral("lookup")), QStringLiteral("true"));
        QCOMPARE(_server->requests("GET").last().query.queryItemValue(QStringLiteral("itemType")), QStringLiteral("folder"));
    }

    void exclusions_data()
    {
        QTest::addColumn<ShareeSet>("blacklist");
        QTest::addColumn<QStringList>("shown");
        QTest::newRow("none") << ShareeSet() << QStringList { "alan", "alpha", "alps", "al" };
        QTest::newRow("by type and id") << ShareeSet { sharee(QStringLiteral("alpha"), Sharee::Group), sharee(QStringLiteral("al"), Sharee::User) }
                                        << QStringList { "alan", "alps" };
        // The ids match but the types are swapped, so nothing is excluded: both parts of the pair
        // have to agree.
        QTest::newRow("same id, other type") << ShareeSet { sharee(QStringLiteral("alpha"), Sharee::User), sharee(QStringLiteral("al"), Sharee::Group) }
                                             << QStringList { "alan", "alpha", "alps", "al" };
        QTest::newRow("id compared by case") << ShareeSet { sharee(QStringLiteral("Alps"), Sharee::Group) } << QStringList { "alan", "alpha", "alps", "al" };
    }

    void exclusions()
    {
        QFETCH(ShareeSet, blacklist);
        QFETCH(QStringList, shown);
        ShareeModel model(_account, QStringLiteral("file"));
        QVERIFY(search(model, QStringLiteral("al"), blacklist));
        QStringList ids;
        for (int row = 0; row < model.rowCount(); ++row) {
            // Only users and groups are compared, which keeps the expected lists short. The email,
            // remote, circle and room rows also match "al" but are left out.
            if (model.getSharee(row)->type() <= Sharee::Group)
                ids.append(model.getSharee(row)->shareWith());
        }
        QCOMPARE(ids, shown);
    }

    void failuresKeepTheRows_data()
    {
        QTest::addColumn<int>("httpStatus");
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<int>("code");
        QTest::addColumn<QString>("message");
        // HTTP status and OCS code are both 400 here, so this row does not tell which of them is
        // reported; the message comes from the body.
        QTest::newRow("refused") << 400 << QByteArray("{\"ocs\":{\"meta\":{\"statuscode\":400,\"message\":\"Bad search\"},\"data\":[]}}") << 400
                                 << QStringLiteral("Bad search");
        // Without a readable body the HTTP status, 502, is reported and the message stays empty.
        QTest::newRow("not JSON") << 502 << QByteArray("<html>gateway</html>") << 502 << QString();
    }

    void failuresKeepTheRows()
    {
        QFETCH(int, httpStatus);
        QFETCH(QByteArray, body);
        QFETCH(int, code);
        QFETCH(QString, message);
        ShareeModel model(_account, QStringLiteral("file"));
        // A successful search first, so there is a row to keep. The fault is added only afterwards
        // and meets the second search.
        QVERIFY(search(model, QStringLiteral("bob")));
        QCOMPARE(model.rowCount(), 1);

        _server->addFault(Fault::respond("GET", QStringLiteral("/sharees$"), httpStatus, body));
        QSignalSpy error(&model, &ShareeModel::displayErrorMessage);
        QSignalSpy ready(&model, &ShareeModel::shareesReady);
        model.fetch(QStringLiteral("al"), {}, ShareeModel::LocalSearch);
        QVERIFY(error.wait(10000));
        QCOMPARE(error.first(), (QList<QVariant> { code, message }));
        // The failed search may announce itself only through the error signal; shareesReady would
        // suggest new rows.
        QVERIFY(ready.isEmpty());
        QCOMPARE(column(model, Qt::DisplayRole), QStringList { "Bob" });
    }

    void lastReplyWins()
    {
        // Holds back the answer to "al" by 600 ms, so it arrives after the one to "bob" although
        // it was asked for first.
        _server->shares().setSearchDelay(QStringLiteral("al"), 600);
        ShareeModel model(_account, QStringLiteral("file"));
        QSignalSpy ready(&model, &ShareeModel::shareesReady);
        model.fetch(QStringLiteral("al"), {}, ShareeModel::LocalSearch);
        model.fetch(QStringLiteral("bob"), {}, ShareeModel::LocalSearch);
        QVERIFY(ready.wait(10000));
        QCOMPARE(column(model, Qt::DisplayRole), QStringList { "Bob" });
        // The second signal may already have been counted, in which case waiting for another would
        // run into the timeout.
        QVERIFY(ready.size() == 2 || ready.wait(10000));
        // The later arrival decides, not the later request: the 8 rows for "al" replace Bob.
        QCOMPARE(model.rowCount(), 8);
    }

    void indexesStayOnTheirSharee()
    {
        ShareeModel model(_account, QStringLiteral("file"));
        QVERIFY(search(model, QStringLiteral("al")));
        // Persistent indexes are updated by the model when rows move. The four are chosen so that
        // one stays in place, two move up and one loses its recipient.
        const QPersistentModelIndex group(model.index(2)); // Alps
        const QPersistentModelIndex email(model.index(3));
        const QPersistentModelIndex user(model.index(0)); // Alan
        const QPersistentModelIndex gone(model.index(5)); // Alliance
        QCOMPARE(model.getSharee(group.row())->shareWith(), QStringLiteral("alps"));

        // Fewer rows before them, one of them gone.
        QVERIFY(search(model, QStringLiteral("al"), { sharee(QStringLiteral("alpha"), Sharee::Group), sharee(QStringLiteral("c1"), Sharee::Circle) }));
        // Without Alpha the rows above the circle shift by one: Alps goes from 2 to 1 and the
        // email from 3 to 2, while Alan stays at 0.
        QVERIFY(group.isValid() && email.isValid() && user.isValid());
        QCOMPARE(model.getSharee(group.row())->shareWith(), QStringLiteral("alps"));
        QCOMPARE(model.getSharee(group.row())->type(), Sharee::Group);
        QCOMPARE(model.getSharee(email.row())->shareWith(), QStringLiteral("al@example.org"));
        QCOMPARE(model.getSharee(user.row())->shareWith(), QStringLiteral("alan"));
        // Row 5 still exists after the search, now holding "Al", so the index has to be made
        // invalid and must not simply keep its row number.
        QVERIFY(!gone.isValid());
    }
};

QTEST_MAIN(TestShareeModel)
#include "testshareemodel.moc"
