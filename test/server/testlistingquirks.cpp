// Listings that depart from the tree: properties left out, refused or sent
// raw, directory sizes, extra responses; in-process and through /__control/.

#include "server/dialect.h"
#include "server/serverfixture.h"

#include <QJsonDocument>
#include <QtTest>

#include <map>

using namespace FHC::TestServer;

namespace {

// Makes the server's directory listings deviate from its tree and checks what a client then reads.
// Quirks are set on the running server, directly through listingQuirks() or as JSON sent to the
// control endpoint. list() then requests a folder at depth 1, and readListing() turns the XML
// answer into a map from href to property to status and value. Most checks start from the same
// small tree, a 5 byte picture and a 10 byte file in a subfolder; the control test builds its own
// server.
struct Prop
{
    QString status; // "200", "404"
    QString value;
};

// href -> local name -> status and content, of every propstat; responses without href under "".
std::map<QString, std::map<QString, Prop>> readListing(const QByteArray &xml)
{
    std::map<QString, std::map<QString, Prop>> result;
    QXmlStreamReader reader(xml);
    QString href;
    std::map<QString, QString> props;
    while (!reader.atEnd()) {
        reader.readNext();
        if (reader.isStartElement() && reader.name() == QLatin1String("response")) {
            // Without this a response that has no href would be filed under the one before it.
            href.clear();
        } else if (reader.isStartElement() && reader.name() == QLatin1String("href")) {
            href = reader.readElementText();
        } else if (reader.isStartElement() && reader.name() == QLatin1String("prop")) {
            // The status comes after the properties within a propstat, so names and values are
            // collected first and stored once it is known. Clearing keeps the properties of one
            // propstat from taking the status of the next.
            props.clear();
            // Ends at the closing prop tag. Text of nested elements is included, as a property
            // with child elements would otherwise raise a reader error.
            while (reader.readNextStartElement())
                props[reader.name().toString()] = reader.readElementText(QXmlStreamReader::IncludeChildElements);
        } else if (reader.isStartElement() && reader.name() == QLatin1String("status")) {
            // The second word of the status line: "HTTP/1.1 404 Not Found" gives "404".
            const QString status = reader.readElementText().section(QLatin1Char(' '), 1, 1);
            for (const auto &p : props)
                result[href][p.first] = { status, p.second };
        } else if (reader.isEndElement() && reader.name() == QLatin1String("response")) {
            // Creates an empty entry if there is none yet, so that a response without properties
            // can still be found by its href. Responses with the same href share one entry, and
            // later values replace earlier ones.
            result[href];
        }
    }
    return result;
}

// Names the properties explicitly, so that one the server does not have is reported with a 404
// instead of being left out.
const QByteArray allProps = "<?xml version=\"1.0\"?><d:propfind xmlns:d=\"DAV:\" xmlns:fh=\"http://farhaven.org/ns\"><d:prop>"
                            "<d:getlastmodified/><d:getcontentlength/><d:getetag/><fh:size/><fh:id/></d:prop></d:propfind>";

} // namespace

class TestListingQuirks : public QObject, protected ServerFixture
{
    Q_OBJECT

    std::map<QString, std::map<QString, Prop>> list(const QString &path)
    {
        // Depth 1 lists the folder itself and its direct children.
        const TestReply reply = _client->send("PROPFIND", dav(path), allProps, { { "Depth", "1" } });
        // The empty map makes the at() calls in the tests throw, so a failed request cannot pass
        // for a listing.
        if (reply.status != 207)
            return {};
        return readListing(reply.body);
    }

private slots:
    void init()
    {
        QVERIFY(startServerWithAlice());
        QVERIFY(_server->createFile(alice, QStringLiteral("/Photos/a.jpg"), "12345", 1700000000));
        QVERIFY(_server->createFile(alice, QStringLiteral("/Photos/sub/deep.txt"), "0123456789"));
    }
    void cleanup() { stopServer(); }

    void propertyModes_data()
    {
        // The mode travels as an int and is cast back in the test, which spares registering the
        // enum as a meta type.
        QTest::addColumn<int>("mode");
        QTest::addColumn<QByteArray>("raw");
        QTest::addColumn<QString>("status"); // empty: in no propstat
        QTest::addColumn<QString>("value");
        QTest::newRow("omitted") << int(ListingQuirks::PropertyMode::Omit) << QByteArray() << QString() << QString();
        QTest::newRow("404") << int(ListingQuirks::PropertyMode::NotFound) << QByteArray() << QStringLiteral("404") << QString();
        QTest::newRow("raw date") << int(ListingQuirks::PropertyMode::Raw) << QByteArray("not a date") << QStringLiteral("200") << QStringLiteral("not a date");
        // Raw text goes into the XML as it is and the parser resolves the entity. Escaped once
        // more by the server, it would be read back as "a&amp;b".
        QTest::newRow("raw escaped") << int(ListingQuirks::PropertyMode::Raw) << QByteArray("a&amp;b") << QStringLiteral("200") << QStringLiteral("a&b");
    }
    void propertyModes()
    {
        QFETCH(int, mode);
        QFETCH(QByteArray, raw);
        QFETCH(QString, status);
        QFETCH(QString, value);
        _server->listingQuirks().setProperty(alice, QStringLiteral("/Photos/a.jpg"), QString::fromLatin1(Dialect::davNamespace),
            QStringLiteral("getlastmodified"), { ListingQuirks::PropertyMode(mode), raw });

        const auto listing = list(QStringLiteral("/Photos"));
        const auto &file = listing.at(QStringLiteral("/remote.php/dav/files/alice/Photos/a.jpg"));
        // A property that is in no propstat compares as an empty status, which is what the omitted
        // row expects.
        QCOMPARE(file.count(QStringLiteral("getlastmodified")) ? file.at(QStringLiteral("getlastmodified")).status : QString(), status);
        if (!status.isEmpty())
            QCOMPARE(file.at(QStringLiteral("getlastmodified")).value, value);
        // Only that property of that node changes.
        QCOMPARE(file.at(QStringLiteral("getcontentlength")).value, QStringLiteral("5"));
        QCOMPARE(listing.at(QStringLiteral("/remote.php/dav/files/alice/Photos/")).at(QStringLiteral("getlastmodified")).status, QStringLiteral("200"));
    }

    void folderSizeOverrideCountsInAncestors()
    {
        // 3221225472, which is beyond the range of a signed 32 bit integer.
        const qint64 big = qint64(3) << 30;
        _server->listingQuirks().setFolderSize(alice, QStringLiteral("/Photos/sub"), big);
        const auto listing = list(QStringLiteral("/Photos"));
        QCOMPARE(listing.at(QStringLiteral("/remote.php/dav/files/alice/Photos/sub/")).at(QStringLiteral("size")).value, QString::number(big));
        // The override replaces the 10 real bytes of the subfolder, and the picture adds its 5:
        // 3221225477 in total.
        QCOMPARE(listing.at(QStringLiteral("/remote.php/dav/files/alice/Photos/")).at(QStringLiteral("size")).value, QString::number(big + 5));
    }

    void extraEntries()
    {
        auto &quirks = _server->listingQuirks();
        // The four entries differ in name, in whether they carry an href, and in the node whose
        // properties they show. The name goes into the href as given, so %00 stays encoded.
        quirks.addExtraEntry(alice, QStringLiteral("/Photos"), { "bad%00name", true, QStringLiteral("/Photos/a.jpg") });
        quirks.addExtraEntry(alice, QStringLiteral("/Photos"), { "a.jpg", true, QStringLiteral("/Photos/a.jpg") });
        // With false the response has no href at all, and readListing() files it under the empty
        // string.
        quirks.addExtraEntry(alice, QStringLiteral("/Photos"), { QByteArray(), false, QStringLiteral("/Photos/a.jpg") });
        // Without a node to take properties from, the requested ones are answered with 404.
        quirks.addExtraEntry(alice, QStringLiteral("/Photos"), { "ghost", true, QString() });

        const TestReply reply = _client->send("PROPFIND", dav(QStringLiteral("/Photos")), allProps, { { "Depth", "1" } });
        QCOMPARE(reply.status, 207);
        // Counted in the raw answer because the map merges equal hrefs: one is the real file, the
        // other the extra entry.
        QCOMPARE(reply.body.count("/remote.php/dav/files/alice/Photos/a.jpg</d:href>"), 2);
        const auto listing = readListing(reply.body);
        // The tree keeps the etag without the quotes that it has in the listing.
        const QString etag = QLatin1Char('"') + QString::fromLatin1(_server->find(alice, QStringLiteral("/Photos/a.jpg"))->etag) + QLatin1Char('"');
        QCOMPARE(listing.at(QStringLiteral("/remote.php/dav/files/alice/Photos/bad%00name")).at(QStringLiteral("getetag")).value, etag);
        QCOMPARE(listing.at(QString()).at(QStringLiteral("getetag")).value, etag);
        QCOMPARE(listing.at(QStringLiteral("/remote.php/dav/files/alice/Photos/ghost")).at(QStringLiteral("getetag")).status, QStringLiteral("404"));
        // Only the one listing.
        QVERIFY(!list(QStringLiteral("/Photos/sub")).count(QStringLiteral("/remote.php/dav/files/alice/Photos/sub/ghost")));
    }

    void controlEndpoint()
    {
        // The control endpoint has to be switched on when the server starts, so the fixture's
        // server is replaced. The new client has no credentials yet, and the control requests are
        // accepted without them.
        stopServer();
        _server = std::make_unique<Server>();
        Server::Options options;
        options.control = true;
        QVERIFY(_server->start(options));
        _server->addUser(alice, QStringLiteral("pw"));
        // Missing parent folders are created along with the file, so /Photos need not be made
        // first.
        QVERIFY(_server->createFile(alice, QStringLiteral("/Photos/a.jpg"), "12345"));
        QVERIFY(_server->createDirectory(alice, QStringLiteral("/Photos/sub")));
        _client = std::make_unique<TestClient>();
        auto control = [&](const QByteArray &verb, const QByteArray &json) {
            return _client->send(verb, at(QStringLiteral("/__control/listing-quirks")), json, { { "Content-Type", "application/json" } }).status;
        };

        QCOMPARE(control("POST", R"({"user":"alice","path":"/Photos/a.jpg","property":{"namespace":"DAV:","name":"getcontentlength","mode":"raw","value":"-5"}})"), 200);
        QCOMPARE(control("POST", R"({"user":"alice","path":"/Photos/a.jpg","property":{"namespace":"DAV:","name":"getetag","mode":"notfound"}})"), 200);
        // 4294967296 is 2^32, which would become 0 if it were cut to 32 bits on the way.
        QCOMPARE(control("POST", R"({"user":"alice","path":"/Photos/sub","folderSize":4294967296})"), 200);
        QCOMPARE(control("POST", R"({"user":"alice","path":"/Photos","extraEntry":{"encodedName":"x%2Fy","propertiesOf":"/Photos/a.jpg"}})"), 200);
        // An unknown mode is refused, and so is the next request, which names a path but nothing
        // to change there.
        QCOMPARE(control("POST", R"({"user":"alice","path":"/Photos","property":{"name":"getetag","mode":"sometimes"}})"), 400);
        QCOMPARE(control("POST", R"({"user":"alice","path":"/Photos"})"), 400);

        _client->setBasic(alice, QStringLiteral("pw"));
        auto listing = list(QStringLiteral("/Photos"));
        const auto &file = listing.at(QStringLiteral("/remote.php/dav/files/alice/Photos/a.jpg"));
        QCOMPARE(file.at(QStringLiteral("getcontentlength")).value, QStringLiteral("-5"));
        QCOMPARE(file.at(QStringLiteral("getetag")).status, QStringLiteral("404"));
        QCOMPARE(listing.at(QStringLiteral("/remote.php/dav/files/alice/Photos/sub/")).at(QStringLiteral("size")).value, QStringLiteral("4294967296"));
        // The slash within the name has to stay encoded; decoded, it would read as a further path
        // level.
        QVERIFY(listing.count(QStringLiteral("/remote.php/dav/files/alice/Photos/x%2Fy")));

        _client->authorization.clear();
        // A DELETE without a body drops the quirks set before: the length is the real 5 again and
        // the extra entry is gone.
        QCOMPARE(control("DELETE", QByteArray()), 200);
        _client->setBasic(alice, QStringLiteral("pw"));
        listing = list(QStringLiteral("/Photos"));
        QCOMPARE(listing.at(QStringLiteral("/remote.php/dav/files/alice/Photos/a.jpg")).at(QStringLiteral("getcontentlength")).value, QStringLiteral("5"));
        QVERIFY(!listing.count(QStringLiteral("/remote.php/dav/files/alice/Photos/x%2Fy")));
    }
};

QTEST_GUILESS_MAIN(TestListingQuirks)
#include "testlistingquirks.moc"
