// What a user share gives its recipient among their own files: a place of
// its own beside theirs, the owner's item read and written through it as far
// as the share allows, a root ETag that moves with it, and a share that
// follows the item when its owner moves it and goes when the item goes.

#include "server/testclient.h"
#include "server/testserver.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QUrlQuery>
#include <QtTest>

#include <memory>

using namespace FHC::TestServer;

// The server runs inside the test process. Requests go to it over HTTP as a client would send
// them, while _server is also asked directly what is stored and for whom. That tells a file in the
// owner's tree from one the recipient merely sees through a share.
class TestSharedFiles : public QObject
{
    Q_OBJECT

    std::unique_ptr<Server> _server;
    // Each name serves as sign-in, as part of the DAV path and as the value expected in shareWith
    // and owner-id.
    const QString alice = QStringLiteral("alice");
    const QString bob = QStringLiteral("bob");
    const QString carol = QStringLiteral("carol");

    // QUrl encodes the spaces by itself, so names such as "/a (2).txt" can be passed as they read.
    QUrl at(const QString &path) const { return _server->url().resolved(QUrl(path)); }

    // Sends a request to the user's own tree, with the password init() gives to all users.
    TestReply dav(const QString &user, const QByteArray &verb, const QString &path, const QByteArray &body = QByteArray(),
        const std::map<QByteArray, QByteArray> &headers = {})
    {
        TestClient client;
        client.setBasic(user, QStringLiteral("pw"));
        return client.send(verb, at(QStringLiteral("/remote.php/dav/files/") + user + path), body, headers);
    }

    // Returns the "ocs" object with its "meta" and "data", and drops the HTTP status; share()
    // therefore reads the result from "meta". An unreadable reply gives an empty object.
    QJsonObject ocs(const QString &user, const QByteArray &verb, const QString &endpoint, const QUrlQuery &query = {}, const QByteArray &form = {})
    {
        TestClient client;
        client.setBasic(user, QStringLiteral("pw"));
        QUrl url = at(QStringLiteral("/ocs/v2.php/apps/files_sharing/api/v1/") + endpoint);
        QUrlQuery withFormat = query;
        withFormat.addQueryItem(QStringLiteral("format"), QStringLiteral("json"));
        url.setQuery(withFormat);
        const TestReply reply = client.send(verb, url, form, { { "OCS-APIREQUEST", "true" }, { "Content-Type", "application/x-www-form-urlencoded" } });
        return QJsonDocument::fromJson(reply.body).object().value(QStringLiteral("ocs")).toObject();
    }

    // Shares with a user and returns the status code from the reply: 200 for a share made, 0 when
    // there was no readable answer, so a broken call cannot pass for a success.
    int share(const QString &owner, const QString &path, const QString &with, int permissions)
    {
        QUrlQuery form { { QStringLiteral("path"), path }, { QStringLiteral("shareType"), QStringLiteral("0") }, { QStringLiteral("shareWith"), with },
            { QStringLiteral("permissions"), QString::number(permissions) } };
        return ocs(owner, "POST", QStringLiteral("shares"), {}, form.query(QUrl::FullyEncoded).toUtf8())
            .value(QStringLiteral("meta")).toObject().value(QStringLiteral("statuscode")).toInt();
    }

    // The places at which the user sees what was shared with them, in the order the server lists
    // them. Nothing is sorted, so a comparison with several targets also checks that order.
    QStringList targets(const QString &user)
    {
        QStringList found;
        const QJsonObject reply = ocs(user, "GET", QStringLiteral("shares"), QUrlQuery { { QStringLiteral("shared_with_me"), QStringLiteral("true") } });
        for (const QJsonValue &item : reply.value(QStringLiteral("data")).toArray())
            found.append(item.toObject().value(QStringLiteral("file_target")).toString());
        return found;
    }

    // The user's root: name (with "/" for folders) -> properties.
    std::map<QString, std::map<QString, QString>> listing(const QString &user, const QString &path = QStringLiteral("/"))
    {
        std::map<QString, std::map<QString, QString>> named;
        const QString prefix = QStringLiteral("/remote.php/dav/files/") + user;
        // Names the wanted properties one by one; the tests read permissions, owner, share types
        // and usage from the answer.
        const QByteArray properties = "<?xml version=\"1.0\"?><d:propfind xmlns:d=\"DAV:\" xmlns:fh=\"http://farhaven.org/ns\" xmlns:tw=\"http://tidewell.org/ns\">"
                                      "<d:prop><d:getetag/><d:quota-used-bytes/><fh:permissions/><fh:owner-id/><fh:share-types/><tw:share-permissions/></d:prop></d:propfind>";
        // Decodes the href and then cuts off the prefix: "/remote.php/dav/files/bob/a%20(2).txt"
        // becomes "/a (2).txt", and the root becomes "/". The prefix is the user's, so each
        // listing starts from that user's own root.
        for (const auto &entry : parseMultistatus(dav(user, "PROPFIND", path, properties, { { "Depth", "1" } }).body))
            named[QUrl::fromPercentEncoding(entry.first.toUtf8()).mid(prefix.size())] = entry.second;
        return named;
    }

    // A root missing from the answer gives an empty string, not an error.
    QString rootEtag(const QString &user) { return listing(user)[QStringLiteral("/")][QStringLiteral("getetag")]; }

private slots:
    // Qt Test calls this before each test function and each data row, so every case starts with a
    // new server, no shares and one file of alice's. The old server goes at the assignment, before
    // the new one starts.
    void init()
    {
        _server = std::make_unique<Server>();
        QVERIFY(_server->start());
        for (const auto &user : { alice, bob, carol })
            _server->addUser(user, QStringLiteral("pw"));
        QVERIFY(_server->createFile(alice, QStringLiteral("/Docs/a.txt"), "alice's"));
    }

    // Order matters here: bob's own a.txt keeps its name, and the two shared files of that name
    // are numbered in the order they were shared, (2) for alice's and (3) for carol's. Docs meets
    // no other Docs in bob's root and keeps its name.
    void placedBesideTheRecipientsOwnFiles()
    {
        // These nine bytes are the usage expected at the end; "alice's", seen through the share,
        // would add seven more if it were counted.
        QVERIFY(_server->createFile(bob, QStringLiteral("/a.txt"), "bob's own"));
        QVERIFY(_server->createFile(carol, QStringLiteral("/Docs/a.txt"), "carol's"));
        QCOMPARE(share(alice, QStringLiteral("/Docs/a.txt"), bob, 19), 200);
        QCOMPARE(share(carol, QStringLiteral("/Docs/a.txt"), bob, 1), 200);
        QCOMPARE(share(alice, QStringLiteral("/Docs"), bob, 31), 200);

        QCOMPARE(targets(bob), (QStringList { QStringLiteral("/a (2).txt"), QStringLiteral("/a (3).txt"), QStringLiteral("/Docs") }));
        QCOMPARE(dav(bob, "GET", QStringLiteral("/a.txt")).body, QByteArray("bob's own"));
        QCOMPARE(dav(bob, "GET", QStringLiteral("/a (2).txt")).body, QByteArray("alice's"));
        QCOMPARE(dav(bob, "GET", QStringLiteral("/a (3).txt")).body, QByteArray("carol's"));
        QCOMPARE(dav(bob, "GET", QStringLiteral("/Docs/a.txt")).body, QByteArray("alice's"));

        auto root = listing(bob);
        QCOMPARE(root.size(), std::size_t(5)); // the root, bob's file and three shares
        QCOMPARE(root[QStringLiteral("/a.txt")][QStringLiteral("permissions")], QStringLiteral("RGDNVW"));
        // The letters follow the number: 19 gives R and W, 1 gives neither, and 31 on the folder
        // gives R with C and K. Unlike bob's own file, a share's place has no D, N or V. M appears
        // on that place but not on the file inside the shared folder.
        QCOMPARE(root[QStringLiteral("/a (2).txt")][QStringLiteral("permissions")], QStringLiteral("SMRGW"));
        QCOMPARE(root[QStringLiteral("/a (2).txt")][QStringLiteral("owner-id")], alice);
        QCOMPARE(root[QStringLiteral("/a (3).txt")][QStringLiteral("permissions")], QStringLiteral("SMG"));
        QCOMPARE(root[QStringLiteral("/Docs/")][QStringLiteral("permissions")], QStringLiteral("SMRGCK"));
        // Within a shared folder: what the share allows, itself included.
        QCOMPARE(listing(bob, QStringLiteral("/Docs"))[QStringLiteral("/Docs/a.txt")][QStringLiteral("permissions")], QStringLiteral("SRGDNVW"));
        // The recipient's usage is the recipient's own files only.
        QCOMPARE(root[QStringLiteral("/")][QStringLiteral("quota-used-bytes")], QStringLiteral("9"));
    }

    // Whatever way the bytes arrive, they land in the owner's tree, where the
    // share lets them; where it does not, the writer hears so.
    void writesLandWithTheOwner_data()
    {
        // Six rows, three ways of upload with two permissions each. 5 is 1 plus 4, and the 4 is
        // what allows a new file; it does not include the 2 of the editable shares.
        QTest::addColumn<QByteArray>("way");
        QTest::addColumn<int>("permissions");
        QTest::addColumn<bool>("stored");
        for (const QByteArray &way : { QByteArrayLiteral("put"), QByteArrayLiteral("chunks"), QByteArrayLiteral("bulk") }) {
            QTest::addRow("%s, may create", way.constData()) << way << 5 << true;
            QTest::addRow("%s, read only", way.constData()) << way << 1 << false;
        }
    }

    // All three ways write the same new file through bob's /Docs, and the same two checks at the
    // end settle where it went.
    void writesLandWithTheOwner()
    {
        QFETCH(QByteArray, way);
        QFETCH(int, permissions);
        QFETCH(bool, stored);
        QCOMPARE(share(alice, QStringLiteral("/Docs"), bob, permissions), 200);
        const QString destination = QStringLiteral("/remote.php/dav/files/bob/Docs/new.txt");
        TestClient client;
        client.setBasic(bob, QStringLiteral("pw"));
        if (way == "put") {
            QCOMPARE(dav(bob, "PUT", QStringLiteral("/Docs/new.txt"), "new").status, stored ? 201 : 403);
        } else if (way == "chunks") {
            const QString upload = QStringLiteral("/remote.php/dav/uploads/bob/t1");
            // The upload folder and the chunk are in bob's own upload area, so both succeed even
            // under a read-only share.
            QCOMPARE(client.send("MKCOL", at(upload), {}, { { "Destination", at(destination).toEncoded() } }).status, 201);
            QCOMPARE(client.send("PUT", at(upload + QStringLiteral("/00001")), "new", { { "Destination", at(destination).toEncoded() } }).status, 201);
            // Moving ".file" puts the chunks together at the destination. This is the first step
            // that touches alice's folder, and so the one that is refused.
            QCOMPARE(client.send("MOVE", at(upload + QStringLiteral("/.file")), {}, { { "Destination", at(destination).toEncoded() } }).status,
                stored ? 201 : 403);
        } else {
            // Written by hand: the Content-Length of 3 has to match the text "new", and "b" has to
            // match the boundary in the header. The file path is counted from the root of the user
            // who signs in.
            const QByteArray body = "--b\r\nX-File-Path: /Docs/new.txt\r\nX-File-Mtime: 1700000000\r\nContent-Length: 3\r\n\r\nnew\r\n--b--\r\n";
            const TestReply reply = client.send("POST", at(QStringLiteral("/remote.php/dav/bulk")), body, { { "Content-Type", "multipart/related; boundary=b" } });
            // The request as a whole succeeds even when the file is refused; the outcome is in the
            // entry for that file.
            QCOMPARE(reply.status, 200);
            const QJsonObject result = QJsonDocument::fromJson(reply.body).object().value(QStringLiteral("/Docs/new.txt")).toObject();
            // Compared as a JSON value, so a missing "error" does not pass for false. A refusal
            // must also carry a message.
            QCOMPARE(result.value(QStringLiteral("error")), QJsonValue(!stored));
            QCOMPARE(result.value(QStringLiteral("message")).toString().isEmpty(), stored);
        }
        // Refused, the file is absent and its content reads as empty. In neither case may a copy
        // appear in bob's own tree, which the next line checks.
        QCOMPARE(_server->content(alice, QStringLiteral("/Docs/new.txt")), stored ? QByteArray("new") : QByteArray());
        QVERIFY(!_server->find(bob, QStringLiteral("/Docs/new.txt")));
    }

    // A client that compares the root's ETag sees shares come and go and shared items change.
    void theRecipientsRootEtagMoves()
    {
        const QString before = rootEtag(bob);
        QCOMPARE(share(alice, QStringLiteral("/Docs"), bob, 31), 200);
        const QString shared = rootEtag(bob);
        QVERIFY(shared != before);
        // Asked again with nothing changed, the ETag stays the same. Without this, one that is new
        // at each request would pass the other checks.
        QCOMPARE(rootEtag(bob), shared);
        // 204 is an overwrite by the owner, made in her tree and not through bob's; it still has
        // to show in bob's root. The later PUT creates a file through the share, hence 201.
        QCOMPARE(dav(alice, "PUT", QStringLiteral("/Docs/a.txt"), "changed").status, 204);
        const QString changed = rootEtag(bob);
        QVERIFY(changed != shared);
        QCOMPARE(dav(bob, "PUT", QStringLiteral("/Docs/b.txt"), "by bob").status, 201);
        QVERIFY(rootEtag(bob) != changed);
    }

    // The share is on the file, but its parent folder is what moves and is deleted, so the server
    // has to carry shares below a folder along.
    void theShareFollowsItsItem()
    {
        QCOMPARE(share(alice, QStringLiteral("/Docs/a.txt"), bob, 1), 200);
        TestClient client;
        client.setBasic(alice, QStringLiteral("pw"));
        QCOMPARE(client.send("MOVE", at(QStringLiteral("/remote.php/dav/files/alice/Docs/")), {},
                           { { "Destination", at(QStringLiteral("/remote.php/dav/files/alice/Papers/")).toEncoded() } }).status, 201);
        // The stored path is the owner's and moves from /Docs/a.txt to /Papers/a.txt. bob's place
        // does not: he still reads /a.txt.
        QCOMPARE(_server->shares().shares(alice).first().path, QStringLiteral("/Papers/a.txt"));
        QCOMPARE(dav(bob, "GET", QStringLiteral("/a.txt")).body, QByteArray("alice's"));

        QCOMPARE(dav(alice, "DELETE", QStringLiteral("/Papers/")).status, 204);
        QVERIFY(_server->shares().shares(alice).isEmpty());
        QVERIFY(targets(bob).isEmpty());
        QCOMPARE(dav(bob, "GET", QStringLiteral("/a.txt")).status, 404);
    }

    // Moves a shared file over another shared file. The share of the overwritten one ends and the
    // share of the moved one stays, so carol loses her access and bob keeps his.
    void aReplacedItemTakesItsSharesAlong()
    {
        QVERIFY(_server->createFile(alice, QStringLiteral("/old.txt"), "old"));
        QCOMPARE(share(alice, QStringLiteral("/old.txt"), carol, 1), 200);
        QCOMPARE(share(alice, QStringLiteral("/Docs/a.txt"), bob, 1), 200);
        TestClient client;
        client.setBasic(alice, QStringLiteral("pw"));
        // 204 and not 201, because the destination existed and was replaced.
        QCOMPARE(client.send("MOVE", at(QStringLiteral("/remote.php/dav/files/alice/Docs/a.txt")), {},
                           { { "Destination", at(QStringLiteral("/remote.php/dav/files/alice/old.txt")).toEncoded() } }).status, 204);
        const auto shares = _server->shares().shares(alice);
        QCOMPARE(shares.size(), 1);
        QCOMPARE(shares.first().shareWith, bob);
        QCOMPARE(shares.first().path, QStringLiteral("/old.txt"));
        QVERIFY(targets(carol).isEmpty());
        // bob's name for the file is still the one from the time of sharing, although alice's is
        // now old.txt.
        QCOMPARE(dav(bob, "GET", QStringLiteral("/a.txt")).body, QByteArray("alice's"));
    }

    // Moves stay on one side of a share's boundary; the share's own place stays put.
    void movesAcrossAShareAreRefused_data()
    {
        QTest::addColumn<QString>("from");
        QTest::addColumn<QString>("to");
        QTest::addColumn<int>("status");
        // Three refused moves and one allowed. The last row shows that a rename inside the share
        // works, so the server does not simply refuse every move by a recipient.
        QTest::newRow("own file into the share") << QStringLiteral("/mine.txt") << QStringLiteral("/Docs/mine.txt") << 403;
        QTest::newRow("shared file out") << QStringLiteral("/Docs/a.txt") << QStringLiteral("/a.txt") << 403;
        QTest::newRow("the share itself") << QStringLiteral("/Docs") << QStringLiteral("/Renamed") << 403;
        QTest::newRow("within the share") << QStringLiteral("/Docs/a.txt") << QStringLiteral("/Docs/b.txt") << 201;
    }

    void movesAcrossAShareAreRefused()
    {
        QFETCH(QString, from);
        QFETCH(QString, to);
        QFETCH(int, status);
        QVERIFY(_server->createFile(bob, QStringLiteral("/mine.txt"), "bob's"));
        // Shared with all permissions, so the 403 comes from crossing the boundary and not from a
        // missing right.
        QCOMPARE(share(alice, QStringLiteral("/Docs"), bob, 31), 200);
        TestClient client;
        client.setBasic(bob, QStringLiteral("pw"));
        const QString base = QStringLiteral("/remote.php/dav/files/bob");
        QCOMPARE(client.send("MOVE", at(base + from), {}, { { "Destination", at(base + to).toEncoded() } }).status, status);
        // alice has a /Docs/b.txt just when the move within the share went through. In all rows
        // bob's own file must still be where it was, also after its refused move.
        QCOMPARE(_server->find(alice, QStringLiteral("/Docs/b.txt")) != nullptr, status == 201);
        QVERIFY(_server->find(bob, QStringLiteral("/mine.txt")));
    }

    // The recipient shares on no more than was shared with them, and sees
    // the shares they made of the item, not its owner's.
    void resharing()
    {
        // 17 contains the 16 that lets bob share on.
        QCOMPARE(share(alice, QStringLiteral("/Docs"), bob, 17), 200);
        QCOMPARE(listing(alice)[QStringLiteral("/Docs/")][QStringLiteral("share-types")], QStringLiteral("<share-type>0</share-type>"));
        // alice's share shows on her own folder, but not on bob's view of it; his entry changes
        // once he has made a share himself.
        QCOMPARE(listing(bob)[QStringLiteral("/Docs/")][QStringLiteral("share-types")], QString());
        // 31 asks for the bits 2, 4 and 8, which are not in bob's 17, and is refused. The same
        // call with 17 succeeds.
        QCOMPARE(share(bob, QStringLiteral("/Docs"), carol, 31), 404);
        QCOMPARE(share(bob, QStringLiteral("/Docs"), carol, 17), 200);
        QCOMPARE(listing(bob)[QStringLiteral("/Docs/")][QStringLiteral("share-types")], QStringLiteral("<share-type>0</share-type>"));
        QCOMPARE(targets(carol), QStringList { QStringLiteral("/Docs") });
        QCOMPARE(dav(carol, "GET", QStringLiteral("/Docs/a.txt")).body, QByteArray("alice's"));
        // The number bob passed on arrives at carol unchanged, two shares away from the owner.
        QCOMPARE(listing(carol)[QStringLiteral("/Docs/")][QStringLiteral("share-permissions")], QStringLiteral("17"));
    }
};

QTEST_GUILESS_MAIN(TestSharedFiles)
#include "testsharedfiles.moc"
