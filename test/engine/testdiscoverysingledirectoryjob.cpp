// The remote listing of one directory for discovery, against the loopback
// server: the properties asked, how each is read, the directory's own data,
// unsafe and duplicate names, encrypted names, failures and single reporting.

#include "fixtures/fakefoldermetadatasource.h"
#include "fixtures/netjobfixture.h"

#include "engine/discoverysingledirectoryjob.h"
#include "network/davnamespaces.h"
#include "network/jobs/lscoljob.h"

#include <functional>

using namespace FHC;
using namespace NetJobTest;
using TestServer::Fault;
using TestServer::ListingQuirks;

namespace {

// Runs the listing job against a test server and compares what its signals deliver with what the
// server holds. init() builds a new server, a small tree and an account for each test row, and
// cleanup() drops them again. Most tests first bend the server's answer with a quirk or a fault
// and then call list(), which creates a job through newJob(), starts it, waits until it is
// destroyed and returns the collected Outcome. The tests near the end use newJob() directly,
// because they step in while the job is running.
const QString alice = QStringLiteral("alice");
const QString davNs = QStringLiteral("DAV:");
const QString fhNs = QString::fromLatin1(fhNamespaceUri);

// Collects what one job emits. Counters and lists take the place of single values, so a signal
// that comes twice, or not at all, shows up in a comparison.
struct Outcome
{
    // Counts the finished signals. Exactly one is expected from a job that runs to its end or is
    // aborted, and none from a job that is deleted early.
    int reports = 0;
    bool ok = false;
    QVector<RemoteInfo> entries;
    HttpError error;
    QList<RemotePermissions> permissions;
    // Grows together with etagTimes: the same index in both lists belongs to the same signal.
    QList<QByteArray> etags;
    QList<QDateTime> etagTimes;
    QByteArray fingerprint;

    // Finds the first entry with this name, or returns a default RemoteInfo if there is none.
    // Tests with repeated names look at the entries by position instead.
    RemoteInfo entry(const QString &name) const
    {
        for (const auto &e : entries) {
            if (e.name == name)
                return e;
        }
        return RemoteInfo();
    }
    // Keeps the order of the listing and includes refused entries, so a comparison also shows that
    // none was dropped or moved.
    QStringList names() const
    {
        QStringList result;
        for (const auto &e : entries)
            result.append(e.name);
        return result;
    }
    QStringList errors() const // "name: error" of the refused entries
    {
        QStringList result;
        // Entries without an error are left out, so an empty result means that the whole listing
        // was accepted.
        for (const auto &e : entries) {
            if (!e.errorString.isEmpty())
                result.append(e.name + QStringLiteral(": ") + e.errorString);
        }
        return result;
    }
};

// Switches on end-to-end encryption for the account. The job then asks for is-encrypted too, and
// without that property it could not notice an encrypted folder.
QVariantMap encryptionCapabilities()
{
    return { { QStringLiteral("end-to-end-encryption"), QVariantMap { { QStringLiteral("enabled"), true }, { QStringLiteral("api-version"), QStringLiteral("1.1") } } } };
}

// Builds "namespace:name", the form in which LsColJob::propfindBody() takes a property outside
// DAV:. The DAV: properties are passed by their bare name, such as "getetag".
QByteArray fh(const char *name) { return QByteArray(fhNamespaceUri) + ':' + name; }

} // namespace

// Qt Test calls init() and cleanup() around each data row as well, so quirks and faults set in one
// row cannot reach the next.
class TestDiscoverySingleDirectoryJob : public QObject
{
    Q_OBJECT

    std::unique_ptr<TestServer::Server> _server;
    AccountPtr _account;

    // Belongs to the current server. The quirks change how a listing is written, while the tree
    // keeps the real values to compare with.
    ListingQuirks &quirks() { return _server->listingQuirks(); }
    // The one directory among the paths used in sizes(), which compares with it to know whether an
    // entry should be a directory.
    static QString dir() { return QStringLiteral("/Photos/sub"); }

    // Creates a job that is connected but not started, so the caller can still configure it. The
    // lambdas write into `outcome` by reference, so it has to live as long as the job can emit.
    DiscoverySingleDirectoryJob *newJob(const QString &path, Outcome &outcome)
    {
        auto job = new DiscoverySingleDirectoryJob(_account, path);
        connect(job, &DiscoverySingleDirectoryJob::finished, this, [job, &outcome](const HttpResult<QVector<RemoteInfo>> &result) {
            ++outcome.reports;
            outcome.ok = result.isValid();
            if (result)
                outcome.entries = *result;
            else
                outcome.error = result.error();
            // Has to be read from the job inside this handler: the job deletes itself after its
            // report, and list() returns when it is already gone.
            outcome.fingerprint = job->_dataFingerprint;
        });
        // The directory's own permissions and ETag come through signals of their own and are not
        // part of the entries.
        connect(job, &DiscoverySingleDirectoryJob::firstDirectoryPermissions, this, [&outcome](RemotePermissions p) { outcome.permissions.append(p); });
        connect(job, &DiscoverySingleDirectoryJob::etag, this, [&outcome](const QByteArray &etag, const QDateTime &time) {
            outcome.etags.append(etag);
            outcome.etagTimes.append(time);
        });
        return job;
    }

    // Lists `path` to the end of the job; `setUp` runs before start().
    Outcome list(const QString &path, const std::function<void(DiscoverySingleDirectoryJob *)> &setUp = {})
    {
        Outcome outcome;
        auto job = newJob(path, outcome);
        // Settings such as setIsRootPath() have to be in place before start(), because they decide
        // which properties are requested.
        if (setUp)
            setUp(job);
        // Waits for the end of the job and not for finished(), so a second report before the
        // deletion would still be counted. The spy is created before start() and cannot miss the
        // signal.
        QSignalSpy destroyed(job, &QObject::destroyed);
        job->start();
        // Running out of time just prints a warning here. The comparisons in the caller then see
        // an outcome with no report.
        if (!destroyed.wait(10000))
            qWarning("the listing job did not end");
        return outcome;
    }

    // Returns the body of the latest PROPFIND, or an empty one if none was sent, which then fails
    // the comparison without an access to an empty list.
    QByteArray propfindBody() const
    {
        const auto requests = _server->requests("PROPFIND");
        return requests.isEmpty() ? QByteArray() : requests.last().body;
    }

    // The raw text matters just for the mode Raw, which sends it as the property's value. Omit and
    // NotFound are used without it.
    void setProperty(const QString &path, const QString &ns, const char *name, ListingQuirks::PropertyMode mode, const QByteArray &raw = QByteArray())
    {
        quirks().setProperty(alice, path, ns, QString::fromLatin1(name), { mode, raw });
    }

private slots:
    void init()
    {
        _server = std::make_unique<TestServer::Server>();
        QVERIFY(_server->start());
        _server->addUser(alice, QStringLiteral("pw"));
        // The 5 bytes and the fixed time 1700000000 are the size and modification time that later
        // tests expect for a.jpg.
        QVERIFY(_server->createFile(alice, QStringLiteral("/Photos/a.jpg"), "12345", 1700000000));
        // The 10 bytes of this file are what sub reports as its folder size. It lies one level
        // deeper, so it must not appear in a listing of /Photos.
        QVERIFY(_server->createFile(alice, QStringLiteral("/Photos/sub/deep.txt"), "0123456789"));
        _account = makeAccount(*_server);
        // Recent enough for share-types to be requested, which the tests on sharing rely on.
        // requestedProperties() replaces the version row by row.
        _account->setServerVersion(QStringLiteral("30.0.0"));
    }
    void cleanup()
    {
        // The account goes first, so it is released while the server it was made for still exists.
        _account.clear();
        _server.reset();
    }

    void requestedProperties_data()
    {
        QTest::addColumn<bool>("root");
        QTest::addColumn<QString>("serverVersion");
        QTest::addColumn<bool>("encryption");
        QTest::addColumn<QList<QByteArray>>("extra");
        const QByteArray encrypted = QByteArray(twNamespaceUri) + ":is-encrypted";
        QTest::newRow("old server") << false << QStringLiteral("9.1.0") << false << QList<QByteArray> {};
        // An unknown version is treated like an old one: share-types is not requested.
        QTest::newRow("unknown version") << false << QString() << false << QList<QByteArray> {};
        // The lowest version for which share-types is requested; 9.1.0 in the row above stays
        // without it.
        QTest::newRow("10.0.0") << false << QStringLiteral("10.0.0") << false << QList<QByteArray> { fh("share-types") };
        QTest::newRow("root") << true << QStringLiteral("9.1.0") << false << QList<QByteArray> { fh("data-fingerprint") };
        QTest::newRow("encryption") << false << QStringLiteral("9.1.0") << true << QList<QByteArray> { encrypted };
        // The order of the extras counts, because the request body is compared as a whole: the
        // fingerprint, then the share types, then the encryption flag.
        QTest::newRow("everything") << true << QStringLiteral("30.0.0") << true << QList<QByteArray> { fh("data-fingerprint"), fh("share-types"), encrypted };
    }
    void requestedProperties()
    {
        QFETCH(bool, root);
        QFETCH(QString, serverVersion);
        QFETCH(bool, encryption);
        QFETCH(QList<QByteArray>, extra);
        _account->setServerVersion(serverVersion);
        if (encryption)
            _account->setCapabilities(encryptionCapabilities());

        const Outcome outcome = list(QStringLiteral("/Photos"), [root](DiscoverySingleDirectoryJob *job) {
            if (root)
                job->setIsRootPath();
        });
        QVERIFY(outcome.ok);
        // The properties requested in all the rows, in the order in which they appear in the body.
        // The extras of a row follow after them.
        const QList<QByteArray> always { "resourcetype", "getlastmodified", "getcontentlength", "getetag", fh("size"), fh("id"), fh("fileid"),
            fh("downloadURL"), fh("dDC"), fh("permissions"), fh("checksums") };
        // Both bodies come from the same builder, so a difference means that another set or
        // another order of properties was requested.
        QCOMPARE(propfindBody(), LsColJob::propfindBody(always + extra));
        // Depth 1 asks for the directory and its direct children, which is why the answer also
        // holds the directory's own entry.
        QCOMPARE(_server->requests("PROPFIND").first().header("Depth"), QByteArray("1"));
    }

    void readsEveryProperty()
    {
        const QString file = QStringLiteral("/Photos/a.jpg");
        // Three checksums in one property. The job has to pick one, and SHA1:0c is expected
        // although it stands last.
        _server->setChecksums(alice, file, "ADLER32:0a MD5:0b SHA1:0c");
        _server->setDirectDownload(alice, file, QStringLiteral("https://dl.example.org/a"), QStringLiteral("dc=1"));
        _server->setPermissions(alice, file, QStringLiteral("RDNVW"));
        _server->setShareTypes(alice, QStringLiteral("/Photos/sub"), { 0 });
        // These point into the server's tree and give the expected ETag, id and time, values that
        // the server chose itself.
        const auto *node = _server->find(alice, file);
        const auto *sub = _server->find(alice, QStringLiteral("/Photos/sub"));

        // Two seconds of slack here and below allow for a time that is given in whole seconds and
        // so may lie slightly before the real start.
        const QDateTime before = QDateTime::currentDateTimeUtc().addSecs(-2);
        const Outcome outcome = list(QStringLiteral("/Photos"));
        QVERIFY(outcome.ok);
        QCOMPARE(outcome.reports, 1);
        // /Photos itself is part of the server's answer but must not be listed as its own child.
        QCOMPARE(outcome.names(), QStringList({ QStringLiteral("a.jpg"), QStringLiteral("sub") }));
        QCOMPARE(outcome.errors(), QStringList());

        const RemoteInfo a = outcome.entry(QStringLiteral("a.jpg"));
        QCOMPARE(a.etag, node->etag);
        // This is the id in the server's own text form. The plain number is used elsewhere, as the
        // key under which the metadata of an encrypted folder is asked for.
        QCOMPARE(a.fileId, _server->treeContext().idForm(node->fileId).toUtf8());
        QCOMPARE(a.checksumHeader, QByteArray("SHA1:0c"));
        QCOMPARE(a.remotePerm, RemotePermissions::fromServerString(QStringLiteral("RDNVW")));
        QCOMPARE(a.modtime, qint64(1700000000));
        QCOMPARE(a.size, qint64(5));
        // A file fills `size` and leaves `sizeOfFolder` at 0. For the directory below it is the
        // other way round: 0 and 10.
        QCOMPARE(a.sizeOfFolder, qint64(0));
        QVERIFY(!a.isDirectory);
        QCOMPARE(a.directDownloadUrl, QStringLiteral("https://dl.example.org/a"));
        QCOMPARE(a.directDownloadCookies, QStringLiteral("dc=1"));

        const RemoteInfo s = outcome.entry(QStringLiteral("sub"));
        QVERIFY(s.isDirectory);
        QCOMPARE(s.size, qint64(0));
        QCOMPARE(s.sizeOfFolder, qint64(10));
        QCOMPARE(s.modtime, sub->mtime);
        // The mark comes from the share types set above; shareTypes_data() has the cases without
        // it.
        QVERIFY(s.remotePerm.hasPermission(RemotePermissions::IsShared));

        // The directory's own data.
        QCOMPARE(outcome.etags, QList<QByteArray> { _server->find(alice, QStringLiteral("/Photos"))->etag });
        QVERIFY(outcome.etagTimes.first() >= before);
        QVERIFY(outcome.etagTimes.first() <= QDateTime::currentDateTimeUtc().addSecs(2));
        // These are the permissions the test server gives a directory by default. They are
        // reported once, for /Photos and not for its children.
        QCOMPARE(outcome.permissions, QList<RemotePermissions> { RemotePermissions::fromServerString(QStringLiteral("RGDNVCK")) });
        // The fingerprint is requested for the root of the sync alone, and this job was not marked
        // as such.
        QCOMPARE(outcome.fingerprint, QByteArray());
    }

    void emptyDirectory()
    {
        QVERIFY(_server->createDirectory(alice, QStringLiteral("/Empty")));
        // The answer holds just the directory's own entry. That is a success without children,
        // unlike the answer with no entry at all in failures_data(), which is an error.
        const Outcome outcome = list(QStringLiteral("/Empty"));
        QVERIFY(outcome.ok);
        QVERIFY(outcome.entries.isEmpty());
        QCOMPARE(outcome.etags, QList<QByteArray> { _server->find(alice, QStringLiteral("/Empty"))->etag });
    }

    void mountPoints_data()
    {
        QTest::addColumn<QString>("directoryPermissions");
        QTest::addColumn<QString>("childPermissions");
        QTest::addColumn<QString>("reported");
        // Inside a mount point the M of a child says nothing new, so it is reported as m. That
        // leaves M for the place where the mount begins. The G is missing from the expected text
        // because it makes no difference to the parsed permissions.
        QTest::newRow("inside a mount point") << QStringLiteral("RGDNVCKM") << QStringLiteral("RGDNVWM") << QStringLiteral("RDNVWm");
        // The directory has no M, so the child is where the mount begins and keeps its own.
        QTest::newRow("mount point child elsewhere") << QStringLiteral("RGDNVCK") << QStringLiteral("RGDNVWM") << QStringLiteral("RDNVWM");
        // The directory's M is not passed on: a child that came without M is reported without M or
        // m.
        QTest::newRow("plain child inside") << QStringLiteral("RGDNVCKM") << QStringLiteral("RGDNVW") << QStringLiteral("RDNVW");
    }
    void mountPoints()
    {
        QFETCH(QString, directoryPermissions);
        QFETCH(QString, childPermissions);
        QFETCH(QString, reported);
        _server->setPermissions(alice, QStringLiteral("/Photos"), directoryPermissions);
        _server->setPermissions(alice, QStringLiteral("/Photos/a.jpg"), childPermissions);

        const Outcome outcome = list(QStringLiteral("/Photos"));
        QVERIFY(outcome.ok);
        QCOMPARE(outcome.entry(QStringLiteral("a.jpg")).remotePerm, RemotePermissions::fromServerString(reported));
        // The rewriting applies to the children. The directory's own permissions are reported as
        // the server sent them, with the M.
        QCOMPARE(outcome.permissions, QList<RemotePermissions> { RemotePermissions::fromServerString(directoryPermissions) });
    }

    void shareTypes_data()
    {
        QTest::addColumn<bool>("withPermissions");
        QTest::addColumn<QList<int>>("types");
        QTest::addColumn<bool>("shared");
        QTest::newRow("shared") << true << QList<int> { 0, 3 } << true;
        QTest::newRow("not shared") << true << QList<int> {} << false;
        // The shared mark is stored within the permissions. Without any, the share type is
        // dropped, so that the permissions stay null and still mean "not reported".
        QTest::newRow("no permissions") << false << QList<int> { 0 } << false;
    }
    void shareTypes()
    {
        QFETCH(bool, withPermissions);
        QFETCH(QList<int>, types);
        QFETCH(bool, shared);
        const QString file = QStringLiteral("/Photos/a.jpg");
        _server->setShareTypes(alice, file, types);
        if (!withPermissions) {
            setProperty(file, fhNs, "permissions", ListingQuirks::PropertyMode::Omit);
            // An announced message that does not come fails the test, so this line also checks
            // that the warning is printed.
            QTest::ignoreMessage(QtWarningMsg, "Server returned a share type, but no permissions?");
        }

        const RemoteInfo a = list(QStringLiteral("/Photos")).entry(QStringLiteral("a.jpg"));
        // entry() returns a default RemoteInfo for a name it does not find, whose permissions
        // could pass for missing ones. This check shows that a.jpg was really listed.
        QVERIFY(a.isValid());
        QCOMPARE(a.remotePerm.isNull(), !withPermissions);
        QCOMPARE(a.remotePerm.hasPermission(RemotePermissions::IsShared), shared);
    }

    void rootFingerprint_data()
    {
        QTest::addColumn<bool>("root");
        QTest::addColumn<QString>("serverFingerprint");
        QTest::addColumn<int>("quirk"); // -1: none
        QTest::addColumn<QByteArray>("fingerprint");
        QTest::newRow("set") << true << QStringLiteral("fp1") << -1 << QByteArray("fp1");
        // A server that knows the property but has no value gives "[empty]". That keeps it apart
        // from a server without the property, whose fingerprint stays an empty string.
        QTest::newRow("supported, none set") << true << QString() << -1 << QByteArray("[empty]");
        QTest::newRow("not supported") << true << QStringLiteral("fp1") << int(ListingQuirks::PropertyMode::NotFound) << QByteArray();
        // The server has a fingerprint, but the job was not told that this is the root, so it does
        // not ask for it.
        QTest::newRow("not the root") << false << QStringLiteral("fp1") << -1 << QByteArray();
    }
    void rootFingerprint()
    {
        QFETCH(bool, root);
        QFETCH(QString, serverFingerprint);
        QFETCH(int, quirk);
        QFETCH(QByteArray, fingerprint);
        _server->setDataFingerprint(alice, serverFingerprint);
        // With -1 the property is left as the server would send it; 0 and above are values of
        // PropertyMode.
        if (quirk >= 0)
            setProperty(QStringLiteral("/"), fhNs, "data-fingerprint", ListingQuirks::PropertyMode(quirk));

        const Outcome outcome = list(QStringLiteral("/"), [root](DiscoverySingleDirectoryJob *job) {
            if (root)
                job->setIsRootPath();
        });
        QVERIFY(outcome.ok);
        QCOMPARE(outcome.fingerprint, fingerprint);
        // The fingerprint belongs to the directory's own entry and must not disturb the list of
        // its children.
        QCOMPARE(outcome.names(), QStringList({ QStringLiteral("Photos") }));
    }

    void sizes_data()
    {
        QTest::addColumn<QString>("path");
        QTest::addColumn<QString>("ns");
        QTest::addColumn<QByteArray>("property"); // empty: no property quirk
        // Has a meaning just in rows with a property. The 0 in the rows with a folder size is a
        // filler that is not read.
        QTest::addColumn<int>("mode");
        QTest::addColumn<QByteArray>("raw");
        QTest::addColumn<qint64>("folderSize"); // -1: the real one
        QTest::addColumn<qint64>("size");
        QTest::addColumn<qint64>("sizeOfFolder");
        const QString file = QStringLiteral("/Photos/a.jpg");
        const QString dir = QStringLiteral("/Photos/sub");
        const QByteArray length("getcontentlength");
        const int raw = int(ListingQuirks::PropertyMode::Raw);
        const int omit = int(ListingQuirks::PropertyMode::Omit);
        const int refuse = int(ListingQuirks::PropertyMode::NotFound);
        // A length that is present but unusable, whether negative or not a number, becomes 0 and
        // not -1.
        QTest::newRow("negative length") << file << davNs << length << raw << QByteArray("-5") << qint64(-1) << qint64(0) << qint64(0);
        QTest::newRow("length not a number") << file << davNs << length << raw << QByteArray("abc") << qint64(-1) << qint64(0) << qint64(0);
        // 5368709120 is 5 times 2^30 and needs more than 32 bits. Cut to 32 bits it would read as
        // 1073741824.
        QTest::newRow("length beyond 4 GiB") << file << davNs << length << raw << QByteArray("5368709120") << qint64(-1) << qint64(5368709120) << qint64(0);
        // A missing length leaves -1, for "unknown". A caller can thus tell it from an empty file,
        // whose size is 0.
        QTest::newRow("length missing") << file << davNs << length << omit << QByteArray() << qint64(-1) << qint64(-1) << qint64(0);
        QTest::newRow("length refused") << file << davNs << length << refuse << QByteArray() << qint64(-1) << qint64(-1) << qint64(0);
        // 2147483648 is 2^31, one more than a signed 32-bit number can hold; read as such a number
        // it would be lost or turn negative.
        QTest::newRow("folder of 2 GiB") << dir << fhNs << QByteArray() << 0 << QByteArray() << qint64(2147483648) << qint64(0) << qint64(2147483648);
        QTest::newRow("folder of 5 GiB") << dir << fhNs << QByteArray() << 0 << QByteArray() << qint64(5368709120) << qint64(0) << qint64(5368709120);
        // The text has to be a number as a whole: "12a" gives 0 and not 12.
        QTest::newRow("folder size not a number") << dir << fhNs << QByteArray("size") << raw << QByteArray("12a") << qint64(-1) << qint64(0) << qint64(0);
        QTest::newRow("folder size missing") << dir << fhNs << QByteArray("size") << omit << QByteArray() << qint64(-1) << qint64(0) << qint64(0);
        // A length on a directory is ignored: `size` stays 0 in spite of the 77, and the folder
        // size is still the 10 bytes of deep.txt.
        QTest::newRow("folder with a length") << dir << davNs << length << raw << QByteArray("77") << qint64(-1) << qint64(0) << qint64(10);
    }
    void sizes()
    {
        QFETCH(QString, path);
        QFETCH(QString, ns);
        QFETCH(QByteArray, property);
        QFETCH(int, mode);
        QFETCH(QByteArray, raw);
        QFETCH(qint64, folderSize);
        QFETCH(qint64, size);
        QFETCH(qint64, sizeOfFolder);
        if (!property.isEmpty())
            setProperty(path, ns, property.constData(), ListingQuirks::PropertyMode(mode), raw);
        if (folderSize >= 0)
            quirks().setFolderSize(alice, path, folderSize);

        const Outcome outcome = list(QStringLiteral("/Photos"));
        QVERIFY(outcome.ok);
        // Takes the part after the last slash: "/Photos/a.jpg" is looked up as "a.jpg".
        const RemoteInfo entry = outcome.entry(path.section(QLatin1Char('/'), -1));
        QCOMPARE(entry.isDirectory, path == dir());
        QCOMPARE(entry.size, size);
        QCOMPARE(entry.sizeOfFolder, sizeOfFolder);
        // A wrong size is replaced quietly and does not refuse the entry, unlike a wrong
        // modification time.
        QCOMPARE(entry.errorString, QString());
    }

    void modificationTimes_data()
    {
        QTest::addColumn<int>("mode");
        QTest::addColumn<QByteArray>("raw");
        QTest::addColumn<qint64>("modtime");
        QTest::addColumn<QString>("error");
        const int raw = int(ListingQuirks::PropertyMode::Raw);
        const QString noTime = QStringLiteral("Server reported no modification time");
        QTest::newRow("as stored") << -1 << QByteArray() << qint64(1700000000) << QString();
        // 7289654400 is above 4294967295, the last second that an unsigned 32-bit time can hold,
        // reached in 2106.
        QTest::newRow("after 2106") << raw << QByteArray("Sat, 01 Jan 2201 00:00:00 GMT") << qint64(7289654400) << QString();
        // A date that is sent but cannot be read is an error of the entry. A date that is not sent
        // at all, as in the last row, gives the same time 0 but no error.
        QTest::newRow("not a date") << raw << QByteArray("yesterday") << qint64(0) << noTime;
        QTest::newRow("empty") << raw << QByteArray() << qint64(0) << noTime;
        QTest::newRow("missing") << int(ListingQuirks::PropertyMode::Omit) << QByteArray() << qint64(0) << QString();
    }
    void modificationTimes()
    {
        QFETCH(int, mode);
        QFETCH(QByteArray, raw);
        QFETCH(qint64, modtime);
        QFETCH(QString, error);
        // The mode -1 stands for no quirk: the time stored by init() is sent unchanged.
        if (mode >= 0)
            setProperty(QStringLiteral("/Photos/a.jpg"), davNs, "getlastmodified", ListingQuirks::PropertyMode(mode), raw);

        const Outcome outcome = list(QStringLiteral("/Photos"));
        QVERIFY(outcome.ok);
        const RemoteInfo a = outcome.entry(QStringLiteral("a.jpg"));
        QCOMPARE(a.modtime, modtime);
        QCOMPARE(a.errorString, error);
        QVERIFY(a.isValid()); // still reported, for an error item
        // The error stays with the entry it belongs to; its neighbour in the same listing is not
        // affected.
        QCOMPARE(outcome.entry(QStringLiteral("sub")).errorString, QString());
    }

    void missingProperties_data()
    {
        QTest::addColumn<QString>("ns");
        QTest::addColumn<QByteArray>("property");
        QTest::newRow("etag") << davNs << QByteArray("getetag");
        QTest::newRow("id") << fhNs << QByteArray("id");
        QTest::newRow("permissions") << fhNs << QByteArray("permissions");
        // Without a resource type nothing marks sub as a directory, so it is read as a file.
        QTest::newRow("resourcetype") << davNs << QByteArray("resourcetype");
        QTest::newRow("checksums") << fhNs << QByteArray("checksums");
    }
    void missingProperties()
    {
        QFETCH(QString, ns);
        QFETCH(QByteArray, property);
        // The checksum has to exist first. Otherwise it would be empty in all the rows and the
        // comparison would prove nothing.
        _server->setChecksums(alice, QStringLiteral("/Photos/a.jpg"), "SHA1:0c");
        // A server may leave a property out or list it as not found. Both have to lead to the same
        // result.
        for (const auto mode : { ListingQuirks::PropertyMode::Omit, ListingQuirks::PropertyMode::NotFound }) {
            setProperty(QStringLiteral("/Photos/a.jpg"), ns, property.constData(), mode);
            setProperty(QStringLiteral("/Photos/sub"), ns, property.constData(), mode);
            const Outcome outcome = list(QStringLiteral("/Photos"));
            QVERIFY(outcome.ok);
            const RemoteInfo a = outcome.entry(QStringLiteral("a.jpg"));
            const RemoteInfo sub = outcome.entry(QStringLiteral("sub"));
            // Each of these lines works in both directions: the removed property has to be empty,
            // and the others must still have been read.
            QCOMPARE(a.etag.isEmpty(), property == "getetag");
            QCOMPARE(a.fileId.isEmpty(), property == "id");
            QCOMPARE(a.remotePerm.isNull(), property == "permissions");
            QCOMPARE(a.checksumHeader.isEmpty(), property == "checksums");
            QCOMPARE(sub.isDirectory, property != "resourcetype");
            // Missing data is for the caller to judge; the entry itself stays.
            QCOMPARE(outcome.errors(), QStringList());
        }
    }

    // Entries and the directory itself read an ETag as a download's answer
    // does, so the two compare equal for one version of a file.
    void etagForms_data()
    {
        QTest::addColumn<QByteArray>("raw");
        // All the rows stand for the same version and must be reduced to the bare 5e1f.
        QTest::newRow("quoted") << QByteArray("\"5e1f\"");
        QTest::newRow("weak") << QByteArray("W/\"5e1f\"");
        // Some web servers add -gzip to an ETag when they compress the answer, inside or after the
        // quotes. It says nothing about the file's content and has to go.
        QTest::newRow("gzip in the quotes") << QByteArray("\"5e1f-gzip\"");
        QTest::newRow("gzip after the quotes") << QByteArray("\"5e1f\"-gzip");
        QTest::newRow("weak gzip") << QByteArray("W/\"5e1f-gzip\"");
        QTest::newRow("bare") << QByteArray("5e1f");
    }
    void etagForms()
    {
        QFETCH(QByteArray, raw);
        // Covers both ways an ETag is delivered: that of /Photos comes through the etag signal,
        // those of the other two in their entries.
        for (const char *path : { "/Photos", "/Photos/a.jpg", "/Photos/sub" })
            setProperty(QString::fromLatin1(path), davNs, "getetag", ListingQuirks::PropertyMode::Raw, raw);
        const Outcome outcome = list(QStringLiteral("/Photos"));
        QVERIFY(outcome.ok);
        QCOMPARE(outcome.entry(QStringLiteral("a.jpg")).etag, QByteArray("5e1f"));
        QCOMPARE(outcome.entry(QStringLiteral("sub")).etag, QByteArray("5e1f"));
        QCOMPARE(outcome.etags, QList<QByteArray> { "5e1f" });
    }

    void failures_data()
    {
        QTest::addColumn<Fault>("fault");
        QTest::addColumn<int>("code");
        QTest::addColumn<QString>("message");
        const QString notXml = QStringLiteral("Server error: PROPFIND reply is not XML formatted!");
        const QString path = QStringLiteral("Photos$");
        // The correct content type for the row without entries, so that it fails for the empty
        // list and not for its type.
        TestServer::HttpHeaders xmlType;
        xmlType.set("Content-Type", "application/xml; charset=utf-8");
        // A message in the body of the server's error answer is passed on as it is and takes the
        // place of a general text.
        QTest::newRow("server message") << Fault::errorString("PROPFIND", path, 503, QStringLiteral("Storage is offline")) << 503
                                        << QStringLiteral("Storage is offline");
        QTest::newRow("forbidden") << Fault::errorString("PROPFIND", path, 403, QStringLiteral("No access")) << 403 << QStringLiteral("No access");
        // The request itself succeeded, so the code stays 207 although the listing is refused. A
        // caller must not take a code in the 200s for a success.
        QTest::newRow("text/xml") << Fault::wrongContentType("PROPFIND", path, "text/xml; charset=utf-8") << 207 << notXml;
        // Well-formed XML, but not even the directory's own entry is in it. The code 0 shows that
        // the request did not fail by its status.
        QTest::newRow("no entry at all")
            << Fault::respond("PROPFIND", path, 207, "<?xml version=\"1.0\"?><d:multistatus xmlns:d=\"DAV:\"></d:multistatus>", xmlType) << 0 << notXml;
        QTest::newRow("html with status 200") << Fault::respond("PROPFIND", path, 200, "<html></html>") << 200 << notXml;
    }
    void failures()
    {
        QFETCH(Fault, fault);
        QFETCH(int, code);
        QFETCH(QString, message);
        _server->addFault(fault);
        if (code != 0) // a listing without entries did not fail as a request
            QTest::ignoreMessage(QtWarningMsg, QRegularExpression(QStringLiteral("^LSCOL job error")));

        const Outcome outcome = list(QStringLiteral("/Photos"));
        // A failure, too, has to be reported exactly once; without a report the caller would wait
        // for good.
        QCOMPARE(outcome.reports, 1);
        QVERIFY(!outcome.ok);
        QCOMPARE(outcome.error.code, code);
        QCOMPARE(outcome.error.message, message);
        // No ETag may come from a failed listing, or the directory could be taken for one that was
        // read in this state.
        QVERIFY(outcome.etags.isEmpty());
    }

    void transportFailures_data()
    {
        QTest::addColumn<QString>("path");
        QTest::addColumn<bool>("closeConnection");
        QTest::addColumn<int>("code");
        // Without an answer there is no HTTP status, so the code is 0.
        QTest::newRow("connection closed") << QStringLiteral("/Photos") << true << 0;
        QTest::newRow("missing directory") << QStringLiteral("/Missing") << false << 404;
    }
    void transportFailures()
    {
        QFETCH(QString, path);
        QFETCH(bool, closeConnection);
        QFETCH(int, code);
        // Qt may send a request again when its connection closes before an answer. A fault that
        // struck just once could then be hidden by the second try.
        if (closeConnection)
            _server->addFault(always(Fault::closeConnection("PROPFIND", QStringLiteral("Photos$"))));

        const Outcome outcome = list(path);
        QCOMPARE(outcome.reports, 1);
        QVERIFY(!outcome.ok);
        QCOMPARE(outcome.error.code, code);
        QVERIFY(!outcome.error.message.isEmpty());
        // The cause must not be hidden behind the text for unreadable listings, since here no
        // listing arrived at all.
        QVERIFY(outcome.error.message != QStringLiteral("Server error: PROPFIND reply is not XML formatted!"));
    }

    // Names become paths later: those that would not name exactly one child
    // of the directory are reported with an error, never as plain entries.
    void unsafeNames_data()
    {
        QTest::addColumn<QByteArray>("encodedName");
        QTest::addColumn<bool>("withHref");
        QTest::addColumn<QString>("name");
        // Put together from parts, so that the NUL is a real character in the middle of the string
        // and the part after it is kept.
        const QString zero = QStringLiteral("bad") + QChar(0) + QStringLiteral("name");
        QTest::newRow("NUL") << QByteArray("bad%00name") << true << zero;
        // %2F is no separator in the URL but becomes a slash once decoded. The check therefore has
        // to look at the decoded name.
        QTest::newRow("slash") << QByteArray("x%2Fy") << true << QStringLiteral("x/y");
        QTest::newRow("slash and dot-dot") << QByteArray("x%2F..%2F..%2Fy") << true << QStringLiteral("x/../../y");
        QTest::newRow("dot") << QByteArray("%2E") << true << QStringLiteral(".");
        // An empty name repeats the href of the directory itself. The second such entry is
        // reported as "." and must not send the directory's ETag again.
        QTest::newRow("the directory again") << QByteArray() << true << QStringLiteral(".");
        // Without an href there is no name at all; the entry is still reported, with an empty name
        // and the error.
        QTest::newRow("no href") << QByteArray() << false << QString(QLatin1String(""));
    }
    void unsafeNames()
    {
        QFETCH(QByteArray, encodedName);
        QFETCH(bool, withHref);
        QFETCH(QString, name);
        // The extra entry borrows its properties from /Photos/sub. That is why the refused entry
        // is expected to be a directory.
        quirks().addExtraEntry(alice, QStringLiteral("/Photos"), { encodedName, withHref, QStringLiteral("/Photos/sub") });

        const Outcome outcome = list(QStringLiteral("/Photos"));
        QVERIFY(outcome.ok);
        // a.jpg, sub and the extra entry, which comes last. It is kept with its error, so the
        // caller can show it.
        QCOMPARE(outcome.entries.size(), 3);
        QCOMPARE(outcome.errors(), QStringList { name + QStringLiteral(": The server reported an invalid file name") });
        const RemoteInfo refused = outcome.entries.last();
        QVERIFY(refused.isValid());
        QCOMPARE(refused.name, name);
        QVERIFY(refused.isDirectory);
        // The directory itself and its real children are untouched.
        QCOMPARE(outcome.etags, QList<QByteArray> { _server->find(alice, QStringLiteral("/Photos"))->etag });
        QCOMPARE(outcome.entry(QStringLiteral("a.jpg")).errorString, QString());
        QCOMPARE(outcome.entry(QStringLiteral("sub")).errorString, QString());
    }

    // ".." leaves the directory: the listing is refused whole, not taken in part.
    void dotDotNameFailsTheListing()
    {
        // The properties are those of the harmless sub; the decoded name ".." alone makes the
        // difference.
        quirks().addExtraEntry(alice, QStringLiteral("/Photos"), { "%2E%2E", true, QStringLiteral("/Photos/sub") });
        const Outcome outcome = list(QStringLiteral("/Photos"));
        QCOMPARE(outcome.reports, 1);
        QVERIFY(!outcome.ok);
        // The request was answered with 207, and the code stays that way although the job refused
        // the content.
        QCOMPARE(outcome.error.code, 207);
    }

    void duplicateNames_data()
    {
        QTest::addColumn<QByteArray>("encodedName");
        QTest::newRow("same href") << QByteArray("a.jpg");
        // %61 is the letter "a", so the two hrefs differ as text but name the same item once
        // decoded.
        QTest::newRow("same after decoding") << QByteArray("%61.jpg");
        // A directory's href ends in a slash. Without it the name is a.jpg again, so a file and a
        // directory clash as well.
        QTest::newRow("directory href") << QByteArray("a.jpg/");
    }
    void duplicateNames()
    {
        QFETCH(QByteArray, encodedName);
        quirks().addExtraEntry(alice, QStringLiteral("/Photos"), { encodedName, true, QStringLiteral("/Photos/sub") });
        // ignoreMessage() covers one message per call. Two are expected, so the line appears
        // twice.
        QTest::ignoreMessage(QtWarningMsg, QRegularExpression(QStringLiteral("reported \"a.jpg\" more than once")));
        QTest::ignoreMessage(QtWarningMsg, QRegularExpression(QStringLiteral("reported \"a.jpg\" more than once")));

        const Outcome outcome = list(QStringLiteral("/Photos"));
        QVERIFY(outcome.ok);
        QCOMPARE(outcome.names(), QStringList({ QStringLiteral("a.jpg"), QStringLiteral("sub"), QStringLiteral("a.jpg") }));
        const QString duplicate = QStringLiteral("a.jpg: The server reported more than one item with this name");
        // Both entries get the error and not just the later one, as nothing tells which of the two
        // is the real item.
        QCOMPARE(outcome.errors(), QStringList({ duplicate, duplicate }));
        // The real file comes first and the extra entry, with the properties of sub, last. Neither
        // was merged into the other or replaced.
        QVERIFY(!outcome.entries.first().isDirectory);
        QVERIFY(outcome.entries.last().isDirectory);
    }

    void encryptedNames_data()
    {
        QTest::addColumn<QStringList>("plainNames"); // for enc1, enc2
        QTest::addColumn<QStringList>("names");
        QTest::addColumn<QStringList>("errors");
        const QString invalid = QStringLiteral(": The server reported an invalid file name");
        const QString twice = QStringLiteral(": The server reported more than one item with this name");
        QTest::newRow("replaced") << QStringList { QStringLiteral("Report.pdf"), QStringLiteral("Photos") }
                                  << QStringList { QStringLiteral("Report.pdf"), QStringLiteral("Photos"), QStringLiteral("plain.txt") } << QStringList();
        // enc2 has no name in the metadata. It keeps the server's name without an error, and is
        // not marked as encrypted.
        QTest::newRow("only one known") << QStringList { QStringLiteral("Report.pdf") }
                                        << QStringList { QStringLiteral("Report.pdf"), QStringLiteral("enc2"), QStringLiteral("plain.txt") } << QStringList();
        // The names from the metadata are checked like those from the server. Replacing must come
        // before the check, or a name that climbs out of the folder would pass unseen.
        QTest::newRow("climbing out") << QStringList { QStringLiteral("../../x"), QStringLiteral("") }
                                      << QStringList { QStringLiteral("../../x"), QString(), QStringLiteral("plain.txt") }
                                      << QStringList { QStringLiteral("../../x") + invalid, invalid };
        // Here ".." is refused for the one entry. Coming from an href it fails the whole listing,
        // as dotDotNameFailsTheListing() shows.
        QTest::newRow("dot-dot") << QStringList { QStringLiteral(".."), QStringLiteral("ok") }
                                 << QStringList { QStringLiteral(".."), QStringLiteral("ok"), QStringLiteral("plain.txt") } << QStringList { QStringLiteral("..") + invalid };
        // enc1 and plain.txt differ on the server and clash after the replacement, so duplicates
        // have to be looked for among the final names.
        QTest::newRow("clash with a plain entry") << QStringList { QStringLiteral("plain.txt"), QStringLiteral("ok") }
                                                  << QStringList { QStringLiteral("plain.txt"), QStringLiteral("ok"), QStringLiteral("plain.txt") }
                                                  << QStringList { QStringLiteral("plain.txt") + twice, QStringLiteral("plain.txt") + twice };
        QTest::newRow("two to one name") << QStringList { QStringLiteral("same"), QStringLiteral("same") }
                                         << QStringList { QStringLiteral("same"), QStringLiteral("same"), QStringLiteral("plain.txt") }
                                         << QStringList { QStringLiteral("same") + twice, QStringLiteral("same") + twice };
    }
    void encryptedNames()
    {
        QFETCH(QStringList, plainNames);
        QFETCH(QStringList, names);
        QFETCH(QStringList, errors);
        _account->setCapabilities(encryptionCapabilities());
        QVERIFY(_server->createFile(alice, QStringLiteral("/A/B/enc1"), "x"));
        QVERIFY(_server->createDirectory(alice, QStringLiteral("/A/B/enc2")));
        QVERIFY(_server->createFile(alice, QStringLiteral("/A/B/plain.txt"), "y"));
        QVERIFY(_server->setEncrypted(alice, QStringLiteral("/A/B"), true));
        // The metadata is asked for and answered under the folder's plain file number, written as
        // text.
        const QByteArray folderId = QByteArray::number(_server->find(alice, QStringLiteral("/A/B"))->fileId);

        FakeFolderMetadataSource source;
        const QStringList encrypted { QStringLiteral("enc1"), QStringLiteral("enc2") };
        // Pairs the names by position: the first belongs to enc1, the second to enc2. A shorter
        // list leaves enc2 unknown.
        for (int i = 0; i < plainNames.size(); ++i)
            source._plainNames[folderId].insert(encrypted[i], plainNames[i]);

        const Outcome outcome = list(QStringLiteral("/A/B"), [&source](DiscoverySingleDirectoryJob *job) { job->setFolderMetadataSource(&source); });
        QVERIFY(outcome.ok);
        // One question per folder, not one per encrypted entry.
        QCOMPARE(source._asked, QList<QByteArray> { folderId });
        QCOMPARE(outcome.names(), names);
        QCOMPARE(outcome.errors(), errors);
        for (int i = 0; i < 2; ++i) {
            const RemoteInfo &e = outcome.entries[i];
            // An entry counts as known when the metadata has a name for it, even one that is
            // refused, such as "../../x".
            const bool known = i < plainNames.size();
            QCOMPARE(e.isE2eEncrypted, known);
            // The name on the server is kept as a path from the root without a leading slash, here
            // "A/B/enc1". It is needed to reach the item once `name` holds the plain one.
            QCOMPARE(e.e2eMangledName, known ? QStringLiteral("A/B/") + encrypted[i] : QString());
        }
        QVERIFY(!outcome.entries[2].isE2eEncrypted);
        QCOMPARE(outcome.entries[2].e2eMangledName, QString());
    }

    void encryptedNamesUnavailable_data()
    {
        QTest::addColumn<int>("failWith"); // -1: no source at all
        QTest::addColumn<bool>("withEntries");
        QTest::addColumn<int>("errorCode"); // 0: the entries are reported
        QTest::newRow("no metadata, entries") << 404 << true << 404;
        // The metadata request succeeded with 200 but its content could not be used. The listing
        // then fails with 500, since 200 would look like a success.
        QTest::newRow("metadata unreadable, entries") << 200 << true << 500;
        // In an empty folder there is no name to replace, so the failed request does no harm and
        // the listing succeeds.
        QTest::newRow("metadata request failed, no entries") << 500 << false << 0;
        // Without a source the listing goes through: the entries keep the server's names and are
        // not marked as encrypted.
        QTest::newRow("no source") << -1 << true << 0;
    }
    // Entries whose real names cannot be had are not reported under their
    // random names: the folder is skipped, so nothing in it looks gone.
    void encryptedNamesUnavailable()
    {
        QFETCH(int, failWith);
        QFETCH(bool, withEntries);
        QFETCH(int, errorCode);
        _account->setCapabilities(encryptionCapabilities());
        QVERIFY(_server->createDirectory(alice, QStringLiteral("/A")));
        if (withEntries)
            QVERIFY(_server->createFile(alice, QStringLiteral("/A/enc1"), "x"));
        QVERIFY(_server->setEncrypted(alice, QStringLiteral("/A"), true));
        FakeFolderMetadataSource source;
        source._failWith = failWith;
        // The expected warning also tells how far the job came. The one about a failed metadata
        // job is expected for the empty folder too, so the source is asked before the entries
        // matter.
        QTest::ignoreMessage(QtWarningMsg, QRegularExpression(failWith < 0 ? QStringLiteral("^No folder metadata source") : QStringLiteral("^E2EE Metadata job error")));

        const Outcome outcome = list(QStringLiteral("/A"), [&](DiscoverySingleDirectoryJob *job) {
            // With -1 the source exists but is not handed to the job.
            if (failWith >= 0)
                job->setFolderMetadataSource(&source);
        });
        QCOMPARE(outcome.ok, errorCode == 0);
        if (errorCode) {
            QCOMPARE(outcome.error.code, errorCode);
            return;
        }
        QCOMPARE(outcome.names(), withEntries ? QStringList { QStringLiteral("enc1") } : QStringList());
        if (withEntries)
            QVERIFY(!outcome.entries.first().isE2eEncrypted);
        QCOMPARE(outcome.errors(), QStringList());
    }

    void plainDirectoryAsksNoMetadata()
    {
        // Encryption is switched on and a source is set, so the unencrypted folder alone is the
        // reason why nothing is asked.
        _account->setCapabilities(encryptionCapabilities());
        FakeFolderMetadataSource source;
        const Outcome outcome = list(QStringLiteral("/Photos"), [&source](DiscoverySingleDirectoryJob *job) { job->setFolderMetadataSource(&source); });
        QVERIFY(outcome.ok);
        QVERIFY(source._asked.isEmpty());
        // Shows that the job did ask whether the folder is encrypted and acted on the answer.
        QVERIFY(_server->requests("PROPFIND").first().body.contains("is-encrypted"));
    }

    // One report per listing, whatever arrives late; a job deleted early reports nothing.
    void abortedListingReportsOnce()
    {
        // The answer is held back for a minute, far longer than the waits below, so the job can
        // end through abort() alone.
        _server->addFault(Fault::delay("PROPFIND", QStringLiteral("Photos$"), 60000));
        QSignalSpy arrived(_server.get(), &TestServer::Server::requestHandled);
        Outcome outcome;
        auto job = newJob(QStringLiteral("/Photos"), outcome);
        QSignalSpy destroyed(job, &QObject::destroyed);
        QTest::ignoreMessage(QtWarningMsg, QRegularExpression(QStringLiteral("^LSCOL job error")));
        job->start();
        // Waits until the request has reached the server. An abort before that would not test a
        // request under way.
        QVERIFY(arrived.wait(5000));
        job->abort();
        // Once the job is destroyed nothing more can be reported, so the count below is final.
        QVERIFY(destroyed.wait(5000));
        QCOMPARE(outcome.reports, 1);
        QVERIFY(!outcome.ok);
        // The request ended without a status, so the code is 0, the same as for a closed
        // connection.
        QCOMPARE(outcome.error.code, 0);
        QVERIFY(outcome.etags.isEmpty());
    }

    void metadataAnswersAfterTheReportAreDropped()
    {
        _account->setCapabilities(encryptionCapabilities());
        QVERIFY(_server->createFile(alice, QStringLiteral("/A/enc1"), "x"));
        QVERIFY(_server->setEncrypted(alice, QStringLiteral("/A"), true));
        const QByteArray folderId = QByteArray::number(_server->find(alice, QStringLiteral("/A"))->fileId);
        FakeFolderMetadataSource source;
        // The source notes the question but does not answer until answer() is called, which lets
        // the test choose the moment.
        source._holdAnswers = true;
        source._plainNames[folderId].insert(QStringLiteral("enc1"), QStringLiteral("plain"));

        Outcome outcome;
        auto job = newJob(QStringLiteral("/A"), outcome);
        job->setFolderMetadataSource(&source);
        QSignalSpy destroyed(job, &QObject::destroyed);
        job->start();
        // Once the source has been asked, the listing is read and the job waits for the names.
        QTRY_COMPARE(source._asked.size(), 1);
        emit source.plainNamesFetched("999", {}); // another folder's answer changes nothing
        QCOMPARE(outcome.reports, 0);
        source.answer(folderId);
        // Checked without running the event loop: the report is sent from within answer().
        QCOMPARE(outcome.reports, 1);
        emit source.fetchFailed(folderId, 500); // late: the job has disconnected
        source.answer(folderId);
        // wait() needs a signal that comes after this point. The job was therefore still alive
        // during the two late answers and ignored them.
        QVERIFY(destroyed.wait(5000));
        QCOMPARE(outcome.reports, 1);
        // The name from the first answer stands; the failure that came later did not replace it.
        QCOMPARE(outcome.names(), QStringList { QStringLiteral("plain") });
    }

    void deletedJobReportsNothing_data()
    {
        QTest::addColumn<bool>("whileWaitingForMetadata");
        QTest::newRow("while listing") << false;
        QTest::newRow("while waiting for metadata") << true;
    }
    void deletedJobReportsNothing()
    {
        QFETCH(bool, whileWaitingForMetadata);
        _account->setCapabilities(encryptionCapabilities());
        QVERIFY(_server->setEncrypted(alice, QStringLiteral("/Photos"), true));
        const QByteArray folderId = QByteArray::number(_server->find(alice, QStringLiteral("/Photos"))->fileId);
        // While listing, the delayed answer keeps the job waiting for the server. In the other
        // case the listing must come through, so that the job gets as far as the metadata.
        if (!whileWaitingForMetadata)
            _server->addFault(Fault::delay("PROPFIND", QStringLiteral("Photos$"), 60000));
        FakeFolderMetadataSource source;
        source._holdAnswers = true;
        QSignalSpy handled(_server.get(), &TestServer::Server::requestHandled);

        // Owns the job until it is deleted below, so a check that leaves the test early does not
        // leave the job behind.
        QObject parent;
        Outcome outcome;
        auto job = newJob(QStringLiteral("/Photos"), outcome);
        job->setParent(&parent);
        job->setFolderMetadataSource(&source);
        job->start();
        if (whileWaitingForMetadata)
            QTRY_COMPARE(source._asked.size(), 1);
        else
            QVERIFY(handled.wait(5000));
        // Deleted at once, without abort(), the way a job goes when its owner is destroyed.
        delete job;

        // The answer the job waited for finds no one.
        if (whileWaitingForMetadata)
            source.answer(folderId);
        QCOMPARE(outcome.reports, 0);
        // The directory's ETag is sent as soon as the listing is read, before the names are known.
        // So there is one while waiting for the metadata and none while the listing is still under
        // way.
        QVERIFY(outcome.etags.size() == (whileWaitingForMetadata ? 1 : 0));
    }
};

// Provides a QCoreApplication, and with it the event loop that network requests need, but no GUI.
QTEST_GUILESS_MAIN(TestDiscoverySingleDirectoryJob)
#include "testdiscoverysingledirectoryjob.moc"
