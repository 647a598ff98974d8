// Directory listings: the PROPFIND body, the multistatus parser and the job
// against the loopback server; ETag normalisation.

#include "fixtures/netjobfixture.h"

#include "network/davnamespaces.h"
#include "network/jobs/lscoljob.h"

using namespace FHC;
using namespace NetJobTest;
using TestServer::Fault;

namespace {

// The default folder that parse() expects. It has no trailing slash, which is also how the parser
// names entries.
const QString folder = QStringLiteral("/remote.php/dav/files/u1/Photos");

// A null href leaves the element out altogether, for the "missing href" row; an empty one would
// still write it. The href is inserted as it is, so percent-encoding is up to the row.
QByteArray response(const QByteArray &href, const QByteArray &propstats)
{
    return "<d:response>" + (href.isNull() ? QByteArray() : "<d:href>" + href + "</d:href>") + propstats + "</d:response>";
}

QByteArray propstat(const QByteArray &status, const QByteArray &props)
{
    return "<d:propstat><d:prop>" + props + "</d:prop><d:status>HTTP/1.1 " + status + "</d:status></d:propstat>";
}

// Binds the prefixes d and fh that response(), propstat() and the rows use; without this wrapper
// they are undeclared.
QByteArray multistatus(const QByteArray &responses)
{
    return "<?xml version=\"1.0\"?><d:multistatus xmlns:d=\"DAV:\" xmlns:fh=\"" + QByteArray(fhNamespaceUri) + "\">" + responses
        + "</d:multistatus>";
}

// The listed folder's own response, which many rows put first. Its href ends in a slash while the
// resulting entry does not.
const QByteArray self = response("/remote.php/dav/files/u1/Photos/", propstat("200 OK", "<d:resourcetype><d:collection/></d:resourcetype>"));

// Everything the parser reports for one document, flattened into strings so that a row can state
// its expectation in a line and a failure prints legibly.
struct Listing
{
    bool ok = false;
    QStringList entries; // "name {key=value, ...}"
    QStringList subfolders;
    QStringList extra; // "path fileId size"
    QStringList invalidNames; // "name {key=value, ...}"
    // Kept apart from ok so that the signal and the return value can be checked against each
    // other.
    bool finishedWithoutError = false;
};

// Runs one document through a new parser. All signals are connected before parse() is called,
// because they are sent while it runs. The expected folder can be overridden, as the root listing
// does.
Listing parse(const QByteArray &xml, const QString &expected = folder)
{
    Listing listing;
    LsColXMLParser parser;
    QHash<QString, ExtraFolderInfo> info;
    QObject::connect(&parser, &LsColXMLParser::directoryListingIterated, [&](const QString &name, const QMap<QString, QString> &props) {
        QStringList pairs;
        // QMap iterates in key order, so the text is the same whatever the order of the properties
        // in the XML: fileid, getetag, resourcetype, size.
        for (auto it = props.cbegin(); it != props.cend(); ++it)
            pairs.append(it.key() + QLatin1Char('=') + it.value());
        listing.entries.append(name + QStringLiteral(" {") + pairs.join(QStringLiteral(", ")) + QLatin1Char('}'));
    });
    QObject::connect(&parser, &LsColXMLParser::directoryListingInvalidName, [&](const QString &name, const QMap<QString, QString> &props) {
        listing.invalidNames.append(name + QStringLiteral(" {") + QStringList(props.keys()).join(QStringLiteral(", ")) + QLatin1Char('}'));
    });
    // Assigns rather than appends, so a further signal would replace the earlier list.
    QObject::connect(&parser, &LsColXMLParser::directoryListingSubfolders, [&](const QStringList &items) { listing.subfolders = items; });
    QObject::connect(&parser, &LsColXMLParser::finishedWithoutError, [&] { listing.finishedWithoutError = true; });
    listing.ok = parser.parse(xml, &info, expected);
    for (auto it = info.cbegin(); it != info.cend(); ++it)
        listing.extra.append(QStringLiteral("%1 '%2' %3").arg(it.key(), QString::fromUtf8(it.value().fileId)).arg(it.value().size));
    // QHash has no defined order; sorting makes the list comparable.
    listing.extra.sort();
    return listing;
}

} // namespace

class TestLsColJob : public QObject
{
    Q_OBJECT

private slots:
    // Covers the forms in which an ETag can arrive, with and without the weak mark, quotes and the
    // gzip suffix, all reduced to the bare value.
    void parseEtag_data()
    {
        QTest::addColumn<QByteArray>("header");
        QTest::addColumn<QByteArray>("etag");
        QTest::newRow("quoted") << QByteArray("\"5e1f\"") << QByteArray("5e1f");
        QTest::newRow("weak") << QByteArray("W/\"5e1f\"") << QByteArray("5e1f");
        QTest::newRow("gzip quoted") << QByteArray("\"5e1f-gzip\"") << QByteArray("5e1f");
        QTest::newRow("weak gzip") << QByteArray("W/\"5e1f-gzip\"") << QByteArray("5e1f");
        QTest::newRow("gzip bare") << QByteArray("5e1f-gzip") << QByteArray("5e1f");
        // The suffix has to go before the quotes are looked at: "5e1f"-gzip does not end in a
        // quote until -gzip is removed.
        QTest::newRow("gzip after the quotes") << QByteArray("\"5e1f\"-gzip") << QByteArray("5e1f");
        QTest::newRow("weak, gzip after the quotes") << QByteArray("W/\"5e1f\"-gzip") << QByteArray("5e1f");
        QTest::newRow("bare") << QByteArray("5e1f") << QByteArray("5e1f");
        // The suffix is taken out wherever it stands, not just at the end, so the two halves join
        // to "abcd".
        QTest::newRow("gzip inside") << QByteArray("ab-gzipcd") << QByteArray("abcd");
        QTest::newRow("two quotes") << QByteArray("\"\"") << QByteArray("");
        // Quotes are stripped as a pair only. A single one is both first and last character, and
        // it stays.
        QTest::newRow("one quote") << QByteArray("\"") << QByteArray("\"");
        QTest::newRow("weak alone") << QByteArray("W/") << QByteArray("");
    }
    void parseEtag()
    {
        QFETCH(QByteArray, header);
        QFETCH(QByteArray, etag);
        // Needs the namespace, since inside this class the plain name means the test slot.
        QCOMPARE(FHC::parseEtag(header.constData()), etag);
    }
    // A null pointer is accepted and gives an empty tag, so callers can pass on a header that is
    // absent.
    void parseEtagOfNull() { QCOMPARE(FHC::parseEtag(nullptr), QByteArray()); }

    void propfindBody()
    {
        const QByteArray fh(fhNamespaceUri);
        // One property of each kind: a bare name goes under the d prefix, a name in the fh
        // namespace gets the fh prefix, and one from another namespace declares that on its own
        // element.
        const QByteArray body = LsColJob::propfindBody({ "resourcetype", fh + ":size", QByteArray(twNamespaceUri) + ":is-encrypted" });
        // Compared as exact text, so indentation, line ends and the order of the properties are
        // part of the expectation.
        QCOMPARE(body,
            QByteArray("<?xml version=\"1.0\" ?>\n"
                       "<d:propfind xmlns:d=\"DAV:\" xmlns:fh=\"http://farhaven.org/ns\">\n"
                       "  <d:prop>\n"
                       "    <d:resourcetype />\n"
                       "    <fh:size />\n"
                       "    <is-encrypted xmlns=\"http://tidewell.org/ns\" />\n"
                       "  </d:prop>\n"
                       "</d:propfind>\n"));
    }

    void parser_data()
    {
        QTest::addColumn<QByteArray>("xml");
        QTest::addColumn<bool>("ok");
        QTest::addColumn<QStringList>("entries");
        QTest::addColumn<QStringList>("subfolders");
        QTest::addColumn<QStringList>("extra");

        // The value of resourcetype is the markup inside the element, written out again with
        // separate start and end tags, so <d:collection/> arrives as <collection></collection>.
        const QString selfEntry = folder + QStringLiteral(" {resourcetype=<collection></collection>}");
        // Subfolder paths end in a slash, unlike entry names. The listed folder itself is among
        // them.
        const QStringList selfFolder { folder + QLatin1Char('/') };

        // Only properties from the 200 block count; share-types and fileid from the 404 block
        // vanish. The ETag keeps its quotes, since the parser does not normalise it. The extra
        // info gets the size 12 and an empty file id.
        QTest::newRow("two propstats")
            << multistatus(self
                   + response("/remote.php/dav/files/u1/Photos/a.jpg",
                       propstat("200 OK", "<d:getetag>\"e1\"</d:getetag><fh:size>12</fh:size>")
                           + propstat("404 Not Found", "<fh:share-types/><fh:fileid/>")))
            << true << QStringList { selfEntry, folder + QStringLiteral("/a.jpg {getetag=\"e1\", size=12}") } << selfFolder
            << QStringList { folder + QStringLiteral("/a.jpg '' 12") };

        // The status may come before the properties it applies to, so they cannot be judged until
        // the whole propstat has been read.
        QTest::newRow("status before prop")
            << multistatus(response("/remote.php/dav/files/u1/Photos/a.jpg",
                   "<d:propstat><d:status>HTTP/1.1 200 OK</d:status><d:prop><d:getetag>e</d:getetag></d:prop></d:propstat>"))
            << true << QStringList { folder + QStringLiteral("/a.jpg {getetag=e}") } << QStringList() << QStringList();

        // Names are decoded (%20 to a space, %C3%BC to ü) and lose the trailing slash, which the
        // subfolder list keeps. Whitespace inside resourcetype survives and does not hide the
        // collection. The file id is text, so "007" keeps its zeros, and the size stays at -1 when
        // none is given.
        QTest::newRow("trailing slash and percent-encoding")
            << multistatus(self + response("/remote.php/dav/files/u1/Photos/a%20b.jpg", propstat("200 OK", "<d:getetag>x</d:getetag>"))
                   + response("/remote.php/dav/files/u1/Photos/sub%C3%BC/",
                       propstat("200 OK", "<d:resourcetype>\n  <d:collection/>\n</d:resourcetype><fh:fileid>007</fh:fileid>")))
            << true
            << QStringList { selfEntry, folder + QStringLiteral("/a b.jpg {getetag=x}"),
                   folder + QStringLiteral("/sub\u00fc {fileid=007, resourcetype=\n  <collection></collection>\n}") }
            << QStringList { folder + QLatin1Char('/'), folder + QStringLiteral("/sub\u00fc/") }
            << QStringList { folder + QStringLiteral("/sub\u00fc/ '007' -1") };

        // "./x/../a.jpg" resolves to "a.jpg", a direct child, and is reported under the resolved
        // path.
        QTest::newRow("dot segments resolved")
            << multistatus(response("/remote.php/dav/files/u1/Photos/./x/../a.jpg", propstat("200 OK", "<d:getetag>x</d:getetag>")))
            << true << QStringList { folder + QStringLiteral("/a.jpg {getetag=x}") } << QStringList() << QStringList();

        // "Photos2" starts with the same characters as "Photos" but is another folder, so the
        // prefix must be compared up to a slash. The listing fails; the entry reported before that
        // stays reported, but no subfolder list follows.
        QTest::newRow("sibling with the same prefix")
            << multistatus(self + response("/remote.php/dav/files/u1/Photos2/a.jpg", propstat("200 OK", "<d:getetag>x</d:getetag>")))
            << false << QStringList { selfEntry } << QStringList() << QStringList();

        // The dots are percent-encoded, so the check has to come after decoding: the path becomes
        // /remote.php/dav/files/u1/Other/a.jpg, outside the folder, and the listing fails.
        QTest::newRow("climbing out with dot segments")
            << multistatus(response("/remote.php/dav/files/u1/Photos/%2E%2E/Other/a.jpg", propstat("200 OK", "<d:getetag>x</d:getetag>")))
            << false << QStringList() << QStringList() << QStringList();

        // An entry two levels down is inside the folder but not a child of it. It leaves no entry,
        // subfolder or extra info, although it has a size and is a collection, and the listing
        // goes on to b.jpg.
        QTest::newRow("deeper entries skipped")
            << multistatus(self
                   + response("/remote.php/dav/files/u1/Photos/sub/deep.jpg",
                       propstat("200 OK", "<d:getetag>x</d:getetag><fh:size>5</fh:size><d:resourcetype><d:collection/></d:resourcetype>"))
                   + response("/remote.php/dav/files/u1/Photos/b.jpg", propstat("200 OK", "<d:getetag>y</d:getetag>")))
            << true << QStringList { selfEntry, folder + QStringLiteral("/b.jpg {getetag=y}") } << selfFolder << QStringList();

        // The path part would match, but an href with scheme and host is not accepted and fails
        // the listing.
        QTest::newRow("full URL href")
            << multistatus(response("http://example.org/remote.php/dav/files/u1/Photos/", propstat("200 OK", "<d:getetag>x</d:getetag>")))
            << false << QStringList() << QStringList() << QStringList();

        // A response without an href does not fail the listing. It is reported with an empty name,
        // which callers have to expect.
        QTest::newRow("missing href")
            << multistatus(response(QByteArray(), propstat("200 OK", "<d:getetag>x</d:getetag>")))
            << true << QStringList { QStringLiteral(" {getetag=x}") } << QStringList() << QStringList();

        // The extra info takes a size only if the whole text is a number: an empty value and "12a"
        // are left out, while 0 is valid and kept. The property map passes all three on unchanged.
        QTest::newRow("sizes")
            << multistatus(response("/remote.php/dav/files/u1/Photos/a", propstat("200 OK", "<fh:size></fh:size>"))
                   + response("/remote.php/dav/files/u1/Photos/b", propstat("200 OK", "<fh:size>12a</fh:size>"))
                   + response("/remote.php/dav/files/u1/Photos/c", propstat("200 OK", "<fh:size>0</fh:size>")))
            << true << QStringList { folder + QStringLiteral("/a {size=}"), folder + QStringLiteral("/b {size=12a}"), folder + QStringLiteral("/c {size=0}") }
            << QStringList() << QStringList { folder + QStringLiteral("/c '' 0") };

        // A trailing slash in the href does not make a folder; only a collection element does.
        QTest::newRow("empty resourcetype is no folder")
            << multistatus(response("/remote.php/dav/files/u1/Photos/a/", propstat("200 OK", "<d:resourcetype/>")))
            << true << QStringList { folder + QStringLiteral("/a {resourcetype=}") } << QStringList() << QStringList();

        // The blocks are not merged: the second one replaces the first, so getetag is lost and
        // only size remains.
        QTest::newRow("last 200 propstat wins")
            << multistatus(response("/remote.php/dav/files/u1/Photos/a",
                   propstat("200 OK", "<d:getetag>1</d:getetag>") + propstat("200 OK", "<fh:size>3</fh:size>")))
            << true << QStringList { folder + QStringLiteral("/a {size=3}") } << QStringList() << QStringList { folder + QStringLiteral("/a '' 3") };

        // Lacks the namespace declaration that multistatus() would add. The parser must still
        // recognise the elements by their d prefix.
        QTest::newRow("undeclared d prefix")
            << QByteArray("<d:multistatus>" + response("/remote.php/dav/files/u1/Photos/a", propstat("200 OK", "<d:getetag>x</d:getetag>")) + "</d:multistatus>")
            << true << QStringList { folder + QStringLiteral("/a {getetag=x}") } << QStringList() << QStringList();

        // Swaps the end tag for an unclosed response, so the XML breaks only after the first entry
        // has been handed out. Callers can therefore see entries from a listing that ends in
        // failure.
        QTest::newRow("malformed after one entry")
            << QByteArray(multistatus(self).replace("</d:multistatus>", "<d:response><d:href>x</d:multistatus>"))
            << false << QStringList { selfEntry } << QStringList() << QStringList();

        QTest::newRow("no multistatus")
            << QByteArray("<?xml version=\"1.0\"?><d:other xmlns:d=\"DAV:\"/>") << false << QStringList() << QStringList() << QStringList();
    }
    void parser()
    {
        QFETCH(QByteArray, xml);
        QFETCH(bool, ok);
        QFETCH(QStringList, entries);
        QFETCH(QStringList, subfolders);
        QFETCH(QStringList, extra);

        const Listing listing = parse(xml);
        QCOMPARE(listing.ok, ok);
        // finishedWithoutError is sent exactly when parse() returns true.
        QCOMPARE(listing.finishedWithoutError, ok);
        QCOMPARE(listing.entries, entries);
        QCOMPARE(listing.subfolders, subfolders);
        // After a failure the extra info is not compared, so nothing is promised about what it
        // holds then.
        if (ok)
            QCOMPARE(listing.extra, extra);
    }

    // Characters that only decoding reveals belong to the name: a "/" makes the
    // child reported apart, never as an entry a caller would take for a path;
    // a NUL stays in the name for the caller to refuse.
    void encodedNameCharacters_data()
    {
        QTest::addColumn<QByteArray>("href");
        QTest::addColumn<QStringList>("invalidNames");
        QTest::addColumn<QStringList>("entries");
        QTest::addColumn<QStringList>("subfolders");
        QTest::addColumn<QStringList>("extra");

        // Each listing starts with the folder itself, so an entry that is set aside must not
        // disturb the one before it.
        const QStringList selfEntry { folder + QStringLiteral(" {resourcetype=<collection></collection>}") };
        const QStringList selfFolder { folder + QLatin1Char('/') };
        // The invalid name is given relative to the folder, "a/b" and not a full path, and it
        // brings its properties along.
        QTest::newRow("file") << QByteArray("a%2Fb") << QStringList { QStringLiteral("a/b {fileid, getetag}") } << selfEntry << selfFolder << QStringList();
        // The encoded slashes belong to the name, so the ".." between them is not resolved; the
        // name is reported as it decodes, "a/../b".
        QTest::newRow("dot-dot inside the name")
            << QByteArray("a%2F..%2Fb") << QStringList { QStringLiteral("a/../b {fileid, getetag}") } << selfEntry << selfFolder << QStringList();
        // Being a collection does not help: with such a name it must not turn up among the
        // subfolders either.
        QTest::newRow("collection") << QByteArray("sub%2Fx/") << QStringList { QStringLiteral("sub/x {fileid, getetag, resourcetype}") } << selfEntry << selfFolder
                                    << QStringList();
        QTest::newRow("NUL kept") << QByteArray("a%00b") << QStringList()
                                  << QStringList { selfEntry.first(), folder + QStringLiteral("/a") + QChar(0) + QStringLiteral("b {fileid=9, getetag=x}") }
                                  << selfFolder << QStringList { folder + QStringLiteral("/a") + QChar(0) + QStringLiteral("b '9' -1") };
        // The counterpart with a real slash: this is an entry two levels down, skipped silently
        // and not reported as an invalid name.
        QTest::newRow("plain deeper entry") << QByteArray("sub/x") << QStringList() << selfEntry << selfFolder << QStringList();
        // "%2E" decodes to ".", which is the folder itself, so the folder is reported a second
        // time, now with the properties of this response.
        QTest::newRow("encoded dot is the folder") << QByteArray("%2E") << QStringList()
                                                   << QStringList { selfEntry.first(), folder + QStringLiteral(" {fileid=9, getetag=x}") } << selfFolder
                                                   << QStringList { folder + QStringLiteral(" '9' -1") };
    }
    void encodedNameCharacters()
    {
        QFETCH(QByteArray, href);
        QFETCH(QStringList, invalidNames);
        QFETCH(QStringList, entries);
        QFETCH(QStringList, subfolders);
        QFETCH(QStringList, extra);

        // Rows ask for a collection by ending their href in a slash; the others are plain files.
        const QByteArray type = href.endsWith('/') ? "<d:resourcetype><d:collection/></d:resourcetype>" : "";
        const Listing listing = parse(multistatus(self
            + response("/remote.php/dav/files/u1/Photos/" + href, propstat("200 OK", "<d:getetag>x</d:getetag><fh:fileid>9</fh:fileid>" + type))));
        QVERIFY(listing.ok);
        QCOMPARE(listing.invalidNames, invalidNames);
        QCOMPARE(listing.entries, entries);
        QCOMPARE(listing.subfolders, subfolders);
        QCOMPARE(listing.extra, extra);
    }

    // Here the expected path ends in a slash, unlike the default folder. The child must still be
    // recognised, and the folder is reported without the slash.
    void rootListingTakesChildren()
    {
        const Listing listing = parse(multistatus(response("/remote.php/dav/files/u1/", propstat("200 OK", "<d:getetag>r</d:getetag>"))
                                          + response("/remote.php/dav/files/u1/a", propstat("200 OK", "<d:getetag>a</d:getetag>"))),
            QStringLiteral("/remote.php/dav/files/u1/"));
        QVERIFY(listing.ok);
        QCOMPARE(listing.entries, QStringList({ QStringLiteral("/remote.php/dav/files/u1 {getetag=r}"), QStringLiteral("/remote.php/dav/files/u1/a {getetag=a}") }));
    }

    void listsAgainstTheServer_data()
    {
        QTest::addColumn<QByteArray>("contentType");
        QTest::addColumn<bool>("ok");
        QTest::newRow("as sent") << QByteArray() << true;
        // Each of these rows alters only the reply's Content-Type and must fail although the body
        // is a good listing: the type is matched exactly, charset and letter case included.
        QTest::newRow("no charset") << QByteArray("application/xml") << false;
        QTest::newRow("text/xml") << QByteArray("text/xml; charset=utf-8") << false;
        QTest::newRow("upper-case charset") << QByteArray("application/xml; charset=UTF-8") << false;
    }
    void listsAgainstTheServer()
    {
        QFETCH(QByteArray, contentType);
        QFETCH(bool, ok);

        TestServer::Server server;
        QVERIFY(server.start());
        server.addUser(QStringLiteral("alice"), QStringLiteral("pw"));
        QVERIFY(server.createFile(QStringLiteral("alice"), QStringLiteral("/Photos/a b.jpg"), "12345"));
        QVERIFY(server.createDirectory(QStringLiteral("alice"), QStringLiteral("/Photos/sub")));
        // This file and the one in Photos2 must not show up in the result: one lies too deep, the
        // other in a folder whose name merely starts the same.
        QVERIFY(server.createFile(QStringLiteral("alice"), QStringLiteral("/Photos/sub/deep.txt"), "x"));
        QVERIFY(server.createFile(QStringLiteral("alice"), QStringLiteral("/Photos2/other.txt"), "x"));
        if (!contentType.isEmpty())
            server.addFault(Fault::wrongContentType("PROPFIND", QString(), contentType));
        auto account = makeAccount(server);

        const QByteArray fh(fhNamespaceUri);
        auto job = new LsColJob(account, QStringLiteral("/Photos"));
        job->setProperties({ "resourcetype", "getetag", fh + ":size", fh + ":fileid" });
        QStringList names;
        QStringList subfolders;
        QHash<QString, ExtraFolderInfo> extra;
        connect(job, &LsColJob::directoryListingIterated, this, [&](const QString &name, const QMap<QString, QString> &props) {
            names.append(name);
            QVERIFY(props.contains(QStringLiteral("getetag")));
        });
        connect(job, &LsColJob::directoryListingSubfolders, this, [&](const QStringList &items) { subfolders = items; });
        // Copied while the job still exists. It deletes itself after finishing, so the member
        // cannot be read once the wait below is over.
        connect(job, &LsColJob::finishedWithoutError, this, [&] { extra = job->_extraInfoByPath; });
        QSignalSpy done(job, &LsColJob::finishedWithoutError);
        QSignalSpy failed(job, &LsColJob::finishedWithError);
        QSignalSpy destroyed(job, &QObject::destroyed);
        job->start();
        QVERIFY(destroyed.wait(5000));
        QCOMPARE(done.size(), ok ? 1 : 0);
        QCOMPARE(failed.size(), ok ? 0 : 1);

        const auto requests = server.requests("PROPFIND");
        // A refused reply is not asked for again: one request is expected in the failing rows too.
        QCOMPARE(requests.size(), 1);
        QCOMPARE(requests.first().header("Depth"), QByteArray("1"));
        QCOMPARE(requests.first().header("Content-Type"), QByteArray("text/xml; charset=utf-8"));
        QCOMPARE(requests.first().body, LsColJob::propfindBody({ "resourcetype", "getetag", fh + ":size", fh + ":fileid" }));
        // The type is checked before parsing, so no entry at all is reported, in contrast to XML
        // that breaks halfway.
        if (!ok) {
            QVERIFY(names.isEmpty());
            return;
        }
        const QString base = QStringLiteral("/remote.php/dav/files/alice/Photos");
        QCOMPARE(names, QStringList({ base, base + QStringLiteral("/a b.jpg"), base + QStringLiteral("/sub") }));
        QCOMPARE(subfolders, QStringList({ base + QLatin1Char('/'), base + QStringLiteral("/sub/") }));
        // The file was created with the five bytes "12345".
        QCOMPARE(extra.value(base + QStringLiteral("/a b.jpg")).size, 5);
        QVERIFY(!extra.value(base + QStringLiteral("/a b.jpg")).fileId.isEmpty());
    }

    // The job asks for a decoded path and the server percent-encodes its
    // hrefs: a "%" in a name arrives as "%25" and must not be decoded twice.
    void namesThatNeedEncoding_data()
    {
        // Names that change if they are encoded too little or decoded too often. Decoded twice,
        // "a%41" would become "aA"; "%25" travels as "%2525" and would end as "%". An unencoded
        // "#" or "?" would cut the path short as a fragment or query.
        QTest::addColumn<QString>("name");
        QTest::newRow("percent") << QStringLiteral("50% off");
        QTest::newRow("percent before hex digits") << QStringLiteral("a%41");
        QTest::newRow("encoded percent") << QStringLiteral("%25");
        QTest::newRow("hash") << QStringLiteral("#tag");
        QTest::newRow("question mark") << QStringLiteral("why?");
        QTest::newRow("space") << QStringLiteral("with space");
        QTest::newRow("non-ASCII") << QStringLiteral("Gr\u00fc\u00dfe \u65e5\u672c");
        QTest::newRow("all at once") << QStringLiteral("%#? \u00e9%");
    }
    void namesThatNeedEncoding()
    {
        QFETCH(QString, name);
        TestServer::Server server;
        QVERIFY(server.start());
        server.addUser(QStringLiteral("alice"), QStringLiteral("pw"));
        // The name is used on two levels, once in the path that is requested and once for a child
        // in the reply, so both directions are covered.
        QVERIFY(server.createDirectory(QStringLiteral("alice"), QStringLiteral("/Up/") + name + QStringLiteral("/") + name));
        QVERIFY(server.createFile(QStringLiteral("alice"), QStringLiteral("/Up/") + name + QStringLiteral("/") + name + QStringLiteral(".txt"), "x"));
        auto account = makeAccount(server);

        // The path is passed in as plain text; encoding it for the request is the job's task.
        auto job = new LsColJob(account, QStringLiteral("/Up/") + name);
        job->setProperties({ "resourcetype", "getetag" });
        QStringList names;
        QStringList subfolders;
        connect(job, &LsColJob::directoryListingIterated, this, [&](const QString &entry, const QMap<QString, QString> &) { names.append(entry); });
        connect(job, &LsColJob::directoryListingSubfolders, this, [&](const QStringList &items) { subfolders = items; });
        QSignalSpy done(job, &LsColJob::finishedWithoutError);
        QSignalSpy failed(job, &LsColJob::finishedWithError);
        job->start();
        // Waits for either outcome, so that a failing job shows up at once in the next check and
        // not as a timeout.
        QTRY_VERIFY_WITH_TIMEOUT(!done.isEmpty() || !failed.isEmpty(), 5000);
        QCOMPARE(failed.size(), 0);

        const QString base = QStringLiteral("/remote.php/dav/files/alice/Up/") + name;
        // The order of the listing is not at issue here. Sorted, the folder comes first, then the
        // subfolder, then the file, as each path is the beginning of the next.
        names.sort();
        QCOMPARE(names, QStringList({ base, base + QLatin1Char('/') + name, base + QLatin1Char('/') + name + QStringLiteral(".txt") }));
        QCOMPARE(subfolders, QStringList({ base + QLatin1Char('/'), base + QLatin1Char('/') + name + QLatin1Char('/') }));
    }

    void failedStatusIsAnError()
    {
        TestServer::Server server;
        QVERIFY(server.start());
        server.addUser(QStringLiteral("alice"), QStringLiteral("pw"));
        auto account = makeAccount(server);
        auto job = new LsColJob(account, QStringLiteral("/missing"));
        job->setProperties({ "getetag" });
        QSignalSpy failed(job, &LsColJob::finishedWithError);
        QSignalSpy iterated(job, &LsColJob::directoryListingIterated);
        job->start();
        QVERIFY(failed.wait(5000));
        // The spy holds only a pointer to the reply, so the status is read straight after the
        // wait, before the event loop runs again.
        QCOMPARE(failed.first().first().value<QNetworkReply *>()->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt(), 404);
        // An error status means that no entry is ever reported, so callers need not undo anything.
        QVERIFY(iterated.isEmpty());
    }
};

QTEST_GUILESS_MAIN(TestLsColJob)
#include "testlscoljob.moc"
