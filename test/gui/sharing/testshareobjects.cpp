// Share objects against the test server: each setter changes the local copy
// only when the server accepted the change and reports refusals on its own
// signal; expiry dates follow the server's answer; deleting tells the sync
// folders; objects live on without their manager and drop late replies; and
// the folders that contain a shared path, on real folders and journals.

#include "fixtures/sharefixture.h"
#include "sharing/sharemanager.h"
#include "sharing/updatefoldersforpath.h"

using namespace FHC;
using namespace FolderTest;
using TestServer::Fault;

namespace {
using Action = std::function<void(Share *)>;
using Getter = std::function<QVariant(Share *)>;

// Unchecked casts: the caller has to know what kind of share it holds. In the tables below, the
// link column decides which object seeded() makes, so it has to agree with the cast used by the
// row's action and getter.
LinkShare *asLink(Share *share) { return static_cast<LinkShare *>(share); }
UserGroupShare *asUser(Share *share) { return static_cast<UserGroupShare *>(share); }
}

// Needed before the types can serve as data columns, since Qt Test stores columns by meta type.
// The macro specialises a Qt template and so has to stand outside the unnamed namespace.
Q_DECLARE_METATYPE(Action)
Q_DECLARE_METATYPE(Getter)

class TestShareObjects : public QObject, public ShareTest::Fixture
{
    Q_OBJECT

    /// A share of /Docs/a.txt on the server and its object, made as the manager makes it.
    QSharedPointer<Share> seeded(bool link, const QString &label = QString(), const QString &id = QString())
    {
        // The share is put straight into the server's store without a request, so tests that count
        // requests see only what the object under test sends.
        TestServer::ShareService::Share seed;
        seed.id = id;
        seed.user = seed.owner = QStringLiteral("alice");
        seed.path = QStringLiteral("/Docs/a.txt");
        seed.shareType = link ? 3 : 0;
        seed.shareWith = link ? QString() : QStringLiteral("bob");
        seed.label = label;
        // The stored copy is used from here on, so the local object carries the id and token that
        // the server knows.
        const auto stored = _server->shares().addShare(seed);
        const AccountPtr account = _alice->account();
        if (link) {
            // The local object starts with no password, expiry, name or note. The "before" values
            // in setters_data() and the unchanged expiry in unchangedValues() rest on this, so
            // changing a default here changes what those tests prove.
            return QSharedPointer<LinkShare>::create(account, stored.id, QStringLiteral("alice"), QStringLiteral("alice"), stored.path,
                QString(), stored.token, SharePermissionRead, false, QUrl(), QDate(), QString(), label);
        }
        return QSharedPointer<UserGroupShare>::create(account, stored.id, QStringLiteral("alice"), QStringLiteral("alice"), stored.path,
            Share::TypeUser, false, SharePermissionRead, QSharedPointer<Sharee>::create(QStringLiteral("bob"), QStringLiteral("bob"), Sharee::User),
            QDate(), QString());
    }

    /// Counts the answers to share requests; a job has handled each by the time the count grows.
    void countShareReplies()
    {
        // Starts from zero, so the counts given to waitForShareReplies() are totals since this
        // call. Call it once for an account: each call adds a connection, and a second one would
        // count every reply twice.
        _shareReplies = 0;
        connect(_alice->account()->networkAccessManager(), &QNetworkAccessManager::finished, this, [this](QNetworkReply *reply) {
            // Requests that have nothing to do with sharing go through the same network manager
            // and must not raise the count.
            if (reply->url().path().contains(QLatin1String("files_sharing")))
                ++_shareReplies;
        });
    }

    bool waitForShareReplies(int count)
    {
        // For cases in which no signal is expected, so that a spy has nothing to wait for. The
        // result compares the count itself and not the deadline, so a reply that comes in during
        // the last round still counts.
        QDeadlineTimer deadline(10000);
        while (_shareReplies < count && !deadline.hasExpired())
            QTest::qWait(10);
        return _shareReplies >= count;
    }

    int _shareReplies = 0;

private slots:
    void initTestCase() { QVERIFY(initShareSuite()); }
    // Runs before each data row, so every row of setters() starts with a newly made share.
    void init() { QVERIFY(initAlice()); }
    void cleanup() { cleanupAlice(); }

    void setters_data()
    {
        QTest::addColumn<bool>("link");
        QTest::addColumn<Action>("action");
        QTest::addColumn<QString>("field");
        // Signals are held as SIGNAL() text so that one test body can watch a different signal for
        // each row, including those declared only in a subclass.
        QTest::addColumn<QByteArray>("success"); // SIGNAL()
        QTest::addColumn<QByteArray>("failure");
        QTest::addColumn<Getter>("getter");
        QTest::addColumn<QVariant>("before");
        QTest::addColumn<QVariant>("after");

        // The failure signal shared by the rows whose setter has no error signal of its own.
        const QByteArray serverError = SIGNAL(serverError(int, QString));
        const Getter linkName = [](Share *s) { return QVariant(asLink(s)->getName()); };
        const Getter linkNote = [](Share *s) { return QVariant(asLink(s)->getNote()); };
        const Getter linkExpiry = [](Share *s) { return QVariant(asLink(s)->getExpireDate()); };
        const Getter linkLabel = [](Share *s) { return QVariant(asLink(s)->getLabel()); };
        // The password itself cannot be read back, only whether one is set, so its row goes from
        // false to true.
        const Getter password = [](Share *s) { return QVariant(s->isPasswordSet()); };
        // Converted to int so that the QVariant compares with the plain numbers 1 and 3 in the
        // row.
        const Getter permissions = [](Share *s) { return QVariant(int(s->getPermissions())); };
        const Getter userNote = [](Share *s) { return QVariant(asUser(s)->getNote()); };
        const Getter userExpiry = [](Share *s) { return QVariant(asUser(s)->getExpireDate()); };

        // The lambda is wrapped in Action, because a bare lambda has a type of its own and would
        // not fit the column. The same goes for QVariant around the expected values.
        QTest::newRow("link name") << true << Action([](Share *s) { asLink(s)->setName(QStringLiteral("N")); }) << "name" << QByteArray(SIGNAL(nameSet()))
                                   << serverError << linkName << QVariant(QString()) << QVariant(QStringLiteral("N"));
        QTest::newRow("link note") << true << Action([](Share *s) { asLink(s)->setNote(QStringLiteral("n")); }) << "note" << QByteArray(SIGNAL(noteSet()))
                                   << serverError << linkNote << QVariant(QString()) << QVariant(QStringLiteral("n"));
        QTest::newRow("link expiry") << true << Action([](Share *s) { asLink(s)->setExpireDate(QDate(2030, 1, 31)); }) << "expireDate"
                                     << QByteArray(SIGNAL(expireDateSet())) << serverError << linkExpiry << QVariant(QDate()) << QVariant(QDate(2030, 1, 31));
        QTest::newRow("link label") << true << Action([](Share *s) { asLink(s)->setLabel(QStringLiteral("L")); }) << "label"
                                    << QByteArray(SIGNAL(labelSet())) << serverError << linkLabel << QVariant(QString()) << QVariant(QStringLiteral("L"));
        // A refused password is reported through passwordSetError, so setters() also checks that
        // serverError stays silent for this row.
        QTest::newRow("password") << true << Action([](Share *s) { s->setPassword(QStringLiteral("pw")); }) << "password"
                                  << QByteArray(SIGNAL(passwordSet())) << QByteArray(SIGNAL(passwordSetError(int, QString))) << password << QVariant(false) << QVariant(true);
        // Starts from the read permission given by seeded(), which is 1. Adding update, which is
        // 2, gives 3.
        QTest::newRow("permissions") << false << Action([](Share *s) { s->setPermissions(SharePermissionRead | SharePermissionUpdate); }) << "permissions"
                                     << QByteArray(SIGNAL(permissionsSet())) << serverError << permissions << QVariant(1) << QVariant(3);
        // Unlike the note of a link, which fails through serverError, the note of a user share has
        // its own error signal.
        QTest::newRow("user note") << false << Action([](Share *s) { asUser(s)->setNote(QStringLiteral("n")); }) << "note"
                                   << QByteArray(SIGNAL(noteSet())) << QByteArray(SIGNAL(noteSetError(int, QString))) << userNote << QVariant(QString()) << QVariant(QStringLiteral("n"));
        QTest::newRow("user expiry") << false << Action([](Share *s) { asUser(s)->setExpireDate(QDate(2030, 1, 31)); }) << "expireDate"
                                     << QByteArray(SIGNAL(expireDateSet())) << serverError << userExpiry << QVariant(QDate()) << QVariant(QDate(2030, 1, 31));
    }

    void setters()
    {
        QFETCH(bool, link);
        QFETCH(Action, action);
        QFETCH(QString, field);
        QFETCH(QByteArray, success);
        QFETCH(QByteArray, failure);
        QFETCH(Getter, getter);
        QFETCH(QVariant, before);
        QFETCH(QVariant, after);
        const auto share = seeded(link);
        // Both signals are watched from the start, so the refused attempt can show that no success
        // was reported and the accepted one that no new failure came.
        QSignalSpy succeeded(share.data(), success.constData());
        QSignalSpy failed(share.data(), failure.constData());
        QSignalSpy anyError(share.data(), &Share::serverError);

        // The server refuses just the field this row sets, so a setter that sent its value under
        // another name would get through and fail the test.
        _server->shares().refuseField(field, 400, QStringLiteral("Not allowed"));
        action(share.data());
        QVERIFY(failed.wait(10000));
        if (failed.first().size() == 2)
            QCOMPARE(failed.first(), (QList<QVariant> { 400, QStringLiteral("Not allowed") }));
        QVERIFY(succeeded.isEmpty());
        // The old value must still be there. A setter that stored the new value before the reply
        // would show something the server does not have.
        QCOMPARE(getter(share.data()), before);
        // Where the failure signal is serverError itself, it has of course been seen. For the
        // other rows a refusal must not be reported a second time through it.
        if (failure != QByteArray(SIGNAL(serverError(int, QString))))
            QVERIFY(anyError.isEmpty());

        // The same object tries the same change again, which shows that a refusal leaves it
        // usable.
        _server->shares().clearRefusals();
        action(share.data());
        QVERIFY(succeeded.wait(10000));
        QCOMPARE(getter(share.data()), after);
        // The count covers both attempts, so it has to stay at the one refusal.
        QCOMPARE(failed.size(), 1);
    }

    void expiryFromTheReply_data()
    {
        QTest::addColumn<QJsonValue>("expiration");
        QTest::addColumn<QDate>("requested");
        QTest::addColumn<QDate>("stored");
        // The server may shorten the time. It was asked for 2031-05-05 and answered 2030-01-31,
        // and the object has to keep the answer.
        QTest::newRow("the server's date") << QJsonValue(QStringLiteral("2030-01-31 00:00:00")) << QDate(2031, 5, 5) << QDate(2030, 1, 31);
        // With nothing usable in the reply, the requested date is kept, since the server did
        // accept the change. A number is treated the same way in the next row.
        QTest::newRow("no date in the reply") << QJsonValue() << QDate(2031, 5, 5) << QDate(2031, 5, 5);
        QTest::newRow("a number") << QJsonValue(0) << QDate(2031, 5, 5) << QDate(2031, 5, 5);
        // A text counts as the server's answer even if it cannot be read as a date, so the result
        // is a null date and not the requested one. This is the difference from the number above.
        QTest::newRow("a text of another form") << QJsonValue(QStringLiteral("31.01.2030")) << QDate(2031, 5, 5) << QDate();
    }

    void expiryFromTheReply()
    {
        QFETCH(QJsonValue, expiration);
        QFETCH(QDate, requested);
        QFETCH(QDate, stored);
        const QJsonObject meta { { QStringLiteral("statuscode"), 200 } };
        const QJsonObject data { { QStringLiteral("expiration"), expiration } };
        const QByteArray body = QJsonDocument(QJsonObject { { QStringLiteral("ocs"), QJsonObject { { QStringLiteral("meta"), meta }, { QStringLiteral("data"), data } } } }).toJson();
        // Links and user shares have separate setters for the expiry, so each is checked with the
        // same reply.
        for (const bool link : { true, false }) {
            const auto share = seeded(link);
            _server->addFault(Fault::respond("PUT", QStringLiteral("/shares/"), 200, body));
            // The signal is looked up by name on the real object, because a Share pointer does not
            // give access to the expireDateSet of the subclasses.
            QSignalSpy set(share.data(), SIGNAL(expireDateSet()));
            if (link)
                asLink(share.data())->setExpireDate(requested);
            else
                asUser(share.data())->setExpireDate(requested);
            QVERIFY(set.wait(10000));
            QCOMPARE(link ? asLink(share.data())->getExpireDate() : asUser(share.data())->getExpireDate(), stored);
        }
    }

    void unchangedValues()
    {
        countShareReplies();

        // The same label again is asked for, but reports nothing.
        const auto link = seeded(true, QStringLiteral("L"));
        // Made before the call, so that it would catch a signal sent at once as well as one sent
        // with the reply.
        QSignalSpy labelSet(asLink(link.data()), &LinkShare::labelSet);
        const int before = _server->requests("PUT").size();
        asLink(link.data())->setLabel(QStringLiteral("L"));
        // The reply has to be in before the empty spy means anything; checked right after the
        // call, it would be empty in either case.
        QVERIFY(waitForShareReplies(1));
        QCOMPARE(_server->requests("PUT").size(), before + 1);
        QVERIFY(labelSet.isEmpty());

        // A user share's current expiry is not sent, and reported at once; a link's is sent.
        const auto user = seeded(false);
        QSignalSpy userExpiry(user.data(), SIGNAL(expireDateSet()));
        // seeded() gave the share no expiry, so the null date is its current value.
        asUser(user.data())->setExpireDate(QDate());
        // No wait in between: the signal has to come from within the call, as there is no reply
        // that could bring it.
        QCOMPARE(userExpiry.size(), 1);
        // The count still includes only the label request.
        QCOMPARE(_server->requests("PUT").size(), before + 1);
        QSignalSpy linkExpiry(link.data(), SIGNAL(expireDateSet()));
        asLink(link.data())->setExpireDate(QDate());
        QVERIFY(linkExpiry.wait(10000));
        QCOMPARE(_server->requests("PUT").size(), before + 2);
    }

    void deleting()
    {
        Folder *docs = addFolder(_alice, QStringLiteral("docs"), QStringLiteral("/Docs"));
        QVERIFY(docs);
        docs->setSelfScheduleInterval(600000);
        const auto share = seeded(true);
        // The starting point for the check after the delete: the file carries a link share, type
        // 3.
        QCOMPARE(_server->find(QStringLiteral("alice"), QStringLiteral("/Docs/a.txt"))->shareTypes, QList<int> { 3 });
        QSignalSpy deleted(share.data(), &Share::shareDeleted);
        QSignalSpy error(share.data(), &Share::serverError);
        bool scheduledFirst = false;
        // Runs while the signal is being sent and notes whether the folder is scheduled by then.
        // Looking only after the wait could not tell which of the two came first.
        connect(share.data(), &Share::shareDeleted, this, [&] { scheduledFirst = docs->isSelfScheduleTimerActive(); });
        share->deleteShare();
        QVERIFY(deleted.wait(10000));
        QVERIFY(scheduledFirst);
        QVERIFY(_server->shares().shares(QStringLiteral("alice")).isEmpty());
        // The type is gone from the file on the server as well, not just the entry from the list
        // of shares.
        QVERIFY(_server->find(QStringLiteral("alice"), QStringLiteral("/Docs/a.txt"))->shareTypes.isEmpty());

        // Gone on the server: a second delete is refused, and the object stays as it was.
        share->deleteShare();
        // The object was not destroyed by its own delete, so the second call is sent and gets 404
        // from the server.
        QVERIFY(error.wait(10000));
        QCOMPARE(error.first().first().toInt(), 404);
        // The refused delete must not be reported as done again.
        QCOMPARE(deleted.size(), 1);
        // The server's id, whatever it holds, names this share and no other path.
        const auto odd = seeded(false, QString(), QStringLiteral("7/../..?x=1#%41"));
        QSignalSpy oddDeleted(odd.data(), &Share::shareDeleted);
        odd->deleteShare();
        QVERIFY(oddDeleted.wait(10000));
        QVERIFY(_server->shares().shares(QStringLiteral("alice")).isEmpty());
        // The path is compared as it arrived, before decoding. Each / is %2F, ? is %3F, = is %3D,
        // # is %23, and the percent sign is %25, which turns %41 into %2541.
        QCOMPARE(_server->requests("DELETE").last().rawPath,
            QByteArray("/ocs/v2.php/apps/files_sharing/api/v1/shares/7%2F..%2F..%3Fx%3D1%23%2541"));
    }

    void lifetimes()
    {
        countShareReplies();

        // A share from a manager that is gone still works.
        seeded(true);
        // On the heap, so that the test can delete it while its shares or its requests are still
        // around.
        auto manager = new ShareManager(_alice->account());
        QSignalSpy fetched(manager, &ShareManager::sharesFetched);
        manager->fetchShares(QStringLiteral("/Docs/a.txt"));
        QVERIFY(fetched.wait(10000));
        // The shared pointer is copied out of the spy, so the share has an owner other than the
        // manager before the manager goes.
        const auto link = fetched.first().first().value<QList<QSharedPointer<Share>>>().first().objectCast<LinkShare>();
        QVERIFY(link);
        delete manager;
        QSignalSpy named(link.data(), &LinkShare::nameSet);
        link->setName(QStringLiteral("later"));
        QVERIFY(named.wait(10000));
        QCOMPARE(link->getName(), QStringLiteral("later"));
        // The replies counted so far. Each dropped reply below has to raise the count by one from
        // here.
        int handled = _shareReplies;

        // A reply to a share that is gone is dropped.
        const int gate = _server->addGate("PUT", QStringLiteral("/shares/"));
        QSignalSpy held(_server.get(), &TestServer::Server::requestHeld);
        QSharedPointer<Share> doomed = seeded(true);
        asLink(doomed.data())->setNote(QStringLiteral("late"));
        // Waits until the server has the request. Without this the share could be gone before
        // anything was sent, and there would be no late reply to test.
        QVERIFY(held.wait(10000));
        // Drops the last owner, so the share is destroyed while its request is still open.
        doomed.reset();
        _server->releaseGate(gate);
        // Nothing is left that could send a signal, so the reply counter is the way to know that
        // the late reply has come in and been dealt with.
        QVERIFY(waitForShareReplies(++handled));

        // So is the shared-with-me list of a manager that is gone: the share is not made.
        const int listGate = _server->addGate("GET", QStringLiteral("/shares$"));
        manager = new ShareManager(_alice->account());
        manager->createShare(QStringLiteral("/Docs/a.txt"), Share::TypeUser, QStringLiteral("bob"), SharePermissionRead, QString());
        QVERIFY(held.wait(10000));
        delete manager;
        _server->releaseGate(listGate);
        QVERIFY(waitForShareReplies(++handled));
        // The POST would have been sent on the arrival of the list, so once that reply is counted
        // its absence is final.
        QVERIFY(_server->requests("POST").isEmpty());
    }

    void foldersOfAPath_data()
    {
        // The aliases are the keys of the folders map in foldersOfAPath(). "root" syncs the whole
        // account, "docs" syncs /Docs and "docs2" syncs /Docs2.
        QTest::addColumn<QString>("path");
        QTest::addColumn<QStringList>("scheduled"); // aliases
        QTest::addColumn<QStringList>("invalidated"); // "alias:directory"

        // "docs" must stay out, although "/Docs" is a text prefix of "/Docs2/a.txt". In "docs2"
        // the file lies directly in the folder's top, which has no directory record to mark.
        QTest::newRow("sibling prefix") << QStringLiteral("/Docs2/a.txt") << QStringList { "docs2", "root" } << QStringList { "root:Docs2" };
        // Every directory on the way to the file is marked, in each folder that contains it and
        // relative to that folder: /Docs/sub is "sub" in "docs" but "Docs/sub" in "root".
        QTest::newRow("below a folder") << QStringLiteral("/Docs/sub/a.txt") << QStringList { "docs", "root" }
                                        << QStringList { "docs:sub", "root:Docs", "root:Docs/sub" };
        // The path is the top of "docs" itself, so that folder is scheduled with nothing marked in
        // it, while "root" sees it as an ordinary directory.
        QTest::newRow("the folder itself") << QStringLiteral("/Docs") << QStringList { "docs", "root" } << QStringList { "root:Docs" };
        QTest::newRow("only the root folder") << QStringLiteral("/x.txt") << QStringList { "root" } << QStringList();
        // Without the leading slash the text matches no folder, not even the one that syncs the
        // whole account.
        QTest::newRow("not a path") << QStringLiteral("x.txt") << QStringList() << QStringList();
    }

    void foldersOfAPath()
    {
        QFETCH(QString, path);
        QFETCH(QStringList, scheduled);
        QFETCH(QStringList, invalidated);

        // The same remote paths in another account of alice's stay untouched.
        _alice.reset();
        // What init() set up is taken down first, because the server and both account states have
        // to be made anew together.
        resetFolders();
        QVERIFY(initServer());
        AccountStatePtr second;
        // Returns one account state and hands out the other through the pointer. Both need to
        // exist before the folders are added to them.
        _alice = connectedAlice(&second);
        QVERIFY(_alice && second);
        QMap<QString, Folder *> folders;
        folders.insert(QStringLiteral("root"), addFolder(_alice, QStringLiteral("root")));
        folders.insert(QStringLiteral("docs"), addFolder(_alice, QStringLiteral("docs"), QStringLiteral("/Docs")));
        folders.insert(QStringLiteral("docs2"), addFolder(_alice, QStringLiteral("docs2"), QStringLiteral("/Docs2")));
        folders.insert(QStringLiteral("otherRoot"), addFolder(second, QStringLiteral("otherRoot")));
        folders.insert(QStringLiteral("otherDocs"), addFolder(second, QStringLiteral("otherDocs"), QStringLiteral("/Docs")));
        // The keys have to match those of the folders map. "docs2" has no entry, so value() gives
        // an empty list and only its timer is checked.
        const QMap<QString, QStringList> directories {
            { QStringLiteral("root"), { "Docs", "Docs/sub", "Docs2" } },
            { QStringLiteral("docs"), { "sub" } },
            { QStringLiteral("otherRoot"), { "Docs", "Docs/sub", "Docs2" } },
            { QStringLiteral("otherDocs"), { "sub" } },
        };
        for (auto it = folders.cbegin(); it != folders.cend(); ++it) {
            QVERIFY(it.value());
            // The timers must not run out before the checks below, or a scheduled folder would
            // look like an untouched one.
            it.value()->setSelfScheduleInterval(600000);
            for (const QString &dir : directories.value(it.key()))
                setRecord(it.value(), dir, ItemTypeDirectory);
        }

        // The work is done within the call, so the checks follow without running the event loop.
        updateFoldersForPath(_alice->account(), path);

        for (auto it = folders.cbegin(); it != folders.cend(); ++it) {
            // Compares in both directions: a folder not in the list must have no timer running.
            // The folders of the second account are in no row's list, so they have to stay idle
            // each time.
            QCOMPARE(it.value()->isSelfScheduleTimerActive(), scheduled.contains(it.key()));
            for (const QString &dir : directories.value(it.key())) {
                SyncJournalFileRecord record;
                QVERIFY(it.value()->journal()->getFileRecord(dir, &record));
                // The key is put together like the entries in the table, for example "docs:sub".
                // Records that are not listed must have kept their etag, so marking too much fails
                // just as marking too little does.
                QCOMPARE(record._etag == "_invalid_", invalidated.contains(it.key() + QLatin1Char(':') + dir));
            }
        }
    }
};

QTEST_MAIN(TestShareObjects)
#include "testshareobjects.moc"
