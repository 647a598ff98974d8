// The share manager against the test server: share JSON of every kind
// turned into share objects (links built only from what is safe to use),
// a path without shares, share creation with the permission set the user
// may give, the password demand for links, the folders told about a new
// share, and passwords kept out of the log.

#include "fixtures/sharefixture.h"
#include "sharing/sharemanager.h"

using namespace FHC;
using namespace FolderTest;
using TestServer::Fault;
using TestServer::ShareService;

using Shares = QList<QSharedPointer<Share>>;

namespace {
// Wraps data in the OCS envelope with statuscode 200, so a test can have the server answer with
// exactly the JSON it wants parsed. data goes in unchanged, which lets a row carry fields of the
// wrong type.
QByteArray reply(const QJsonValue &data)
{
    const QJsonObject meta { { QStringLiteral("statuscode"), 200 }, { QStringLiteral("message"), QStringLiteral("OK") } };
    return QJsonDocument(QJsonObject { { QStringLiteral("ocs"), QJsonObject { { QStringLiteral("meta"), meta }, { QStringLiteral("data"), data } } } }).toJson();
}

// Tells the class of the object behind the base pointer with runtime casts. "plain" means that it
// is neither of the two subclasses.
QString kindOf(const QSharedPointer<Share> &share)
{
    if (share.objectCast<LinkShare>())
        return QStringLiteral("link");
    if (share.objectCast<UserGroupShare>())
        return QStringLiteral("user/group");
    return QStringLiteral("plain");
}

// The expiry is read through the two subclasses, so the pointer is cast first. A plain share gives
// a null date, which is what the plain rows of parsers_data() expect.
QDate expiryOf(const QSharedPointer<Share> &share)
{
    if (const auto link = share.objectCast<LinkShare>())
        return link->getExpireDate();
    if (const auto other = share.objectCast<UserGroupShare>())
        return other->getExpireDate();
    return QDate();
}

// A plain share gives a null QString. QString compares null and empty as equal, so the "" in the
// data rows matches both.
QString noteOf(const QSharedPointer<Share> &share)
{
    if (const auto link = share.objectCast<LinkShare>())
        return link->getNote();
    if (const auto other = share.objectCast<UserGroupShare>())
        return other->getNote();
    return QString();
}
}

// Qt Test runs the private slots in order and pairs each function with the _data() table of the
// same name. init() and cleanup() run around each data row, so rows must not count on what an
// earlier row left on the account.
class TestShareManager : public QObject, public ShareTest::Fixture
{
    Q_OBJECT

    QUrl cloudUrl() const
    {
        // Puts the account below a path instead of at the server's root. A link or request built
        // from the host alone would drop /cloud and show up in parsers().
        QUrl url = _server->url();
        url.setPath(QStringLiteral("/cloud"));
        return url;
    }

private slots:
    // If this check fails, Qt Test runs none of the test functions.
    void initTestCase() { QVERIFY(initShareSuite()); }
    void init() { QVERIFY(initAlice()); }
    void cleanup() { cleanupAlice(); }

    void parsers_data()
    {
        // Rows must stream their values in the order of these columns. The string literals in the
        // rows are turned into QString by QTestData, so they fit the QString columns next to real
        // QString values such as v8.
        QTest::addColumn<QJsonObject>("element");
        QTest::addColumn<QString>("version");
        QTest::addColumn<QString>("kind");
        QTest::addColumn<QString>("id");
        QTest::addColumn<QString>("owner");
        QTest::addColumn<bool>("passwordSet");
        QTest::addColumn<QDate>("expiry");
        QTest::addColumn<QString>("note");
        // Left empty for rows that are not links, where parsers() does not read it. For a link row
        // an empty value means that the share must have no link at all.
        QTest::addColumn<QString>("link"); // "BASE" stands for the account URL, which has a path

        const QString v8 = QStringLiteral("8.0.0");
        const QDate june30(2022, 6, 30);
        // The smallest element with a type: no share_with, password, expiry or note, so these rows
        // also cover the defaults for missing fields.
        const auto typed = [](int type) {
            return QJsonObject { { QStringLiteral("id"), QStringLiteral("1") }, { QStringLiteral("share_type"), type },
                { QStringLiteral("uid_owner"), QStringLiteral("bob") } };
        };
        // These types must become UserGroupShare objects when listed. Type 3 is in neither of the
        // two lists, because the link rows further down cover it.
        for (const int type : { 0, 1, 4, 6, 10 })
            QTest::newRow(qPrintable(QStringLiteral("type %1").arg(type))) << typed(type) << v8 << "user/group" << "1" << "bob" << false << QDate() << "" << "";
        // Other numbers, even a negative one, still give a share object of the base class; the
        // entry is not dropped from the list.
        for (const int type : { 7, 2, 5, 8, 9, 11, -1 })
            QTest::newRow(qPrintable(QStringLiteral("type %1").arg(type))) << typed(type) << v8 << "plain" << "1" << "bob" << false << QDate() << "" << "";
        // A missing type must not be taken for type 0, although QJsonValue::toInt() gives 0 for
        // it. The kind is "plain" here, while "type 0" above gives "user/group".
        QTest::newRow("no type") << QJsonObject { { QStringLiteral("id"), QStringLiteral("1") } } << v8 << "plain" << "1" << "" << false << QDate() << "" << "";

        // Numbers are accepted for id and owner and come out as text: 17 becomes "17" and 5
        // becomes "5". Of the expiration only the date part counts, so the time after it is
        // ignored.
        QTest::newRow("user share: number id and owner, password, expiry, note")
            << QJsonObject { { "id", 17 }, { "share_type", 0 }, { "uid_owner", 5 }, { "password", "$2y$hash" },
                   { "expiration", "2022-06-30 00:00:00" }, { "note", "hi" }, { "share_with", "carol" } }
            << v8 << "user/group" << "17" << "5" << true << june30 << "hi" << "";
        // Wrongly typed values count as absent: the number 0 gives no expiry and the number 3 no
        // note. An empty password means none is set, and share_with is just the sharee's name
        // here, whatever it looks like.
        QTest::newRow("user share: empty password, odd expiry and note")
            << QJsonObject { { "id", "x" }, { "share_type", 1 }, { "password", "" }, { "expiration", 0 }, { "note", 3 }, { "share_with", "$2y$" } }
            << v8 << "user/group" << "x" << "" << false << QDate() << "" << "";
        // The base class reads owner and password the same way as a user share does: 5 becomes "5"
        // and a password that is not empty counts as set.
        QTest::newRow("plain share: number owner, password") << QJsonObject { { "id", 9 }, { "share_type", 7 }, { "uid_owner", 5 }, { "password", "h" } }
                                                              << v8 << "plain" << "9" << "5" << true << QDate() << "" << "";

        // Starts from a complete link and lays the row's fields over it. QJsonObject::insert()
        // replaces an existing key, so a row can swap the token as well as add a url. The owner
        // stays the number 5 unless replaced, which is why the link rows expect an empty owner.
        const auto link = [](const QJsonObject &extra) {
            QJsonObject o { { "id", 17 }, { "share_type", 3 }, { "uid_owner", 5 }, { "token", "abc" } };
            for (auto it = extra.begin(); it != extra.end(); ++it)
                o.insert(it.key(), it.value());
            return o;
        };
        // The number 5 that a user share turns into "5" is ignored for a link, so the owner stays
        // empty. The expiry and note are read as for a user share.
        QTest::newRow("link: number owner is not an owner, expiry, note")
            << link({ { "expiration", "2022-06-30 00:00:00" }, { "note", "n" } }) << v8 << "link" << "17" << "" << false << june30 << "n" << "BASE/index.php/s/abc";
        // For a link the password flag comes from share_with: a string there counts, even one with
        // no characters. A user share does the opposite with its password field, where an empty
        // text means none.
        QTest::newRow("link: empty share_with string means a password") << link({ { "share_with", "" } }) << v8 << "link" << "17" << "" << true << QDate() << "" << "BASE/index.php/s/abc";
        // A null share_with is not a string, so no password is assumed. The number 0 as expiry and
        // the null note count as absent too.
        QTest::newRow("link: null share_with, number expiry") << link({ { "share_with", QJsonValue() }, { "expiration", 0 }, { "note", QJsonValue() } })
                                                             << v8 << "link" << "17" << "" << false << QDate() << "" << "BASE/index.php/s/abc";
        // The same field that marks a password on user and plain shares has no effect on a link.
        QTest::newRow("link: password field alone is no password") << link({ { "password", "h" } }) << v8 << "link" << "17" << "" << false << QDate() << "" << "BASE/index.php/s/abc";
        // Without a url from the server the link is built from the token, and the version picks
        // the form: 8.0.0 gives /index.php/s/abc, while 7.0.3 gives public.php with the token as
        // the t parameter.
        QTest::newRow("link: before 8.0 through public.php") << link({}) << "7.0.3" << "link" << "17" << "" << false << QDate() << ""
                                                            << "BASE/public.php?service=files&t=abc";
        QTest::newRow("link: unknown version through public.php") << link({}) << "" << "link" << "17" << "" << false << QDate() << ""
                                                                 << "BASE/public.php?service=files&t=abc";
        // A usable url wins over the token. With 7.0.3 the fallback would be the public.php form,
        // so getting the given address back shows that the version played no part.
        QTest::newRow("link: url given, version not asked") << link({ { "url", "https://other.example/s/Q" } }) << "7.0.3" << "link" << "17" << "" << false
                                                           << QDate() << "" << "https://other.example/s/Q";
        // A url counts only if it is absolute, http or https, and has a host. These values fail on
        // the scheme, on being relative, or on the missing host, and each must fall back to the
        // link built from the token "abc".
        for (const QString &bad : { QStringLiteral("javascript:alert(1)"), QStringLiteral("/index.php/s/x"), QStringLiteral("ftp://h/x"),
                 QStringLiteral("http://"), QStringLiteral("file:///etc/passwd"), QString() }) {
            // The value is part of the row's name, so a failure shows which one broke. newRow()
            // copies the name, so the temporary behind qPrintable() may go away at the end of the
            // statement.
            QTest::newRow(qPrintable(QStringLiteral("link: url '%1' not used").arg(bad))) << link({ { "url", bad } }) << v8 << "link" << "17" << "" << false
                                                                                          << QDate() << "" << "BASE/index.php/s/abc";
        }
        // A url that is not a string, here null and below a number, is treated like a missing one
        // and leads to the token form.
        QTest::newRow("link: url null") << link({ { "url", QJsonValue() } }) << v8 << "link" << "17" << "" << false << QDate() << "" << "BASE/index.php/s/abc";
        QTest::newRow("link: url a number") << link({ { "url", 4 } }) << v8 << "link" << "17" << "" << false << QDate() << "" << "BASE/index.php/s/abc";

        // Makes two rows for each token, since it lands in a path segment for 8.0.0 and in a query
        // value for 7.0.3, and the two places differ in what they can hold. An empty expected link
        // means that none may be built.
        const auto hostile = [&](const char *name, const QString &token, const QString &path, const QString &query) {
            QTest::newRow(qPrintable(QStringLiteral("token %1, path form").arg(QLatin1String(name)))) << link({ { "token", token } }) << v8 << "link" << "17" << ""
                                                                                                    << false << QDate() << "" << path;
            QTest::newRow(qPrintable(QStringLiteral("token %1, query form").arg(QLatin1String(name)))) << link({ { "token", token } }) << "7.0.3" << "link" << "17"
                                                                                                     << "" << false << QDate() << "" << query;
        };
        // Each slash becomes %2F, so the token stays one path segment. Left as it is,
        // "s/a/../../x" would resolve to a place above "s".
        hostile("with slashes and dots", QStringLiteral("a/../../x"), QStringLiteral("BASE/index.php/s/a%2F..%2F..%2Fx"),
            QStringLiteral("BASE/public.php?service=files&t=a%2F..%2F..%2Fx"));
        // Encoding ?, =, & and # keeps the token whole. Unencoded in the query form, it would add
        // a second t parameter with the value 2 and cut the rest off as a fragment.
        hostile("with query and fragment", QStringLiteral("t?x=1&t=2#f"), QStringLiteral("BASE/index.php/s/t%3Fx%3D1%26t%3D2%23f"),
            QStringLiteral("BASE/public.php?service=files&t=t%3Fx%3D1%26t%3D2%23f"));
        // The token is literal text, so its percent signs become %25: "%2F%41" is sent as
        // "%252F%2541". If the escapes were kept, the receiver would decode them to "/A", which is
        // another token.
        hostile("with percent", QStringLiteral("%2F%41"), QStringLiteral("BASE/index.php/s/%252F%2541"), QStringLiteral("BASE/public.php?service=files&t=%252F%2541"));
        // The characters that could set off a user part, a port or a new segment (@, : and /) are
        // all escaped, so the host stays that of the account.
        hostile("with a host", QStringLiteral("@evil.example:80/"), QStringLiteral("BASE/index.php/s/%40evil.example%3A80%2F"),
            QStringLiteral("BASE/public.php?service=files&t=%40evil.example%3A80%2F"));
        // Encoding cannot help here: dots need no escaping, and a segment that is just ".." means
        // one level up. The path form therefore gives no link, while the query form can carry the
        // token as a plain value.
        hostile("..", QStringLiteral(".."), QString(), QStringLiteral("BASE/public.php?service=files&t=.."));
        hostile(".", QStringLiteral("."), QString(), QStringLiteral("BASE/public.php?service=files&t=."));
        // Without a token there is nothing to point to, so neither form gives a link.
        hostile("empty", QString(), QString(), QString());
    }

    void parsers()
    {
        QFETCH(QJsonObject, element);
        QFETCH(QString, version);
        QFETCH(QString, kind);
        QFETCH(QString, id);
        QFETCH(QString, owner);
        QFETCH(bool, passwordSet);
        QFETCH(QDate, expiry);
        QFETCH(QString, note);
        QFETCH(QString, link);

        // URL and version are set before the manager is made, because the request address and the
        // links depend on them. Changing them after fetchShares() would leave it open which values
        // the parser saw.
        const AccountPtr account = _alice->account();
        account->setUrl(cloudUrl());
        account->setServerVersion(version);
        // The pattern is anchored at both ends, so the canned answer is given only if the request
        // kept the account's /cloud path.
        _server->addFault(Fault::respond("GET", QStringLiteral("^/cloud/ocs/v2.php/apps/files_sharing/api/v1/shares$"), 200, reply(QJsonArray { element })));
        ShareManager manager(account);
        // The spy is made before the request, so the signal cannot be missed. wait() runs the
        // event loop and returns false after ten seconds without a signal.
        QSignalSpy fetched(&manager, &ShareManager::sharesFetched);
        manager.fetchShares(QStringLiteral("/Docs/a.txt"));
        QVERIFY(fetched.wait(10000));
        // value() gives an empty list if the signal's argument had another type, and the size
        // check below would then fail, so a changed signal type does not slip through.
        const Shares shares = fetched.first().first().value<Shares>();
        QCOMPARE(shares.size(), 1);
        const auto share = shares.first();
        QCOMPARE(kindOf(share), kind);
        QCOMPARE(share->getId(), id);
        QCOMPARE(share->getUidOwner(), owner);
        QCOMPARE(share->isPasswordSet(), passwordSet);
        QCOMPARE(expiryOf(share), expiry);
        QCOMPARE(noteOf(share), note);
        if (const auto linkShare = share.objectCast<LinkShare>()) {
            // The link is compared fully encoded, because the default toString() may decode some
            // escapes and hide a missing one. The expected text has BASE replaced by the account
            // URL, so "BASE/index.php/s/abc" ends in "/cloud/index.php/s/abc".
            QCOMPARE(linkShare->getLink().toString(QUrl::FullyEncoded), QString(link).replace(QLatin1String("BASE"), cloudUrl().toString()));
            // A link has no sharee, even in the row where share_with is present, since that field
            // only tells about the password.
            QVERIFY(!linkShare->getShareWith());
        } else {
            // Other shares must have a sharee object even when the element names none. toString()
            // gives an empty text for the missing field, and the sharee's name must be the same.
            QCOMPARE(share->getShareWith()->shareWith(), element.value(QStringLiteral("share_with")).toString());
            // The type number is passed on as it came, so -1 stays -1. For the element without a
            // type both sides are 0.
            QCOMPARE(int(share->getShareWith()->type()), element.value(QStringLiteral("share_type")).toInt());
        }
    }

    void pathWithoutShares_data()
    {
        // The two rows are the two shapes of answer for a path that has no shares.
        QTest::addColumn<bool>("withoutData");
        QTest::newRow("empty data") << false;
        QTest::newRow("no data") << true;
    }

    void pathWithoutShares()
    {
        QFETCH(bool, withoutData);
        _server->shares().setNoSharesWithoutData(withoutData);
        ShareManager manager(_alice->account());
        QSignalSpy fetched(&manager, &ShareManager::sharesFetched);
        QSignalSpy error(&manager, &ShareManager::serverError);
        manager.fetchShares(QStringLiteral("/Docs/a.txt"));
        QVERIFY(fetched.wait(10000));
        // No shares is a result and not an error: the signal must still come, with an empty list,
        // so that a caller waiting for it can go on.
        QVERIFY(fetched.first().first().value<Shares>().isEmpty());
        QVERIFY(error.isEmpty());
    }

    void creationSendsWhatMayBeGiven_data()
    {
        QTest::addColumn<QList<int>>("received"); // permissions with which /Docs/a.txt came, in the list's order
        QTest::addColumn<int>("requested");
        QTest::addColumn<QByteArray>("sentPermissions"); // empty: none sent
        QTest::addColumn<int>("created");

        // Held as an int because Qt Test checks the streamed type against the column, and the enum
        // value itself would not match the int column.
        const int marker = SharePermissionDefault;
        // The request is cut to the bits the user received: 17 & 3 is 1.
        QTest::newRow("limited by what was given") << QList<int> { 17 } << 3 << QByteArray("1") << 1;
        // The order of the list decides. The first match would give 31 & 3, which is 3, but the
        // later one gives 17 & 3, which is 1, and that is what must be sent.
        QTest::newRow("the later of two matches") << QList<int> { 31, 17 } << 3 << QByteArray("1") << 1;
        // The default marker is no set of bits to mask. It stands for everything the user may
        // give, so the received 17 is sent as it is.
        QTest::newRow("default takes what was given") << QList<int> { 17 } << marker << QByteArray("17") << 17;
        QTest::newRow("not shared with the user") << QList<int>() << 3 << QByteArray("3") << 3;
        // With no limit known and no wish given, the parameter is left out, and the 31 comes from
        // the server's answer.
        QTest::newRow("default, server decides") << QList<int>() << marker << QByteArray() << 31;
    }

    void creationSendsWhatMayBeGiven()
    {
        QFETCH(QList<int>, received);
        QFETCH(int, requested);
        QFETCH(QByteArray, sentPermissions);
        QFETCH(int, created);
        // A received share of another path must not limit this one. If it were matched, the rows
        // without a match would end up with permission 1, since 3 & 1 is 1.
        _server->shares().addReceived({ QStringLiteral("alice"), QStringLiteral("/Other"), 1 });
        for (const int permissions : received)
            _server->shares().addReceived({ QStringLiteral("alice"), QStringLiteral("/Docs/a.txt"), permissions });

        ShareManager manager(_alice->account());
        QSignalSpy shareCreated(&manager, &ShareManager::shareCreated);
        QSignalSpy error(&manager, &ShareManager::serverError);
        const QString sharing = QStringLiteral("/files_sharing/");
        // Notes how many sharing requests came before, so that the list below holds just those
        // made by createShare(). The empty method matches GET and POST alike.
        const int from = _server->requests(QByteArray(), sharing).size();
        manager.createShare(QStringLiteral("/Docs/a.txt"), Share::TypeUser, QStringLiteral("bob"), SharePermissions(requested), QString());
        QVERIFY(shareCreated.wait(10000));
        QVERIFY(error.isEmpty());

        const auto sent = _server->requests(QByteArray(), sharing).mid(from);
        // Two requests, and their order matters: the permissions in the POST are worked out from
        // the shared-with-me list, so the GET has to be answered first.
        QCOMPARE(sent.size(), 2);
        QCOMPARE(sent.at(0).method, QByteArray("GET"));
        QCOMPARE(sent.at(0).query.queryItemValue(QStringLiteral("shared_with_me")), QStringLiteral("true"));
        QCOMPARE(sent.at(1).method, QByteArray("POST"));
        // Compared byte for byte, which fixes the order of the parameters and the encoded slashes.
        // When nothing is to be sent, the whole permissions parameter is missing and not just its
        // value.
        const QByteArray expectedBody = "path=%2FDocs%2Fa.txt&shareType=0&shareWith=bob" + (sentPermissions.isEmpty() ? QByteArray() : "&permissions=" + sentPermissions);
        QCOMPARE(sent.at(1).body, expectedBody);

        const auto share = shareCreated.first().first().value<QSharedPointer<Share>>();
        // createShare() hands out a base class object even for a user, whereas the same type 0
        // read by fetchShares() becomes a UserGroupShare. Code that needs a note or an expiry
        // cannot get them from this object.
        QCOMPARE(kindOf(share), QStringLiteral("plain"));
        // The object holds what the server granted, not what was asked for: in the last row
        // nothing was sent and it still shows 31.
        QCOMPARE(int(share->getPermissions()), created);
        QCOMPARE(share->getShareWith()->shareWith(), QStringLiteral("bob"));
        QCOMPARE(_server->shares().shares(QStringLiteral("alice")).last().permissions, created);
    }

    void creationStopsWhenTheListFails()
    {
        // This hits the shared-with-me list that createShare() asks for first.
        _server->addFault(Fault::respond("GET", QStringLiteral("/shares$"), 500, "<html>down</html>"));
        ShareManager manager(_alice->account());
        QSignalSpy error(&manager, &ShareManager::serverError);
        QSignalSpy shareCreated(&manager, &ShareManager::shareCreated);
        manager.createShare(QStringLiteral("/Docs/a.txt"), Share::TypeUser, QStringLiteral("bob"), SharePermissionRead, QString());
        QVERIFY(error.wait(10000));
        QCOMPARE(error.first().first().toInt(), 500);
        // Without the list the manager cannot tell what the user may give, so it stops there and
        // reports the HTTP status through serverError.
        QVERIFY(_server->requests("POST").isEmpty());
        QVERIFY(shareCreated.isEmpty());
    }

    void linkPasswordDemand()
    {
        Folder *folder = addFolder(_alice, QStringLiteral("docs"), QStringLiteral("/Docs"));
        QVERIFY(folder);
        // A long interval keeps a started timer from running out during the test, so an active
        // timer shows that the folder was told about a change.
        folder->setSelfScheduleInterval(600000);
        _server->shares().setLinkPasswordRequired(true);
        ShareManager manager(_alice->account());
        QSignalSpy demand(&manager, &ShareManager::linkShareRequiresPassword);
        QSignalSpy created(&manager, &ShareManager::linkShareCreated);
        QSignalSpy error(&manager, &ShareManager::serverError);

        manager.createLinkShare(QStringLiteral("/Docs/a.txt"), QString(), QString());
        QVERIFY(demand.wait(10000));
        QCOMPARE(demand.first().first().toString(), QStringLiteral("Password required"));
        // A demand for a password is an answer of its own and must not also be reported as a
        // server error, or the caller would handle the same refusal twice.
        QVERIFY(created.isEmpty() && error.isEmpty());
        // Nothing was created, so the folder has no reason to sync.
        QVERIFY(!folder->isSelfScheduleTimerActive());
        QVERIFY(_server->shares().shares(QStringLiteral("alice")).isEmpty());

        manager.createLinkShare(QStringLiteral("/Docs/a.txt"), QStringLiteral("n"), QStringLiteral("pw"));
        QVERIFY(created.wait(10000));
        const auto link = created.first().first().value<QSharedPointer<LinkShare>>();
        QVERIFY(link->isPasswordSet());
        QCOMPARE(link->getName(), QStringLiteral("n"));
        // Checked with no further wait, so telling the folder has to be part of handling the
        // creation reply.
        QVERIFY(folder->isSelfScheduleTimerActive());
        // Still the one demand from the first attempt; the attempt with a password raised none.
        QCOMPARE(demand.size(), 1);
        QVERIFY(error.isEmpty());
    }

    void createdShareRelistsItsFolders()
    {
        Folder *docs = addFolder(_alice, QStringLiteral("docs"), QStringLiteral("/Docs"));
        // /Docs2 begins with the same letters as /Docs, so folders must be matched by whole path
        // parts and not by a text prefix.
        Folder *other = addFolder(_alice, QStringLiteral("other"), QStringLiteral("/Docs2"));
        QVERIFY(docs && other);
        for (Folder *f : { docs, other })
            f->setSelfScheduleInterval(600000);
        // The journal needs an entry for the directory beforehand, as this is the entry that gets
        // marked. Its path is relative to the folder, so /Docs/sub is "sub" here.
        setRecord(docs, QStringLiteral("sub"), ItemTypeDirectory);
        _server->createFile(QStringLiteral("alice"), QStringLiteral("/Docs/sub/b.txt"), "b");

        ShareManager manager(_alice->account());
        QSignalSpy created(&manager, &ShareManager::shareCreated);
        manager.createShare(QStringLiteral("/Docs/sub/b.txt"), Share::TypeGroup, QStringLiteral("staff"), SharePermissionRead, QString());
        QVERIFY(created.wait(10000));
        QVERIFY(docs->isSelfScheduleTimerActive());
        QVERIFY(!other->isSelfScheduleTimerActive());
        SyncJournalFileRecord record;
        QVERIFY(docs->journal()->getFileRecord(QStringLiteral("sub"), &record));
        // An etag that differs from the server's makes the next sync list the directory again,
        // which is how the change of the shared file gets noticed.
        QCOMPARE(record._etag, QByteArray("_invalid_"));
        const auto node = _server->find(QStringLiteral("alice"), QStringLiteral("/Docs/sub/b.txt"));
        QCOMPARE(node->shareTypes, QList<int> { 1 });
    }

    void passwordsNeverLogged()
    {
        // An unusual text, so that finding it in the log can only mean that it was logged from
        // here.
        const QString password = QStringLiteral("Pw-7f3k9Z-unlikely");
        // The recorder has to exist before the first request, or what is logged while creating the
        // shares would be missed.
        LogRecorder log;
        ShareManager manager(_alice->account());
        QSignalSpy linkCreated(&manager, &ShareManager::linkShareCreated);
        QSignalSpy shareCreated(&manager, &ShareManager::shareCreated);
        QSignalSpy error(&manager, &ShareManager::serverError);

        manager.createLinkShare(QStringLiteral("/Docs/a.txt"), QStringLiteral("n"), password);
        QVERIFY(linkCreated.wait(10000));
        // A share by mail takes a password as well, so this covers the second way one reaches a
        // creation request.
        manager.createShare(QStringLiteral("/Docs/a.txt"), Share::TypeEmail, QStringLiteral("b@example.org"), SharePermissionDefault, password);
        QVERIFY(shareCreated.wait(10000));
        const auto link = linkCreated.first().first().value<QSharedPointer<LinkShare>>();
        QSignalSpy passwordSet(link.data(), &Share::passwordSet);
        link->setPassword(password);
        QVERIFY(passwordSet.wait(10000));

        // Unparsable answers, whose warnings name the request.
        _server->addFault(Fault::respond(QByteArray(), QStringLiteral("/shares$"), 500, "<html>oops</html>"));
        manager.createLinkShare(QStringLiteral("/Docs/a.txt"), QStringLiteral("n"), password);
        QVERIFY(error.wait(10000));
        QSignalSpy passwordError(link.data(), &Share::passwordSetError);
        // With the slash at the end the pattern matches requests for a single share, such as
        // setting its password. The earlier "/shares$" matches the list address used for creating.
        _server->addFault(Fault::respond(QByteArray(), QStringLiteral("/shares/"), 500, "<html>oops</html>"));
        link->setPassword(password);
        QVERIFY(passwordError.wait(10000));

        const QString text = log.text();
        // Shows that the recorder caught the requests at all. With an empty log the two checks
        // below would pass and prove nothing.
        QVERIFY(text.contains(QLatin1String("shares")));
        QVERIFY(!text.contains(password));
        // The hash must stay out of the log as well, not only the password as typed.
        QVERIFY(!text.contains(ShareService::passwordHash(password)));
    }
};

// The class with Q_OBJECT is defined in this source file, so its moc output has to be included
// after it; otherwise the meta-object code would be missing.
QTEST_MAIN(TestShareManager)
#include "testsharemanager.moc"
