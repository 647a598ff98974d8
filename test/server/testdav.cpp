// WebDAV of the test server, driven by a plain QNetworkAccessManager:
// listings, downloads, uploads, conditional requests, moves, deletes,
// property changes, permissions and authentication.

#include "server/dialect.h"
#include "server/serverfixture.h"

#include <QtTest>

#include <memory>

using namespace FHC::TestServer;

// Runs the test server's WebDAV side through real HTTP requests and compares the answers with the
// server's own state. Every test starts from the small tree that init() builds for alice, and
// cleanup() stops the server again, so tests may change or delete anything. A function ending in
// _data fills the table for the test of the same name, which runs once per row. Requests go
// through the fixture's _client or, where login or cookies are the subject, through a TestClient
// of the test's own.
class TestServerDav : public QObject, protected ServerFixture
{
    Q_OBJECT

    QByteArray etagOf(const QString &path) const { return _server->find(alice, path)->etag; }
    // Builds a request for named properties in two namespaces, bound to the prefixes d and fh.
    // listingDepthOne() splices a further property in by searching for the indented closing tag,
    // so the layout of this text matters.
    QByteArray propfindBody(const QStringList &davProps, const QStringList &fhProps) const
    {
        QByteArray body = "<?xml version=\"1.0\" ?>\n<d:propfind xmlns:d=\"DAV:\" xmlns:fh=\"" + QByteArray(Dialect::fhNamespace) + "\">\n  <d:prop>\n";
        for (const auto &p : davProps)
            body += "    <d:" + p.toUtf8() + " />\n";
        for (const auto &p : fhProps)
            body += "    <fh:" + p.toUtf8() + " />\n";
        return body + "  </d:prop>\n</d:propfind>\n";
    }

    // (namespace, name) -> text of every property element of a multistatus answer.
    static QMap<QPair<QString, QString>, QString> propertiesIn(const QByteArray &xml, QString *error)
    {
        // Keyed by namespace as well as name, unlike parseMultistatus(), which drops the
        // namespace. A property that occurs twice keeps its last value.
        QMap<QPair<QString, QString>, QString> result;
        QXmlStreamReader reader(xml);
        while (!reader.atEnd()) {
            reader.readNext();
            // Skips ahead to a DAV: prop element; the inner loop then walks its children and stops
            // at its end tag.
            if (!reader.isStartElement() || reader.namespaceUri() != QLatin1String("DAV:") || reader.name() != QLatin1String("prop"))
                continue;
            while (reader.readNextStartElement()) {
                const QPair<QString, QString> key { reader.namespaceUri().toString(), reader.name().toString() };
                // Reads plain text: a child element inside the property raises a reader error,
                // which ends the loops and is reported through *error.
                result.insert(key, reader.readElementText());
            }
        }
        *error = reader.hasError() ? reader.errorString() : QString();
        return result;
    }

private slots:
    void init()
    {
        QVERIFY(startServerWithAlice(QStringLiteral("Alice A.")));
        _server->addUser(QStringLiteral("bob"), QStringLiteral("pw2"));
        // The fixed time is what listingDepthOne() later expects as "Tue, 14 Nov 2023 22:13:20
        // GMT". The space in the name makes the encoding of paths visible as "a%20b.jpg".
        QVERIFY(_server->createFile(alice, QStringLiteral("/Photos/a b.jpg"), "jpeg-bytes", 1700000000));
        QVERIFY(_server->createDirectory(alice, QStringLiteral("/Photos/sub")));
        // Each digit equals its offset, so the expected result of a range request can be read off
        // directly: bytes 4 to 9 are "456789".
        QVERIFY(_server->createFile(alice, QStringLiteral("/notes.txt"), "0123456789"));
        QVERIFY(_server->createDirectory(alice, QStringLiteral("/Docs")));
    }
    void cleanup() { stopServer(); }

    void listingDepthOne()
    {
        // Gives the tree something for every special property asked for below, so that the listing
        // can show values and not just empty elements.
        _server->setShareTypes(alice, QStringLiteral("/Photos/sub"), { 0, 3 });
        _server->setEncrypted(alice, QStringLiteral("/Photos/sub"), true);
        _server->setChecksums(alice, QStringLiteral("/Photos/a b.jpg"), "SHA1:abc MD5:def");
        _server->setDataFingerprint(alice, QStringLiteral("fp1"));
        QByteArray body = propfindBody({ QStringLiteral("resourcetype"), QStringLiteral("getlastmodified"), QStringLiteral("getcontentlength"), QStringLiteral("getetag") },
            { QStringLiteral("size"), QStringLiteral("id"), QStringLiteral("fileid"), QStringLiteral("downloadURL"), QStringLiteral("permissions"), QStringLiteral("checksums"),
                QStringLiteral("data-fingerprint"), QStringLiteral("share-types") });
        // The property lives in a third namespace that propfindBody() has no prefix for, so it is
        // inserted with its own xmlns. If the searched text did not match, nothing would be
        // inserted and the lookup of is-encrypted at the end would throw.
        body.replace("  </d:prop>", "    <is-encrypted xmlns=\"" + QByteArray(Dialect::twNamespace) + "\" />\n  </d:prop>");
        const TestReply reply = _client->send("PROPFIND", dav(QStringLiteral("/Photos")), body, { { "Depth", "1" } });
        QCOMPARE(reply.status, 207);
        QCOMPARE(reply.header("Content-Type"), QByteArray("application/xml; charset=utf-8"));
        QVERIFY(reply.body.contains("HTTP/1.1 404 Not Found")); // downloadURL is not set

        const auto entries = parseMultistatus(reply.body);
        // The folder itself, the picture and the subfolder. Lookups with at() throw when an href
        // or a property is missing, which fails the test.
        QCOMPARE(int(entries.size()), 3);
        const auto folder = entries.at(QStringLiteral("/remote.php/dav/files/alice/Photos/"));
        QVERIFY(folder.at(QStringLiteral("resourcetype")).contains(QLatin1String("collection")));
        // The server keeps the ETag bare and puts the quotes around it in the answer.
        QCOMPARE(folder.at(QStringLiteral("getetag")), QLatin1Char('"') + QString::fromLatin1(etagOf(QStringLiteral("/Photos"))) + QLatin1Char('"'));
        // A folder's size is the sum of its content: "jpeg-bytes" has ten bytes and the subfolder
        // is empty.
        QCOMPARE(folder.at(QStringLiteral("size")), QStringLiteral("10"));
        QCOMPARE(folder.at(QStringLiteral("data-fingerprint")), QStringLiteral("fp1"));
        QCOMPARE(folder.at(QStringLiteral("permissions")), QStringLiteral("RGDNVCK"));
        // The length was asked for, but a folder has none, so it must not turn up among the
        // properties found.
        QVERIFY(!folder.count(QStringLiteral("getcontentlength")));

        const auto file = entries.at(QStringLiteral("/remote.php/dav/files/alice/Photos/a%20b.jpg"));
        const FileNode *node = _server->find(alice, QStringLiteral("/Photos/a b.jpg"));
        QCOMPARE(file.at(QStringLiteral("getcontentlength")), QStringLiteral("10"));
        QCOMPARE(file.at(QStringLiteral("getlastmodified")), QStringLiteral("Tue, 14 Nov 2023 22:13:20 GMT"));
        QCOMPARE(file.at(QStringLiteral("fileid")), QString::number(node->fileId));
        // The id is the file id padded with zeros to eight digits plus a fixed suffix: file id 42
        // gives "00000042ocqstest01".
        QCOMPARE(file.at(QStringLiteral("id")), QStringLiteral("%1").arg(node->fileId, 8, 10, QLatin1Char('0')) + QStringLiteral("ocqstest01"));
        QCOMPARE(file.at(QStringLiteral("permissions")), QStringLiteral("RGDNVW"));
        QCOMPARE(file.at(QStringLiteral("checksums")), QStringLiteral("<checksum>SHA1:abc MD5:def</checksum>"));
        // The property has to be present, or at() would throw, but empty for a file that is not
        // shared.
        QCOMPARE(file.at(QStringLiteral("share-types")), QString());

        const auto sub = entries.at(QStringLiteral("/remote.php/dav/files/alice/Photos/sub/"));
        // parseMultistatus() writes nested elements back as text, so the order of the two share
        // types is checked as well.
        QCOMPARE(sub.at(QStringLiteral("share-types")), QStringLiteral("<share-type>0</share-type><share-type>3</share-type>"));
        QCOMPARE(sub.at(QStringLiteral("is-encrypted")), QStringLiteral("1"));
    }

    void listingDepths_data()
    {
        QTest::addColumn<QByteArray>("depth");
        QTest::addColumn<int>("status");
        QTest::addColumn<int>("entries");
        QTest::newRow("0") << QByteArray("0") << 207 << 1;
        // Four entries: the root, Photos, notes.txt and Docs. The contents of Photos lie one level
        // too deep and must not be listed.
        QTest::newRow("1") << QByteArray("1") << 207 << 4;
        // An unlimited listing is refused outright; the entry count of this row is not compared.
        QTest::newRow("infinity") << QByteArray("infinity") << 403 << 0;
    }
    void listingDepths()
    {
        QFETCH(QByteArray, depth);
        QFETCH(int, status);
        QFETCH(int, entries);
        const TestReply reply = _client->send("PROPFIND", dav(QStringLiteral("/")), QByteArray(), { { "Depth", depth } });
        QCOMPARE(reply.status, status);
        if (status == 207)
            QCOMPARE(int(parseMultistatus(reply.body).size()), entries);
    }

    void downloads_data()
    {
        QTest::addColumn<QByteArray>("range");
        QTest::addColumn<int>("status");
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<QByteArray>("contentRange");
        QTest::newRow("whole") << QByteArray() << 200 << QByteArray("0123456789") << QByteArray();
        QTest::newRow("first bytes") << QByteArray("bytes=0-3") << 206 << QByteArray("0123") << QByteArray("bytes 0-3/10");
        // An open end means up to the last byte: 4 to 9 of 10.
        QTest::newRow("resume") << QByteArray("bytes=4-") << 206 << QByteArray("456789") << QByteArray("bytes 4-9/10");
        // A suffix counts from the end: the last 2 of 10 bytes start at offset 8.
        QTest::newRow("suffix") << QByteArray("bytes=-2") << 206 << QByteArray("89") << QByteArray("bytes 8-9/10");
        // An end past the file is cut to the last byte, so 8-100 is answered as 8-9.
        QTest::newRow("end past size") << QByteArray("bytes=8-100") << 206 << QByteArray("89") << QByteArray("bytes 8-9/10");
        QTest::newRow("beyond") << QByteArray("bytes=10-") << 416 << QByteArray() << QByteArray("bytes */10");
        // A request for more than one range is answered as if no range had been given: status 200,
        // the whole body and no Content-Range.
        QTest::newRow("several ranges ignored") << QByteArray("bytes=0-1,3-4") << 200 << QByteArray("0123456789") << QByteArray();
    }
    void downloads()
    {
        QFETCH(QByteArray, range);
        QFETCH(int, status);
        QFETCH(QByteArray, body);
        QFETCH(QByteArray, contentRange);
        std::map<QByteArray, QByteArray> headers;
        // The rows without a range send no header at all rather than an empty one.
        if (!range.isEmpty())
            headers["Range"] = range;
        const TestReply reply = _client->send("GET", dav(QStringLiteral("/notes.txt")), QByteArray(), headers);
        QCOMPARE(reply.status, status);
        QCOMPARE(reply.header("Content-Range"), contentRange);
        // For the refused range there is no content to compare, and the table holds none.
        if (status >= 300)
            return;
        QCOMPARE(reply.body, body);
        const QByteArray etag = '"' + etagOf(QStringLiteral("/notes.txt")) + '"';
        QCOMPARE(reply.header("ETag"), etag);
        QCOMPARE(reply.header("FH-ETag"), etag);
    }

    void headHasHeadersOnly()
    {
        const TestReply reply = _client->send("HEAD", dav(QStringLiteral("/notes.txt")));
        QCOMPARE(reply.status, 200);
        QVERIFY(reply.body.isEmpty());
        // The length describes the body a GET would bring, though none is sent here.
        QCOMPARE(reply.header("Content-Length"), QByteArray("10"));
        QCOMPARE(_client->send("HEAD", dav(QStringLiteral("/Docs"))).status, 200);
        QCOMPARE(_client->send("HEAD", dav(QStringLiteral("/missing"))).status, 404);
    }

    // In every form of ETag, listings and answers give the same tag, and the
    // tag as sent, in If-Match, still names the file.
    void etagForms_data()
    {
        QTest::addColumn<int>("form");
        QTest::addColumn<QString>("pattern");
        // In these patterns %1 is the bare tag: for a tag abc the three forms are W/"abc", ""abc""
        // and "W/abc" with the W/ inside the quotes.
        QTest::newRow("weak") << int(Server::EtagForm::Weak) << QStringLiteral("W/\"%1\"");
        QTest::newRow("quoted twice") << int(Server::EtagForm::QuotedTwice) << QStringLiteral("\"\"%1\"\"");
        QTest::newRow("weak inside the quotes") << int(Server::EtagForm::WeakInsideQuotes) << QStringLiteral("\"W/%1\"");
    }
    void etagForms()
    {
        QFETCH(int, form);
        QFETCH(QString, pattern);
        _server->setEtagForm(Server::EtagForm(form));
        // Looks the tag up anew on every call. The last comparison depends on this, as the PUT
        // before it has given the file a new ETag.
        const auto sent = [&](const QString &path) { return pattern.arg(QString::fromLatin1(etagOf(path))).toLatin1(); };
        const auto entries = parseMultistatus(_client->send("PROPFIND", dav(QStringLiteral("/")), QByteArray(), { { "Depth", "1" } }).body);
        QCOMPARE(entries.at(QStringLiteral("/remote.php/dav/files/alice/")).at(QStringLiteral("getetag")), QString::fromLatin1(sent(QStringLiteral("/"))));
        QCOMPARE(entries.at(QStringLiteral("/remote.php/dav/files/alice/notes.txt")).at(QStringLiteral("getetag")),
            QString::fromLatin1(sent(QStringLiteral("/notes.txt"))));

        const TestReply got = _client->send("GET", dav(QStringLiteral("/notes.txt")));
        QCOMPARE(got.header("ETag"), sent(QStringLiteral("/notes.txt")));
        QCOMPARE(got.header("FH-ETag"), sent(QStringLiteral("/notes.txt")));
        // Sends the header back exactly as received. The 204 shows that the server recognises its
        // own tag in the form it gave out.
        const TestReply put = _client->send("PUT", dav(QStringLiteral("/notes.txt")), "v2", { { "If-Match", got.header("ETag") } });
        QCOMPARE(put.status, 204);
        QCOMPARE(put.header("ETag"), sent(QStringLiteral("/notes.txt")));
    }

    // A direct-download URL asks for no login, only the announced cookies,
    // whether this server serves it or another one plays the foreign origin.
    void directDownloads_data()
    {
        QTest::addColumn<bool>("foreign");
        QTest::addColumn<QByteArray>("cookie");
        QTest::addColumn<QByteArray>("authorization");
        QTest::addColumn<QByteArray>("range");
        QTest::addColumn<int>("status");
        QTest::addColumn<QByteArray>("body");
        const QByteArray basic = "Basic " + QByteArray("alice:pw").toBase64();
        // Runs the same cases twice, with the URL on the account's own server and on a second one;
        // the row names start with "here" or "foreign" to tell them apart.
        for (const bool foreign : { false, true }) {
            const char *origin = foreign ? "foreign" : "here";
            QTest::addRow("%s: cookies", origin) << foreign << QByteArray("dc=1; tok=x2") << QByteArray() << QByteArray() << 200 << QByteArray("0123456789");
            // Order and extra cookies do not matter as long as both announced ones are there with
            // the right values.
            QTest::addRow("%s: cookies among others", origin) << foreign << QByteArray("other=5; tok=x2; dc=1") << QByteArray() << QByteArray() << 200 << QByteArray("0123456789");
            QTest::addRow("%s: one cookie missing", origin) << foreign << QByteArray("dc=1") << QByteArray() << QByteArray() << 403 << QByteArray();
            QTest::addRow("%s: wrong cookie value", origin) << foreign << QByteArray("dc=2; tok=x2") << QByteArray() << QByteArray() << 403 << QByteArray();
            QTest::addRow("%s: no cookies", origin) << foreign << QByteArray() << QByteArray() << QByteArray() << 403 << QByteArray();
            // The account's valid login does not replace the cookies.
            QTest::addRow("%s: account login instead", origin) << foreign << QByteArray() << basic << QByteArray() << 403 << QByteArray();
            // With the right cookies, an Authorization header is neither needed nor checked.
            QTest::addRow("%s: login is not asked for", origin) << foreign << QByteArray("dc=1; tok=x2") << QByteArray("Basic bm86bm8=") << QByteArray() << 200 << QByteArray("0123456789");
            QTest::addRow("%s: resume", origin) << foreign << QByteArray("dc=1; tok=x2") << QByteArray() << QByteArray("bytes=4-") << 206 << QByteArray("456789");
            QTest::addRow("%s: beyond the end", origin) << foreign << QByteArray("dc=1; tok=x2") << QByteArray() << QByteArray("bytes=10-") << 416 << QByteArray();
        }
    }
    void directDownloads()
    {
        QFETCH(bool, foreign);
        QFETCH(QByteArray, cookie);
        QFETCH(QByteArray, authorization);
        QFETCH(QByteArray, range);
        QFETCH(int, status);
        QFETCH(QByteArray, body);
        // Started for every row but used just for the foreign ones, where it plays the other
        // origin.
        Server origin;
        QVERIFY(origin.start());
        Server &serving = foreign ? origin : *_server;
        QUrl url = serving.url();
        url.setPath(QStringLiteral("/direct/notes 1"));
        // The other server knows nothing of alice's file, so path, content and cookies are given
        // to it directly. For a URL on the own server, setDirectDownload() below is enough.
        if (foreign)
            origin.serveDirectDownload(url.path(), "0123456789", QStringLiteral("dc=1; tok=x2"));
        QVERIFY(_server->setDirectDownload(alice, QStringLiteral("/notes.txt"), url.toString(), QStringLiteral("dc=1; tok=x2")));
        // Clears what the log holds so far, so that the check for exactly one request below counts
        // this download alone.
        serving.log().clear();

        // A client of its own carries no login and no cookies, so the headers of the row are all
        // that can open the URL.
        TestClient client;
        std::map<QByteArray, QByteArray> headers;
        if (!cookie.isEmpty())
            headers["Cookie"] = cookie;
        if (!authorization.isEmpty())
            headers["Authorization"] = authorization;
        if (!range.isEmpty())
            headers["Range"] = range;
        const TestReply reply = client.send("GET", url, QByteArray(), headers);
        QCOMPARE(reply.status, status);
        if (status < 300)
            QCOMPARE(reply.body, body);
        // The single row with status 206 asks for bytes=4-, hence the fixed value.
        if (status == 206)
            QCOMPARE(reply.header("Content-Range"), QByteArray("bytes 4-9/10"));
        if (status == 416)
            QCOMPARE(reply.header("Content-Range"), QByteArray("bytes */10"));

        // The serving side's log tells what arrived there.
        const auto seen = serving.requests("GET", QStringLiteral("^/direct/"));
        QCOMPARE(seen.size(), 1);
        QCOMPARE(seen.first().path, QStringLiteral("/direct/notes 1"));
        QCOMPARE(seen.first().header("Authorization"), authorization.isEmpty() ? QByteArray() : authorization);
        QCOMPARE(seen.first().header("Cookie"), cookie.isEmpty() ? QByteArray() : cookie);
        // No account is attached to the request, even in the rows that send a login.
        QVERIFY(seen.first().user.isEmpty());
        QCOMPARE(seen.first().status, status);
        // The foreign origin is not the account's server.
        if (foreign)
            QVERIFY(_server->requests(QByteArray(), QStringLiteral("^/direct/")).isEmpty());
    }

    // A URL on this server serves the file as it is when asked.
    void directDownloadFollowsTheFile()
    {
        QUrl url = _server->url();
        url.setPath(QStringLiteral("/direct/n"));
        QVERIFY(_server->setDirectDownload(alice, QStringLiteral("/notes.txt"), url.toString(), QStringLiteral("dc=1")));
        // A folder cannot be given a direct-download URL, and the call reports that by returning
        // false.
        QVERIFY(!_server->setDirectDownload(alice, QStringLiteral("/Docs"), url.toString(), QStringLiteral("dc=1")));
        TestClient client;
        const std::map<QByteArray, QByteArray> cookie { { "Cookie", "dc=1" } };
        QCOMPARE(client.send("GET", url, QByteArray(), cookie).body, QByteArray("0123456789"));
        // Replaces the file without touching the registered URL, which has to serve the new bytes
        // and the new ETag from then on.
        QVERIFY(_server->createFile(alice, QStringLiteral("/notes.txt"), "changed"));
        const TestReply changed = client.send("GET", url, QByteArray(), cookie);
        QCOMPARE(changed.body, QByteArray("changed"));
        QCOMPARE(changed.header("ETag"), '"' + etagOf(QStringLiteral("/notes.txt")) + '"');
        const TestReply head = client.send("HEAD", url, QByteArray(), cookie);
        QCOMPARE(head.status, 200);
        QCOMPARE(head.header("Content-Length"), QByteArray("7"));
        // The URL is for reading: a PUT gets 405 even with the right cookie, and the comparison
        // after it shows that the file kept its content.
        QCOMPARE(client.send("PUT", url, "x", cookie).status, 405);
        QCOMPARE(_server->content(alice, QStringLiteral("/notes.txt")), QByteArray("changed"));
        QVERIFY(_server->removeItem(alice, QStringLiteral("/notes.txt")));
        // The URL is still registered here; the 404 comes from the file being gone.
        QCOMPARE(client.send("GET", url, QByteArray(), cookie).status, 404);
        _server->stopDirectDownload(url.path());
        // The file is put back so that the next 404 can have one cause, the stopped URL, and not
        // the missing file.
        QVERIFY(_server->createFile(alice, QStringLiteral("/notes.txt"), "back"));
        QCOMPARE(client.send("GET", url, QByteArray(), cookie).status, 404);

        // A URL elsewhere is only announced.
        QUrl elsewhere = url;
        // Another port makes this a different origin from the server's own. Nothing is requested
        // from there.
        elsewhere.setPort(1);
        elsewhere.setPath(QStringLiteral("/direct/other"));
        QVERIFY(_server->setDirectDownload(alice, QStringLiteral("/notes.txt"), elsewhere.toString(), QString()));
        // Asks the own server for the path that was announced elsewhere. The 404 shows that it did
        // not start serving that path itself.
        url.setPath(elsewhere.path());
        QCOMPARE(client.send("GET", url).status, 404);
    }

    void uploadCreatesThenReplaces()
    {
        const QByteArray rootBefore = etagOf(QStringLiteral("/"));
        const QByteArray docsBefore = etagOf(QStringLiteral("/Docs"));
        // The checksum has to be that of the body, because the server compares them:
        // uploadRefusals() gets 400 for a wrong one. Both headers are expected back below, as the
        // node's mtime and checksums.
        const TestReply created = _client->send("PUT", dav(QStringLiteral("/Docs/new.txt")), "first", { { "X-FH-Mtime", "1600000000" }, { "FH-Checksum", "SHA1:e0996a37c13d44c3b06074939d43fa3759bd32c1" } });
        QCOMPARE(created.status, 201);
        QCOMPARE(created.header("X-FH-MTime"), QByteArray("accepted"));
        const FileNode *node = _server->find(alice, QStringLiteral("/Docs/new.txt"));
        QVERIFY(node);
        QCOMPARE(node->mtime, qint64(1600000000));
        QCOMPARE(node->checksums, QByteArray("SHA1:e0996a37c13d44c3b06074939d43fa3759bd32c1"));
        // The answer already carries the new ETag and the file id, so a client needs no second
        // request to learn them.
        QCOMPARE(created.header("FH-ETag"), '"' + node->etag + '"');
        QCOMPARE(created.header("FH-FileID"), _server->treeContext().idForm(node->fileId).toLatin1());
        // A change below a folder gives new ETags to every folder above it, here Docs and the
        // root.
        QVERIFY(etagOf(QStringLiteral("/")) != rootBefore);
        QVERIFY(etagOf(QStringLiteral("/Docs")) != docsBefore);
        // Taken after the first upload, to show that the second one, in Docs, leaves a
        // neighbouring folder's ETag alone.
        const QByteArray photos = etagOf(QStringLiteral("/Photos"));

        const TestReply replaced = _client->send("PUT", dav(QStringLiteral("/Docs/new.txt")), "second");
        // Replacing answers 204 where creating answered 201. The file keeps its id but gets a new
        // ETag.
        QCOMPARE(replaced.status, 204);
        QCOMPARE(replaced.header("FH-FileID"), created.header("FH-FileID"));
        QVERIFY(replaced.header("ETag") != created.header("ETag"));
        // The header confirms an mtime that was sent, and this upload sent none.
        QVERIFY(replaced.header("X-FH-MTime").isEmpty());
        QCOMPARE(_server->content(alice, QStringLiteral("/Docs/new.txt")), QByteArray("second"));
        QCOMPARE(etagOf(QStringLiteral("/Photos")), photos); // siblings keep theirs

        // Rewritten as another client would: a stored checksum would no longer match the bytes.
        QVERIFY(_server->setChecksums(alice, QStringLiteral("/Docs/new.txt"), "SHA1:e0996a37c13d44c3b06074939d43fa3759bd32c1"));
        // A change on the server side, past the HTTP upload. It has to drop the stored checksum,
        // or a later download would be compared with the sum of the old content.
        QVERIFY(_server->createFile(alice, QStringLiteral("/Docs/new.txt"), "third"));
        QVERIFY(_server->find(alice, QStringLiteral("/Docs/new.txt"))->checksums.isEmpty());
    }

    void uploadRefusals_data()
    {
        QTest::addColumn<QString>("path");
        QTest::addColumn<QByteArray>("header");
        QTest::addColumn<QByteArray>("value");
        QTest::addColumn<int>("status");
        QTest::newRow("wrong checksum") << QStringLiteral("/x.txt") << QByteArray("FH-Checksum") << QByteArray("SHA1:0000") << 400;
        // A PUT does not create missing folders; it gets 409, as does one aimed at an existing
        // folder.
        QTest::newRow("parent missing") << QStringLiteral("/nope/x.txt") << QByteArray() << QByteArray() << 409;
        QTest::newRow("onto a directory") << QStringLiteral("/Docs") << QByteArray() << QByteArray() << 409;
        // A file that does not exist has no ETag, so no tag in If-Match can match it.
        QTest::newRow("if-match on new file") << QStringLiteral("/x.txt") << QByteArray("If-Match") << QByteArray("\"abc\"") << 412;
        QTest::newRow("if-match mismatch") << QStringLiteral("/notes.txt") << QByteArray("If-Match") << QByteArray("\"abc\"") << 412;
        // The star means "only if nothing is there", the way to upload without overwriting.
        QTest::newRow("if-none-match existing") << QStringLiteral("/notes.txt") << QByteArray("If-None-Match") << QByteArray("*") << 412;
    }
    void uploadRefusals()
    {
        QFETCH(QString, path);
        QFETCH(QByteArray, header);
        QFETCH(QByteArray, value);
        QFETCH(int, status);
        std::map<QByteArray, QByteArray> headers;
        if (!header.isEmpty())
            headers[header] = value;
        // Checked for every row, whatever its path: after a refusal the existing file has its old
        // content and no x.txt has appeared.
        const QByteArray before = _server->content(alice, QStringLiteral("/notes.txt"));
        QCOMPARE(_client->send("PUT", dav(path), "data", headers).status, status);
        QCOMPARE(_server->content(alice, QStringLiteral("/notes.txt")), before);
        QVERIFY(!_server->find(alice, QStringLiteral("/x.txt")));
    }

    void ifMatchWithCurrentEtagSucceeds()
    {
        // The tag is used twice on purpose. The first upload changes the file's ETag, so the
        // second fails with 412 and "v2" stays, which is how a client avoids overwriting a change
        // it has not seen.
        const QByteArray etag = '"' + etagOf(QStringLiteral("/notes.txt")) + '"';
        QCOMPARE(_client->send("PUT", dav(QStringLiteral("/notes.txt")), "v2", { { "If-Match", etag } }).status, 204);
        QCOMPARE(_client->send("PUT", dav(QStringLiteral("/notes.txt")), "v3", { { "If-Match", etag } }).status, 412);
        QCOMPARE(_server->content(alice, QStringLiteral("/notes.txt")), QByteArray("v2"));
    }

    void collections()
    {
        const TestReply made = _client->send("MKCOL", dav(QStringLiteral("/Docs/New")));
        QCOMPARE(made.status, 201);
        // The name is spelled differently from the FH-FileID of the uploads; TestReply::header()
        // ignores case, so both find it.
        QCOMPARE(made.header("FH-FileId"), _server->treeContext().idForm(_server->find(alice, QStringLiteral("/Docs/New"))->fileId).toLatin1());
        // An existing folder gives 405, a missing parent 409 and a request with a body 415.
        QCOMPARE(_client->send("MKCOL", dav(QStringLiteral("/Docs/New"))).status, 405);
        QCOMPARE(_client->send("MKCOL", dav(QStringLiteral("/Nope/New"))).status, 409);
        QCOMPARE(_client->send("MKCOL", dav(QStringLiteral("/Docs/Body")), "x").status, 415);
    }

    void deletes()
    {
        const QByteArray root = etagOf(QStringLiteral("/"));
        QCOMPARE(_client->send("DELETE", dav(QStringLiteral("/Photos"))).status, 204);
        // Deleting the folder takes its files along, and the second request finds nothing left to
        // delete.
        QVERIFY(!_server->find(alice, QStringLiteral("/Photos/a b.jpg")));
        QVERIFY(etagOf(QStringLiteral("/")) != root);
        QCOMPARE(_client->send("DELETE", dav(QStringLiteral("/Photos"))).status, 404);
    }

    // "current" stands for the target's own ETag, "child" for one of a file inside it.
    void conditionalDeletes_data()
    {
        QTest::addColumn<QString>("path");
        QTest::addColumn<QByteArray>("ifMatch");
        QTest::addColumn<int>("status");
        // The words are placeholders, because the ETags exist only once init() has built the tree;
        // the test puts the real ones in.
        QTest::newRow("file, current etag") << QStringLiteral("/notes.txt") << QByteArray("current") << 204;
        QTest::newRow("file, stale etag") << QStringLiteral("/notes.txt") << QByteArray("\"stale\"") << 412;
        QTest::newRow("file, any") << QStringLiteral("/notes.txt") << QByteArray("*") << 204;
        // One matching tag in the list is enough.
        QTest::newRow("file, list with current") << QStringLiteral("/notes.txt") << QByteArray("\"stale\", current") << 204;
        QTest::newRow("folder, current etag") << QStringLiteral("/Photos") << QByteArray("current") << 204;
        QTest::newRow("folder, stale etag") << QStringLiteral("/Photos") << QByteArray("\"stale\"") << 412;
        // The condition is about the target itself, so the tag of a file inside the folder does
        // not count.
        QTest::newRow("folder, etag of its child") << QStringLiteral("/Photos") << QByteArray("child") << 412;
        QTest::newRow("folder, any") << QStringLiteral("/Photos") << QByteArray("*") << 204;
        // A missing target gives 404, not the 412 of a failed condition.
        QTest::newRow("missing, any") << QStringLiteral("/gone.txt") << QByteArray("*") << 404;
    }
    void conditionalDeletes()
    {
        QFETCH(QString, path);
        QFETCH(QByteArray, ifMatch);
        QFETCH(int, status);
        // Remembered before the request, since the refused rows compare it with the state
        // afterwards.
        const bool exists = _server->find(alice, path);
        const QByteArray rootEtag = etagOf(QStringLiteral("/"));
        // etagOf() dereferences what find() returns, so it must not be called for the row with the
        // missing file. The child used further down exists in every row.
        if (exists)
            ifMatch.replace("current", '"' + etagOf(path) + '"');
        ifMatch.replace("child", '"' + etagOf(QStringLiteral("/Photos/a b.jpg")) + '"');
        QCOMPARE(_client->send("DELETE", dav(path), QByteArray(), { { "If-Match", ifMatch } }).status, status);
        if (status == 204) {
            QVERIFY(!_server->find(alice, path));
        } else {
            // Refused: nothing below the target went either, and nothing changed above it.
            QCOMPARE(bool(_server->find(alice, path)), exists);
            // For the folder rows this also looks inside: a delete that removed the children first
            // and then refused the folder would fail here.
            QVERIFY(!exists || path != QLatin1String("/Photos") || _server->find(alice, QStringLiteral("/Photos/a b.jpg")));
            QCOMPARE(etagOf(QStringLiteral("/")), rootEtag);
        }
    }

    void moves_data()
    {
        QTest::addColumn<QString>("from");
        QTest::addColumn<QByteArray>("destination");
        QTest::addColumn<QByteArray>("extraName");
        QTest::addColumn<QByteArray>("extraValue");
        QTest::addColumn<int>("status");
        QTest::addColumn<QString>("resultPath");
        const QByteArray root = "/remote.php/dav/files/alice";
        QTest::newRow("rename") << QStringLiteral("/notes.txt") << root + "/renamed%20file.txt" << QByteArray() << QByteArray() << 201 << QStringLiteral("/renamed file.txt");
        // The host and port are not those of the running server. The move still works, so it is
        // the path of the URL that counts.
        QTest::newRow("full url destination") << QStringLiteral("/notes.txt") << QByteArray("http://127.0.0.1:1") + root + "/Docs/n.txt" << QByteArray() << QByteArray() << 201 << QStringLiteral("/Docs/n.txt");
        // Moving onto an existing file replaces it by default and answers 204; a free destination
        // gives 201.
        QTest::newRow("overwrite") << QStringLiteral("/notes.txt") << root + "/Photos/a%20b.jpg" << QByteArray() << QByteArray() << 204 << QStringLiteral("/Photos/a b.jpg");
        // Overwrite: F turns that default off, and the same move is refused with 412.
        QTest::newRow("no overwrite") << QStringLiteral("/notes.txt") << root + "/Photos/a%20b.jpg" << QByteArray("Overwrite") << QByteArray("F") << 412 << QString();
        QTest::newRow("directory") << QStringLiteral("/Photos") << root + "/Docs/Pics" << QByteArray() << QByteArray() << 201 << QStringLiteral("/Docs/Pics");
        // A folder cannot be moved below itself.
        QTest::newRow("into itself") << QStringLiteral("/Photos") << root + "/Photos/sub/x" << QByteArray() << QByteArray() << 409 << QString();
        QTest::newRow("parent missing") << QStringLiteral("/notes.txt") << root + "/no/x.txt" << QByteArray() << QByteArray() << 409 << QString();
        // Another user's tree is treated like another server: 502, not 403.
        QTest::newRow("other user") << QStringLiteral("/notes.txt") << QByteArray("/remote.php/dav/files/bob/x.txt") << QByteArray() << QByteArray() << 502 << QString();
        // The If header ties the move to an ETag of the target, in the form <path> (["tag"]). This
        // tag is wrong; moveWithMatchingIfHeader() sends the right one.
        QTest::newRow("if header mismatch") << QStringLiteral("/notes.txt") << root + "/Photos/a%20b.jpg" << QByteArray("If") << QByteArray("<" + root + "/Photos/a%20b.jpg> ([\"nope\"])") << 412 << QString();
    }
    void moves()
    {
        QFETCH(QString, from);
        QFETCH(QByteArray, destination);
        QFETCH(QByteArray, extraName);
        QFETCH(QByteArray, extraValue);
        QFETCH(int, status);
        QFETCH(QString, resultPath);
        // Read before the move. The item has to keep its id at the new path, also where it
        // replaced another file.
        const quint64 id = _server->find(alice, from)->fileId;
        std::map<QByteArray, QByteArray> headers { { "Destination", destination } };
        if (!extraName.isEmpty())
            headers[extraName] = extraValue;
        QCOMPARE(_client->send("MOVE", dav(from), QByteArray(), headers).status, status);
        // An empty result path marks a refused move, after which the source must still be in
        // place.
        if (resultPath.isEmpty()) {
            QVERIFY(_server->find(alice, from));
            return;
        }
        QVERIFY(!_server->find(alice, from));
        QCOMPARE(_server->find(alice, resultPath)->fileId, id);
    }

    // Writes into an end-to-end encrypted folder need its lock's token.
    void encryptedFolderWrites_data()
    {
        QTest::addColumn<QByteArray>("verb");
        QTest::addColumn<QString>("path");
        QTest::addColumn<QString>("destination"); // MOVE only
        QTest::addColumn<int>("done");
        QTest::newRow("PUT") << QByteArray("PUT") << QStringLiteral("/Photos/sub/new") << QString() << 201;
        QTest::newRow("MKCOL") << QByteArray("MKCOL") << QStringLiteral("/Photos/sub/dir") << QString() << 201;
        QTest::newRow("DELETE") << QByteArray("DELETE") << QStringLiteral("/Photos/sub/old") << QString() << 204;
        // The source lies outside the encrypted folder, so here it is the destination that calls
        // for the token.
        QTest::newRow("MOVE in") << QByteArray("MOVE") << QStringLiteral("/notes.txt") << QStringLiteral("/Photos/sub/n") << 201;
    }

    void encryptedFolderWrites()
    {
        QFETCH(QByteArray, verb);
        QFETCH(QString, path);
        QFETCH(QString, destination);
        QFETCH(int, done);
        QVERIFY(_server->createFile(alice, QStringLiteral("/Photos/sub/old"), "x"));
        QVERIFY(_server->setEncrypted(alice, QStringLiteral("/Photos/sub"), true));
        // The lock belongs to the encrypted folder and is taken by its file id, not by its path.
        const quint64 folder = _server->find(alice, QStringLiteral("/Photos/sub"))->fileId;
        // Sends the row's request with the given token. A null array leaves the header out, which
        // is a different case from sending a wrong token.
        auto send = [&](const QByteArray &token) {
            std::map<QByteArray, QByteArray> headers;
            if (!destination.isEmpty())
                headers["Destination"] = dav(destination).toEncoded();
            if (!token.isNull())
                headers["e2e-token"] = token;
            return _client->send(verb, dav(path), verb == "PUT" ? QByteArray("data") : QByteArray(), headers).status;
        };
        // The same request is sent four times and just the last may take effect. If an earlier one
        // had got through, that last one would not find the state its expected status stands for:
        // a second MKCOL, for example, gives 405 and not 201.
        QCOMPARE(send(QByteArray()), 423); // not locked
        const QByteArray token = _server->e2ee().lock(folder);
        QCOMPARE(send(QByteArray()), 423); // locked, no token
        QCOMPARE(send("another token"), 423);
        QCOMPARE(send(token), done);
    }

    void moveWithMatchingIfHeader()
    {
        const QByteArray target = "/remote.php/dav/files/alice/Photos/a%20b.jpg";
        // Path and tag both have to fit: the path in angle brackets is the target as encoded in
        // Destination, and the tag is the target's current ETag with its quotes.
        const QByteArray ifHeader = "<" + target + "> ([\"" + etagOf(QStringLiteral("/Photos/a b.jpg")) + "\"])";
        QCOMPARE(_client->send("MOVE", dav(QStringLiteral("/notes.txt")), QByteArray(), { { "Destination", target }, { "If", ifHeader } }).status, 204);
    }

    void propertyChanges()
    {
        // Changes two kinds of property at once: lastmodified sets the node's real mtime, while
        // favorite is read back through a listing.
        const QByteArray body = "<?xml version=\"1.0\" ?>\n<d:propertyupdate xmlns:d=\"DAV:\">\n  <d:set><d:prop>\n"
                                "    <d:lastmodified>1500000000</d:lastmodified>\n"
                                "    <favorite xmlns=\"http://farhaven.org/ns\">1</favorite>\n"
                                "  </d:prop></d:set>\n</d:propertyupdate>\n";
        QCOMPARE(_client->send("PROPPATCH", dav(QStringLiteral("/notes.txt")), body).status, 207);
        QCOMPARE(_server->find(alice, QStringLiteral("/notes.txt"))->mtime, qint64(1500000000));
        // The listing asks for favorite in Dialect::fhNamespace, so it finds the value only if
        // that is the namespace the property was set in.
        const TestReply listing = _client->send("PROPFIND", dav(QStringLiteral("/notes.txt")), propfindBody({}, { QStringLiteral("favorite") }), { { "Depth", "0" } });
        // With depth 0 the answer has one entry, so the first is the file, whatever its href looks
        // like.
        QCOMPARE(parseMultistatus(listing.body).begin()->second.at(QStringLiteral("favorite")), QStringLiteral("1"));
        // A value with a raw "<" is not XML.
        QCOMPARE(_client->send("PROPPATCH", dav(QStringLiteral("/notes.txt")), QByteArray(body).replace(">1<", "><<")).status, 400);
    }

    // A NUL cut the decoded path short, so the request acted on another resource.
    void nulInPathIsRefused_data()
    {
        QTest::addColumn<QByteArray>("verb");
        QTest::addColumn<QByteArray>("path");
        QTest::addColumn<QByteArray>("destination");
        const QByteArray root = "/remote.php/dav/files/alice";
        // If the decoded path ended at the NUL, this upload would overwrite /notes.txt.
        QTest::newRow("put beside a file") << QByteArray("PUT") << QByteArray("/notes.txt%00.jpg") << QByteArray();
        // Cut at the NUL, this path would be /Docs, and a request for a file that does not exist
        // would delete the whole folder.
        QTest::newRow("delete below a folder") << QByteArray("DELETE") << QByteArray("/Docs%00/not-there.txt") << QByteArray();
        QTest::newRow("move from") << QByteArray("MOVE") << QByteArray("/notes.txt%00.jpg") << root + "/moved.txt";
        // The same for the Destination header, which is decoded separately from the request's own
        // path.
        QTest::newRow("move onto a folder") << QByteArray("MOVE") << QByteArray("/notes.txt") << root + "/Docs%00/x.txt";
    }
    void nulInPathIsRefused()
    {
        QFETCH(QByteArray, verb);
        QFETCH(QByteArray, path);
        QFETCH(QByteArray, destination);
        const QByteArray rootEtag = etagOf(QStringLiteral("/"));
        std::map<QByteArray, QByteArray> headers;
        if (!destination.isEmpty())
            headers["Destination"] = destination;
        // Joined in encoded form, so that %00 reaches the server as it stands and is not encoded a
        // second time.
        const QUrl url = QUrl::fromEncoded(dav(QString()).toEncoded() + path);
        QCOMPARE(_client->send(verb, url, verb == "PUT" ? QByteArray("replaced") : QByteArray(), headers).status, 400);
        // An unchanged root ETag rules out a change anywhere in the tree. The checks of the file
        // and the folder then name the two items that a shortened path would have hit.
        QCOMPARE(etagOf(QStringLiteral("/")), rootEtag);
        QCOMPARE(_server->content(alice, QStringLiteral("/notes.txt")), QByteArray("0123456789"));
        QVERIFY(_server->find(alice, QStringLiteral("/Docs")));
    }

    // A dead property of any namespace, written back in both answers as well-formed XML.
    void deadPropertyNamespaces_data()
    {
        QTest::addColumn<QByteArray>("element");
        QTest::addColumn<QString>("ns");
        QTest::addColumn<QString>("name");
        // The empty xmlns puts the element into no namespace at all, which the server must be able
        // to store and write back.
        QTest::newRow("no namespace") << QByteArray("<nonamespace xmlns=\"\">v</nonamespace>") << QString() << QStringLiteral("nonamespace");
        QTest::newRow("foreign namespace") << QByteArray("<x:tag xmlns:x=\"urn:example\">v</x:tag>") << QStringLiteral("urn:example") << QStringLiteral("tag");
    }
    void deadPropertyNamespaces()
    {
        QFETCH(QByteArray, element);
        QFETCH(QString, ns);
        QFETCH(QString, name);
        const QByteArray set = "<?xml version=\"1.0\"?>\n<d:propertyupdate xmlns:d=\"DAV:\"><d:set><d:prop>" + element + "</d:prop></d:set></d:propertyupdate>";
        const TestReply patched = _client->send("PROPPATCH", dav(QStringLiteral("/notes.txt")), set);
        QCOMPARE(patched.status, 207);
        QString error;
        auto props = propertiesIn(patched.body, &error);
        QVERIFY2(error.isEmpty(), qPrintable(error + QLatin1Char('\n') + QString::fromUtf8(patched.body)));
        // The answer to a change names the property without its value. The default "<absent>"
        // tells a property that is missing from one that is there but empty, since both would
        // otherwise compare as an empty text.
        QCOMPARE(props.value({ ns, name }, QStringLiteral("<absent>")), QString());

        QByteArray find = element;
        // Turns the element into the request for it by taking the value out: <x:tag
        // xmlns:x="urn:example">v</x:tag> loses the v and keeps its namespace declaration.
        find.replace(">v<", "><");
        find = "<?xml version=\"1.0\"?>\n<d:propfind xmlns:d=\"DAV:\"><d:prop>" + find + "</d:prop></d:propfind>";
        const TestReply listing = _client->send("PROPFIND", dav(QStringLiteral("/notes.txt")), find, { { "Depth", "0" } });
        QCOMPARE(listing.status, 207);
        props = propertiesIn(listing.body, &error);
        // Parsing the raw answer without an error is part of the test; on failure the message
        // shows the body along with the error.
        QVERIFY2(error.isEmpty(), qPrintable(error + QLatin1Char('\n') + QString::fromUtf8(listing.body)));
        QCOMPARE(props.value({ ns, name }), QStringLiteral("v"));
    }

    void deeplyNestedBodies_data()
    {
        QTest::addColumn<QByteArray>("verb");
        QTest::addColumn<int>("levels");
        QTest::addColumn<int>("status");
        // Moderate nesting has to work, so the limit lies somewhere between 100 and 100000 levels.
        // The deep rows cover both verbs, as each takes properties from the request body.
        QTest::newRow("property value within reason") << QByteArray("PROPPATCH") << 100 << 207;
        QTest::newRow("property value 100000 deep") << QByteArray("PROPPATCH") << 100000 << 400;
        QTest::newRow("requested property 100000 deep") << QByteArray("PROPFIND") << 100000 << 400;
    }
    void deeplyNestedBodies()
    {
        QFETCH(QByteArray, verb);
        QFETCH(int, levels);
        QFETCH(int, status);
        // With levels at 2 this gives <x:deep ...><a><a>v</a></a></x:deep>. It is well-formed XML,
        // so the 400 is about the depth and not about a syntax error.
        const QByteArray property = "<x:deep xmlns:x=\"urn:example\">" + QByteArray("<a>").repeated(levels) + 'v' + QByteArray("</a>").repeated(levels) + "</x:deep>";
        const QByteArray body = verb == "PROPPATCH"
            ? "<d:propertyupdate xmlns:d=\"DAV:\"><d:set><d:prop>" + property + "</d:prop></d:set></d:propertyupdate>"
            : "<d:propfind xmlns:d=\"DAV:\"><d:prop>" + property + "</d:prop></d:propfind>";
        QCOMPARE(_client->send(verb, dav(QStringLiteral("/notes.txt")), body, { { "Depth", "0" } }).status, status);
        const auto &stored = _server->find(alice, QStringLiteral("/notes.txt"))->deadProperties;
        // The key is the namespace in braces followed by the name. The stored value is the bare
        // text, without the nested tags.
        if (verb == "PROPPATCH" && status == 207)
            QCOMPARE(stored.value(QStringLiteral("{urn:example}deep")), QStringLiteral("v"));
        else
            QVERIFY(stored.isEmpty());
        // A plain listing afterwards shows that the server is still running and that the file can
        // still be listed.
        QCOMPARE(_client->send("PROPFIND", dav(QStringLiteral("/notes.txt")), QByteArray(), { { "Depth", "0" } }).status, 207);
    }

    void permissionsAndLocks_data()
    {
        QTest::addColumn<QByteArray>("verb");
        QTest::addColumn<QString>("path");
        QTest::addColumn<QByteArray>("destination");
        QTest::addColumn<int>("status");
        // In these rows 403 stands for a missing permission and 423 for a lock.
        QTest::newRow("new file in read-only folder") << QByteArray("PUT") << QStringLiteral("/Photos/new.txt") << QByteArray() << 403;
        QTest::newRow("new folder in read-only folder") << QByteArray("MKCOL") << QStringLiteral("/Photos/New") << QByteArray() << 403;
        // The folder above has the D, the subfolder does not, so it is the item's own permissions
        // that decide about deleting it.
        QTest::newRow("delete without D") << QByteArray("DELETE") << QStringLiteral("/Photos/sub") << QByteArray() << 403;
        QTest::newRow("move out without V") << QByteArray("MOVE") << QStringLiteral("/Photos/sub") << QByteArray("/remote.php/dav/files/alice/Docs/sub") << 403;
        QTest::newRow("edit locked file") << QByteArray("PUT") << QStringLiteral("/notes.txt") << QByteArray() << 423;
        QTest::newRow("delete locked file") << QByteArray("DELETE") << QStringLiteral("/notes.txt") << QByteArray() << 423;
    }
    void permissionsAndLocks()
    {
        QFETCH(QByteArray, verb);
        QFETCH(QString, path);
        QFETCH(QByteArray, destination);
        QFETCH(int, status);
        // An ordinary folder has RGDNVCK, as listingDepthOne() shows. What is left here does not
        // allow new files or folders inside, and the subfolder below loses the D as well.
        _server->setPermissions(alice, QStringLiteral("/Photos"), QStringLiteral("RGD"));
        _server->setPermissions(alice, QStringLiteral("/Photos/sub"), QStringLiteral("RG"));
        _server->setLocked(alice, QStringLiteral("/notes.txt"), true);
        std::map<QByteArray, QByteArray> headers;
        if (!destination.isEmpty())
            headers["Destination"] = destination;
        QCOMPARE(_client->send(verb, dav(path), verb == "PUT" ? QByteArray("x") : QByteArray(), headers).status, status);
    }

    void authentication_data()
    {
        QTest::addColumn<QByteArray>("authorization");
        QTest::addColumn<QString>("path");
        QTest::addColumn<int>("status");
        // Missing, wrong and unknown credentials give 401. Bob's valid login on alice's files
        // gives 403, since logging in again would not help there.
        QTest::newRow("none") << QByteArray() << QStringLiteral("/remote.php/dav/files/alice/") << 401;
        QTest::newRow("wrong password") << QByteArray("Basic " + QByteArray("alice:bad").toBase64()) << QStringLiteral("/remote.php/dav/files/alice/") << 401;
        QTest::newRow("unknown bearer") << QByteArray("Bearer abc") << QStringLiteral("/remote.php/dav/files/alice/") << 401;
        QTest::newRow("other user's files") << QByteArray("Basic " + QByteArray("bob:pw2").toBase64()) << QStringLiteral("/remote.php/dav/files/alice/") << 403;
        QTest::newRow("own files") << QByteArray("Basic " + QByteArray("bob:pw2").toBase64()) << QStringLiteral("/remote.php/dav/files/bob/") << 207;
    }
    void authentication()
    {
        QFETCH(QByteArray, authorization);
        QFETCH(QString, path);
        QFETCH(int, status);
        TestClient client;
        // Set as a raw header value, because setBasic() could express neither the bearer token nor
        // a request without any login.
        client.authorization = authorization;
        const TestReply reply = client.send("PROPFIND", at(path), QByteArray(), { { "Depth", "0" } });
        QCOMPARE(reply.status, status);
        // Every 401 has to name the way to log in, also after a bearer token was refused.
        if (status == 401)
            QCOMPARE(reply.header("WWW-Authenticate"), QByteArray("Basic realm=\"Quaystone\", charset=\"UTF-8\""));
    }

    void appPasswordAndSessionCookie()
    {
        const QString appPassword = _server->createAppPassword(alice);
        TestClient client;
        // The app password takes the place of the account's own password and goes with the same
        // user name.
        client.setBasic(alice, appPassword);
        const TestReply first = client.send("PROPFIND", dav(QStringLiteral("/")), QByteArray(), { { "Depth", "0" } });
        QCOMPARE(first.status, 207);
        QVERIFY(first.header("Set-Cookie").startsWith("qs_session="));
        // The cookie jar now carries the session: no credentials needed.
        client.authorization.clear();
        QCOMPARE(client.send("PROPFIND", dav(QStringLiteral("/")), QByteArray(), { { "Depth", "0" } }).status, 207);
        // The client still sends its cookie, but the server no longer knows the session. The 401
        // also shows that the request before it had passed through the cookie alone.
        _server->authenticator().invalidateSessions();
        QCOMPARE(client.send("PROPFIND", dav(QStringLiteral("/")), QByteArray(), { { "Depth", "0" } }).status, 401);
    }

    void serverSideChangesMoveEtags()
    {
        const QByteArray root = etagOf(QStringLiteral("/"));
        const quint64 id = _server->find(alice, QStringLiteral("/notes.txt"))->fileId;
        // Changes made through the server object follow the same rules as those made by requests:
        // the item keeps its id and the ETags above it change.
        QVERIFY(_server->moveItem(alice, QStringLiteral("/notes.txt"), QStringLiteral("/Docs/notes.txt")));
        QCOMPARE(_server->find(alice, QStringLiteral("/Docs/notes.txt"))->fileId, id);
        QVERIFY(etagOf(QStringLiteral("/")) != root);
        // Writing to an existing path edits that file, so its id stays the same.
        QVERIFY(_server->createFile(alice, QStringLiteral("/Docs/notes.txt"), "edited"));
        QCOMPARE(_server->find(alice, QStringLiteral("/Docs/notes.txt"))->fileId, id);
        QVERIFY(_server->removeItem(alice, QStringLiteral("/Docs")));
        QVERIFY(!_server->find(alice, QStringLiteral("/Docs/notes.txt")));
    }

    void mirroredTreeLivesOnDisk()
    {
        QTemporaryDir root;
        // The user's folder and a file in it exist on disk before the server starts, so the
        // content check further down tests reading them in.
        QVERIFY(QDir().mkpath(root.filePath(QStringLiteral("carol/Old"))));
        QFile seed(root.filePath(QStringLiteral("carol/Old/seed.txt")));
        // write() returns the number of bytes taken, and "from disk" has nine.
        QVERIFY(seed.open(QIODevice::WriteOnly) && seed.write("from disk") == 9);
        // Closing writes out the buffer, so the server finds the whole content.
        seed.close();
        Server server;
        Server::Options options;
        options.mirrorRoot = root.path();
        QVERIFY(server.start(options));
        // Added while the server is already running; the next test covers the other order.
        server.addUser(QStringLiteral("carol"), QStringLiteral("pw"));
        QCOMPARE(server.content(QStringLiteral("carol"), QStringLiteral("/Old/seed.txt")), QByteArray("from disk"));
        TestClient client;
        client.setBasic(QStringLiteral("carol"), QStringLiteral("pw"));
        QUrl url = server.davUrl(QStringLiteral("carol"));
        // The relative URL is appended to the user's root, which works only as long as davUrl()
        // ends in a slash.
        QCOMPARE(client.send("PUT", url.resolved(QUrl(QStringLiteral("Old/new.txt"))), "written").status, 201);
        // Moves the folder holding both the file from the disk and the uploaded one. The checks
        // after it look at the disk itself, not at the server's answers.
        QCOMPARE(client.send("MOVE", url.resolved(QUrl(QStringLiteral("Old"))), QByteArray(), { { "Destination", "/remote.php/dav/files/carol/New" } }).status, 201);
        QFile written(root.filePath(QStringLiteral("carol/New/new.txt")));
        QVERIFY(written.open(QIODevice::ReadOnly));
        QCOMPARE(written.readAll(), QByteArray("written"));
        // The old folder has to be gone from the disk, so the move is no mere copy.
        QVERIFY(!QFile::exists(root.filePath(QStringLiteral("carol/Old"))));
        QCOMPARE(client.send("DELETE", url.resolved(QUrl(QStringLiteral("New/seed.txt")))).status, 204);
        QVERIFY(!QFile::exists(root.filePath(QStringLiteral("carol/New/seed.txt"))));
        // Names that climb out of the tree are refused.
        QCOMPARE(client.send("PUT", QUrl(url.toString() + QStringLiteral("..%2F..%2Fescape.txt")), "x").status, 400);
    }

    // The program adds its users before it starts: their folders come from the
    // disk at start, are created when missing, and outlive the server.
    void mirrorRootOfUsersAddedBeforeStart()
    {
        QTemporaryDir root;
        Server::Options options;
        options.mirrorRoot = root.path();
        // Adds the user first and starts afterwards, and returns null when the start fails, which
        // the callers check before they use the server.
        auto startLikeTheProgram = [&options] {
            auto server = std::make_unique<Server>();
            server->addUser(QStringLiteral("carol"), QStringLiteral("pw"));
            return server->start(options) ? std::move(server) : nullptr;
        };
        TestClient client;
        client.setBasic(QStringLiteral("carol"), QStringLiteral("pw"));

        auto server = startLikeTheProgram();
        QVERIFY(server);
        // Nothing was on disk yet, so the start itself must have made the folder.
        QVERIFY(QFileInfo(root.filePath(QStringLiteral("carol"))).isDir());
        QCOMPARE(client.send("PUT", server->davUrl(QStringLiteral("carol")).resolved(QUrl(QStringLiteral("put.txt"))), "uploaded").status, 201);
        // The first server goes away before the disk is changed, so the second can know the
        // uploaded file from the disk alone.
        server.reset();

        QVERIFY(QDir().mkpath(root.filePath(QStringLiteral("carol/Old"))));
        QFile seed(root.filePath(QStringLiteral("carol/Old/seed.txt")));
        // Written while no server is running; just a start that reads the disk can bring this file
        // in.
        QVERIFY(seed.open(QIODevice::WriteOnly) && seed.write("from disk") == 9);
        seed.close();
        server = startLikeTheProgram();
        QVERIFY(server);
        const QUrl files = server->davUrl(QStringLiteral("carol"));
        // One file came through the first server and one was placed by hand. Both have to be
        // served in the same way after the restart.
        for (const auto &[path, content] : { std::make_pair("put.txt", "uploaded"), std::make_pair("Old/seed.txt", "from disk") }) {
            const TestReply reply = client.send("GET", files.resolved(QUrl(QString::fromLatin1(path))));
            QCOMPARE(reply.status, 200);
            QCOMPARE(reply.body, QByteArray(content));
        }
    }
};

// A main function without GUI classes, whose event loop carries the network traffic. The class is
// declared in this source file, so its .moc has to be included here.
QTEST_GUILESS_MAIN(TestServerDav)
#include "testdav.moc"
