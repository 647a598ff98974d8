// Staging for discovery tests: metadata changed without new ETags, ETags set
// outright, large trees seeded in one call, and the peak of requests in flight.

#include "server/serverfixture.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QNetworkReply>
#include <QtTest>

#include <memory>
#include <vector>

using namespace FHC::TestServer;

// Stages changes on the server object directly, then checks both the nodes it holds and what a
// client sees of them over WebDAV. The common thread is which ETags a change may touch: metadata
// edits touch none, setting an ETag touches one node, and seeding renews the ancestors as well.
// Before each test init() leaves a small tree that the tests rely on. The in-flight test counts
// overlapping requests instead, and the last test repeats the staging through the HTTP control
// routes on a server of its own.
class TestTreeStaging : public QObject, protected ServerFixture
{
    Q_OBJECT

    QByteArray etag(const QString &path) { return _server->find(alice, path)->etag; }

private slots:
    // The tests use this five-byte file and both directories above it, /A and /A/B.
    void init()
    {
        QVERIFY(startServerWithAlice());
        QVERIFY(_server->createFile(alice, QStringLiteral("/A/B/f.txt"), "12345", 1700000000));
    }
    void cleanup() { stopServer(); }

    // Each row changes a single field. Permissions are tried on a directory too, while the
    // checksums row needs a file, since directories refuse them.
    void metadataKeepsEtags_data()
    {
        QTest::addColumn<QString>("path");
        QTest::addColumn<QString>("field");
        QTest::newRow("permissions of a file") << QStringLiteral("/A/B/f.txt") << QStringLiteral("permissions");
        QTest::newRow("permissions of a directory") << QStringLiteral("/A/B") << QStringLiteral("permissions");
        QTest::newRow("file id") << QStringLiteral("/A/B/f.txt") << QStringLiteral("fileId");
        QTest::newRow("checksums") << QStringLiteral("/A/B/f.txt") << QStringLiteral("checksums");
        QTest::newRow("mtime") << QStringLiteral("/A/B/f.txt") << QStringLiteral("mtime");
    }
    void metadataKeepsEtags()
    {
        QFETCH(QString, path);
        QFETCH(QString, field);
        // The changed node and its ancestors up to the root. All of them must exist, because
        // etag() dereferences the node it looks up.
        const QStringList chain { QStringLiteral("/"), QStringLiteral("/A"), QStringLiteral("/A/B"), QStringLiteral("/A/B/f.txt") };
        QList<QByteArray> before;
        for (const auto &p : chain)
            before << etag(p);

        // Members left unset mean "leave as it is", so exactly one field of the node is changed
        // per row.
        Server::Metadata m;
        // A field name that matches no branch ends up setting the mtime, so a row for a new field
        // also needs a branch here.
        if (field == QLatin1String("permissions"))
            m.permissions = QStringLiteral("S");
        else if (field == QLatin1String("fileId"))
            m.fileId = 4242;
        else if (field == QLatin1String("checksums"))
            m.checksums = QByteArray("SHA1:abc");
        else
            m.mtime = 1234567890;
        // The ETags were copied before this call; read afterwards, they could not show a change.
        QVERIFY(_server->setMetadata(alice, path, m));

        const FileNode *node = _server->find(alice, path);
        // Only the member that was set is compared; the optional is empty for the other fields.
        if (m.permissions)
            QCOMPARE(node->permissions, *m.permissions);
        if (m.fileId)
            QCOMPARE(node->fileId, *m.fileId);
        if (m.checksums)
            QCOMPARE(node->checksums, *m.checksums);
        if (m.mtime)
            QCOMPARE(node->mtime, *m.mtime);
        // Covers the ancestors as well as the node. For the row that changes /A/B this includes
        // the file below it.
        for (int i = 0; i < chain.size(); ++i)
            QCOMPARE(etag(chain[i]), before[i]);
        // The listing reports the new value under the old ETag.
        const TestReply listing = _client->send("PROPFIND", dav(QStringLiteral("/A/B")), QByteArray(), { { "Depth", "1" } });
        // Depth 1 on the parent lists the file itself, so its unchanged ETag must occur in the
        // body.
        QCOMPARE(listing.status, 207);
        QVERIFY(listing.body.contains(before.last()));
        // The listing pads the id with zeros to at least eight digits, so 4242 shows up as
        // 00004242.
        if (m.fileId)
            QVERIFY(listing.body.contains("00004242"));
    }

    void metadataRefusals()
    {
        Server::Metadata checksums;
        checksums.checksums = QByteArray("SHA1:abc");
        QVERIFY(!_server->setMetadata(alice, QStringLiteral("/A"), checksums)); // directories carry none
        // The metadata is empty here, so the missing path alone is the reason for the refusal.
        QVERIFY(!_server->setMetadata(alice, QStringLiteral("/missing"), Server::Metadata()));
        QVERIFY(!_server->setEtag(alice, QStringLiteral("/missing"), "x"));
        // The path exists this time: an empty ETag is refused in its own right.
        QVERIFY(!_server->setEtag(alice, QStringLiteral("/A"), QByteArray()));
    }

    // Another writer's content: a GET must not promise the old content's checksum.
    void newContentDropsStoredChecksums()
    {
        Server::Metadata m;
        m.checksums = QByteArray("MD5:827ccb0eea8a706c4c34a16891f84e7b");
        QVERIFY(_server->setMetadata(alice, QStringLiteral("/A/B/f.txt"), m));
        // The new content is as long as the old one, five bytes, so a change of size cannot be
        // what drops the checksum.
        QVERIFY(_server->createFile(alice, QStringLiteral("/A/B/f.txt"), "67890", 1700000001));
        QVERIFY(_server->find(alice, QStringLiteral("/A/B/f.txt"))->checksums.isEmpty());
        const TestReply get = _client->send("GET", dav(QStringLiteral("/A/B/f.txt")));
        QCOMPARE(get.status, 200);
        QCOMPARE(get.body, QByteArray("67890"));
        // The download of the new content must come without the stored checksum, not merely with
        // another one on the node.
        QVERIFY(get.header("FH-Checksum").isEmpty());
    }

    void etagSetOutright()
    {
        // Taken as copies before the change, one from above the staged directory and one from
        // below it.
        const QByteArray root = etag(QStringLiteral("/"));
        const QByteArray file = etag(QStringLiteral("/A/B/f.txt"));
        QVERIFY(_server->setEtag(alice, QStringLiteral("/A"), "staged-1"));
        QCOMPARE(etag(QStringLiteral("/A")), QByteArray("staged-1"));
        // Unlike a write, the call does not carry the change upwards; the file below keeps its
        // ETag and content too.
        QCOMPARE(etag(QStringLiteral("/")), root);
        QCOMPARE(etag(QStringLiteral("/A/B/f.txt")), file);
        QCOMPARE(_server->content(alice, QStringLiteral("/A/B/f.txt")), QByteArray("12345"));
        // Depth 0 returns only /A itself, so the staged value in the body can come from no other
        // node.
        const TestReply listing = _client->send("PROPFIND", dav(QStringLiteral("/A")), QByteArray(), { { "Depth", "0" } });
        QVERIFY(listing.body.contains("staged-1"));
    }

    void seedTree_data()
    {
        // An empty path stands for the root, and an empty last file for a row without files.
        QTest::addColumn<QString>("path");
        QTest::addColumn<int>("folders");
        QTest::addColumn<int>("files");
        QTest::addColumn<QString>("lastFile");
        // Folders and files are numbered from zero and padded: the third folder is d0002 and the
        // second file in it f001.
        QTest::newRow("below the root") << QString() << 3 << 2 << QStringLiteral("/d0002/f001");
        // Neither /X nor /Y exists, so this row also covers the creation of the base. The counts
        // 12 and 120 reach past one and two digits.
        QTest::newRow("below a new directory") << QStringLiteral("/X/Y") << 12 << 120 << QStringLiteral("/X/Y/d0011/f119");
        // /A exists and already has a child, which is why the test compares the growth in children
        // and not their total.
        QTest::newRow("empty folders") << QStringLiteral("/A") << 2 << 0 << QString();
    }
    void seedTree()
    {
        QFETCH(QString, path);
        QFETCH(int, folders);
        QFETCH(int, files);
        QFETCH(QString, lastFile);
        const QByteArray rootBefore = etag(QStringLiteral("/"));
        // Read right before seeding. Any other change to the tree in between would also draw ETags
        // and spoil the count.
        const quint64 etagsBefore = _server->treeContext().etagCounter;
        // The node is needed only before seeding: whether it exists and how many children it has
        // are noted down at once.
        const FileNode *existing = _server->find(alice, path.isEmpty() ? QStringLiteral("/") : path);
        const bool newBase = !existing;
        const int childrenBefore = existing ? int(existing->children.size()) : 0;

        // The last two arguments are the size and the mtime of every seeded file.
        QVERIFY(_server->seedTree(alice, path, folders, files, 7, 1600000000));

        const FileNode *base = _server->find(alice, path.isEmpty() ? QStringLiteral("/") : path);
        // Only the folders are direct children of the base; the files lie one level deeper.
        QCOMPARE(int(base->children.size()) - childrenBefore, folders);
        QVERIFY(etag(QStringLiteral("/")) != rootBefore);
        // One ETag per new node plus one per ancestor for the batch (plus the new
        // base directories): no walk up the tree per file.
        const int depth = FileTree::splitPath(path)->size();
        // For /X/Y the depth is 2. Creating /X costs 1 for itself plus 2 for /X and the root, and
        // creating /Y costs 1 plus 3. That makes 7, as the formula gives: 2 * 3 / 2 + 2 * 2.
        const quint64 spent = _server->treeContext().etagCounter - etagsBefore;
        // Each new base level: its own ETag, then one for it and each ancestor.
        const quint64 baseCreation = newBase ? quint64(depth * (depth + 1) / 2 + 2 * depth) : 0;
        // The rows come to 3 * 3 + 0 + 1 = 10 below the root, 12 * 121 + 2 + 1 + 7 = 1462 below
        // /X/Y, and 2 * 1 + 1 + 1 = 4 below /A. A walk up the tree for each file would far exceed
        // the second number.
        QCOMPARE(spent, quint64(folders) * (files + 1) + depth + 1 + baseCreation);
        if (!lastFile.isEmpty()) {
            const FileNode *last = _server->find(alice, lastFile);
            QVERIFY(last);
            QCOMPARE(last->size, qint64(7));
            QCOMPARE(last->mtime, qint64(1600000000));
            // Seeded content is the letter x repeated to the requested size.
            QCOMPARE(_server->content(alice, lastFile), QByteArray(7, 'x'));
        }
    }

    void seedRefusesATakenName()
    {
        // Creates d0000 and d0001 below /S.
        QVERIFY(_server->seedTree(alice, QStringLiteral("/S"), 2, 1, 1, 1600000000));
        const QByteArray before = etag(QStringLiteral("/S"));
        // Two of the three names are taken and d0002 is free. The call is refused as a whole: the
        // ETag stays and d0002 is not created.
        QVERIFY(!_server->seedTree(alice, QStringLiteral("/S"), 3, 1, 1, 1600000000));
        QCOMPARE(etag(QStringLiteral("/S")), before);
        QVERIFY(!_server->find(alice, QStringLiteral("/S/d0002")));
        // A file cannot serve as the base of a tree.
        QVERIFY(!_server->seedTree(alice, QStringLiteral("/A/B/f.txt"), 1, 1, 1, 1600000000));
    }

    // Held answers pile up; the peak stays after they are answered, until a reset.
    void peakOfRequestsInFlight()
    {
        QCOMPARE(_server->peakRequestsInFlight(), 0);
        // Holds each matching answer for 300 ms, which gives the three requests time to overlap.
        Fault hold = Fault::delay("GET", QStringLiteral("f\\.txt$"), 300);
        // With -1 the fault is not used up by the first request, so all three are held.
        hold.times = -1;
        _server->addFault(hold);
        // The client's send() waits for its reply, so overlapping requests need a manager of their
        // own. It is declared before the replies so that they are destroyed first; the manager
        // would otherwise delete them as its children while the pointers still own them.
        QNetworkAccessManager nam;
        std::vector<std::unique_ptr<QNetworkReply>> replies;
        int finished = 0;
        for (int i = 0; i < 3; ++i) {
            QNetworkRequest request(dav(QStringLiteral("/A/B/f.txt")));
            // These requests bypass the fixture's client, so the login has to be added by hand.
            request.setRawHeader("Authorization", "Basic " + QByteArray("alice:pw").toBase64());
            replies.emplace_back(nam.get(request));
            connect(replies.back().get(), &QNetworkReply::finished, this, [&] { ++finished; });
        }
        // Runs the event loop until all three are in flight at once; a plain comparison would look
        // before any had arrived.
        QTRY_COMPARE_WITH_TIMEOUT(_server->requestsInFlight(), 3, 10000);
        QTRY_COMPARE_WITH_TIMEOUT(finished, 3, 10000);
        // The current count falls back to zero while the peak keeps its three.
        QCOMPARE(_server->requestsInFlight(), 0);
        QCOMPARE(_server->peakRequestsInFlight(), 3);
        _server->resetPeakRequestsInFlight();
        QCOMPARE(_server->peakRequestsInFlight(), 0);
        QCOMPARE(_client->send("GET", dav(QStringLiteral("/A/B/f.txt"))).status, 200);
        // After the reset a single request can raise the peak only to one, so the earlier three
        // are forgotten.
        QCOMPARE(_server->peakRequestsInFlight(), 1);
    }

    void controlEndpoint()
    {
        // A separate server, because init() starts the fixture's one without switching on the
        // control routes.
        Server server;
        Server::Options options;
        options.control = true;
        QVERIFY(server.start(options));
        server.addUser(alice, QStringLiteral("pw"));
        TestClient client;
        // Sends any verb, also without a body, and returns the reply with its status, which the
        // refusals below depend on.
        auto control = [&](const QByteArray &verb, const QString &what, const QByteArray &json = QByteArray()) {
            QUrl u = server.url();
            u.setPath(QStringLiteral("/__control/") + what);
            return client.send(verb, u, json, { { "Content-Type", "application/json" } });
        };
        const auto json = [](const TestReply &r) { return QJsonDocument::fromJson(r.body).object(); };

        QCOMPARE(control("POST", QStringLiteral("seed"), R"({"user":"alice","path":"/T","folders":4,"filesPerFolder":5,"fileSize":3,"mtime":1600000000})").status, 200);
        QVERIFY(server.find(alice, QStringLiteral("/T/d0003/f004")));
        QCOMPARE(server.find(alice, QStringLiteral("/T/d0003/f004"))->mtime, qint64(1600000000));
        // /T already holds d0000 to d0003, so seeding it again is refused.
        QCOMPARE(control("POST", QStringLiteral("seed"), R"({"user":"alice","path":"/T","folders":4,"filesPerFolder":5})").status, 400);
        QCOMPARE(control("POST", QStringLiteral("seed"), R"({"user":"alice","path":"/U","folders":-1,"filesPerFolder":5})").status, 400);

        // A copy, so the comparison after the change does not read the current value twice.
        const QByteArray dirEtag = server.find(alice, QStringLiteral("/T/d0000"))->etag;
        // The file id travels as a string in both directions. It has to be a number all the same:
        // "x" is answered with 400 below.
        const TestReply changed = control("POST", QStringLiteral("metadata"),
            R"({"user":"alice","path":"/T/d0000/f000","permissions":"RS","fileId":"777","checksums":"SHA1:aa","mtime":1500000000})");
        QCOMPARE(changed.status, 200);
        QCOMPARE(json(changed).value(QStringLiteral("fileId")).toString(), QStringLiteral("777"));
        const FileNode *f = server.find(alice, QStringLiteral("/T/d0000/f000"));
        QCOMPARE(f->permissions, QStringLiteral("RS"));
        QCOMPARE(f->checksums, QByteArray("SHA1:aa"));
        QCOMPARE(f->mtime, qint64(1500000000));
        QCOMPARE(server.find(alice, QStringLiteral("/T/d0000"))->etag, dirEtag);
        QCOMPARE(control("POST", QStringLiteral("metadata"), R"({"user":"alice","path":"/T/d0000/f000","fileId":"x"})").status, 400);
        // A path that does not exist gives 404, set apart from the 400 for a malformed value.
        QCOMPARE(control("POST", QStringLiteral("metadata"), R"({"user":"alice","path":"/nope","mtime":1})").status, 404);

        QCOMPARE(control("POST", QStringLiteral("etag"), R"({"user":"alice","path":"/T/d0001","etag":"e-1"})").status, 200);
        QCOMPARE(server.find(alice, QStringLiteral("/T/d0001"))->etag, QByteArray("e-1"));
        // Without an etag member there is nothing to set, and the call is refused.
        QCOMPARE(control("POST", QStringLiteral("etag"), R"({"user":"alice","path":"/T/d0001"})").status, 400);

        // The asking request is itself in flight.
        const QJsonObject counts = json(control("GET", QStringLiteral("in-flight")));
        QCOMPARE(counts.value(QStringLiteral("current")).toInt(), 1);
        QVERIFY(counts.value(QStringLiteral("peak")).toInt() >= 1);
        // Requests are sent one at a time here, so the peak reported by the DELETE is one.
        const QJsonObject reset = json(control("DELETE", QStringLiteral("in-flight")));
        QCOMPARE(reset.value(QStringLiteral("peak")).toInt(), 1);
    }
};

// A core application is enough, as the test needs only an event loop and the network.
QTEST_GUILESS_MAIN(TestTreeStaging)
#include "testtreestaging.moc"
