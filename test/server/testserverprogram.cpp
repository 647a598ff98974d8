// The test server as a program of its own, started as a newcomer starts it:
// a data folder and users on the command line, each user a recipient the
// others find in the sharee search and can share with.

#include "server/testclient.h"

#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QTcpServer>
#include <QTemporaryDir>
#include <QUrlQuery>
#include <QtTest>

#include <memory>

namespace {

// One run of the program; ends it when it goes.
class ProgramRun
{
public:
    // stop() returns at once for a program that no longer runs, so a test may stop it itself
    // first. The result is dropped here, so a test that cares how the program ended must call
    // stop() itself.
    ~ProgramRun() { stop(); }

    // True means the program has printed its address and url can be used. After false the process
    // may still be running; the destructor then ends it.
    bool start(const QStringList &arguments)
    {
        _process.start(QStringLiteral(QUAYSTONE_TESTSERVER_PROGRAM), arguments);
        if (!_process.waitForStarted(20000))
            return false;
        // Waits in steps of a second, so the end of the program is noticed soon and not after the
        // full 20 seconds. Output may arrive in pieces, which is why the loop asks for a whole
        // line and not just for some bytes.
        QElapsedTimer waited;
        waited.start();
        while (!_process.canReadLine() && _process.state() == QProcess::Running && waited.elapsed() < 20000)
            _process.waitForReadyRead(1000);
        // If the program ended without a word, readLine() gives an empty line, which fails the
        // prefix check below and prints what came on standard error.
        const QString line = QString::fromUtf8(_process.readLine()).trimmed();
        const QString prefix = QStringLiteral("Quaystone test server listening on ");
        if (!line.startsWith(prefix)) {
            qWarning() << "the test server did not start:" << line << _process.readAllStandardError();
            return false;
        }
        // Whatever follows the prefix is the address. The port is thus learned from the program
        // itself, and a caller can leave out --port.
        url = QUrl(line.mid(prefix.size()));
        return true;
    }

    // Asks the program to end and waits up to 20 seconds. A program that is already down counts as
    // stopped. On Unix terminate() sends SIGTERM, and QProcess reports a process killed by a
    // signal as crashed, so true needs a program that handles the request and exits by itself. The
    // exit code is not looked at.
    bool stop()
    {
        if (_process.state() == QProcess::NotRunning)
            return true;
        _process.terminate();
        return _process.waitForFinished(20000) && _process.exitStatus() == QProcess::NormalExit;
    }

    // An absolute path replaces the path of url and keeps its scheme, host and port. The path is
    // parsed as a URL, so a "?" or "#" in it would start a query or a fragment.
    QUrl at(const QString &path) const { return url.resolved(QUrl(path)); }

    // Empty until start() has succeeded; at() gives no usable address before that.
    QUrl url;

private:
    QProcess _process;
};

// Takes the "ocs" object out of the reply. A body that is not JSON gives an empty object, so a
// failed call shows up as missing values in the caller's comparisons.
QJsonObject ocsData(const TestReply &reply)
{
    return QJsonDocument::fromJson(reply.body).object().value(QStringLiteral("ocs")).toObject();
}

// A port nothing listens on now, for a server started with --port as the README starts it.
quint16 freePort()
{
    // listen() without a port number lets the system choose one. The probe closes when the
    // function returns, which frees the port for the server; 0 means that listening failed.
    QTcpServer probe;
    return probe.listen(QHostAddress::LocalHost) ? probe.serverPort() : 0;
}

} // namespace

// The search rows change nothing and share one server for the whole run. The tests that make
// shares start a server of their own on a fresh folder, so that counts such as "one share
// received" hold whatever ran before.
class TestServerProgram : public QObject
{
    Q_OBJECT

    QTemporaryDir _data;
    // Declared after _data and so destroyed before it: the program has ended by the time its
    // folder is removed.
    ProgramRun _server;

    // The README's command, with a free port and a throw-away data folder.
    static QStringList readmeArguments(quint16 port, const QString &root)
    {
        // Both users have the password "secret". The same port and root passed again describe the
        // same server, which the restart test relies on.
        return { QStringLiteral("--port"), QString::number(port), QStringLiteral("--root"), root, QStringLiteral("--user"),
            QStringLiteral("alice:secret"), QStringLiteral("--user"), QStringLiteral("bob:secret") };
    }

    // Sends one OCS request as the given user and returns the raw reply; ocsData() unwraps it.
    // Each call has its own client, so the credentials of one user do not carry over to the next
    // call.
    static TestReply ocs(const ProgramRun &server, const QString &user, const QString &secret, const QByteArray &verb, const QString &endpoint,
        const QUrlQuery &query = QUrlQuery(), const QByteArray &form = QByteArray())
    {
        TestClient client;
        client.setBasic(user, secret);
        QUrl url = server.at(QStringLiteral("/ocs/v2.php/") + endpoint);
        // The caller's query is copied and the format added to it, as ocsData() can read nothing
        // but JSON.
        QUrlQuery withFormat = query;
        withFormat.addQueryItem(QStringLiteral("format"), QStringLiteral("json"));
        url.setQuery(withFormat);
        std::map<QByteArray, QByteArray> headers { { "OCS-APIREQUEST", "true" } };
        if (!form.isEmpty())
            headers.insert({ "Content-Type", "application/x-www-form-urlencoded" });
        return client.send(verb, url, form, headers);
    }

    // The user name goes into the credentials and into the path, so a request addresses the tree
    // of the user who signs in. The path has to begin with a slash, as it is appended directly to
    // the name.
    static TestReply dav(const ProgramRun &server, const QString &user, const QString &secret, const QByteArray &verb, const QString &path,
        const QByteArray &body = QByteArray(), const std::map<QByteArray, QByteArray> &headers = {})
    {
        TestClient client;
        client.setBasic(user, secret);
        return client.send(verb, server.at(QStringLiteral("/remote.php/dav/files/") + user + path), body, headers);
    }

private slots:
    // Starts without --port and takes the address from the program's first line. When this fails,
    // Qt Test skips the test functions. Carol is here for the search that has to find two users.
    void initTestCase()
    {
        QVERIFY(_data.isValid());
        QVERIFY(_server.start({ QStringLiteral("--root"), _data.path(), QStringLiteral("--user"), QStringLiteral("alice:secret"), QStringLiteral("--user"),
            QStringLiteral("bob:secret"), QStringLiteral("--user"), QStringLiteral("carol:secret") }));
    }

    // Stopped here and not left to the destructor, so that a server that hangs or crashes on its
    // way out fails the run.
    void cleanupTestCase()
    {
        QVERIFY(_server.stop());
    }

    // All rows search as alice. "o" is in bob and carol but not in alice, and her own name finds
    // nobody. The expected names must be in sorted order, as the test sorts what it receives.
    void othersAreFound_data()
    {
        QTest::addColumn<QString>("search");
        QTest::addColumn<QStringList>("found");
        QTest::newRow("another user") << QStringLiteral("bob") << QStringList { QStringLiteral("bob") };
        QTest::newRow("part of a name") << QStringLiteral("o") << QStringList { QStringLiteral("bob"), QStringLiteral("carol") };
        QTest::newRow("oneself") << QStringLiteral("alice") << QStringList();
    }

    void othersAreFound()
    {
        QFETCH(QString, search);
        QFETCH(QStringList, found);
        const TestReply reply = ocs(_server, QStringLiteral("alice"), QStringLiteral("secret"), "GET", QStringLiteral("apps/files_sharing/api/v1/sharees"),
            QUrlQuery { { QStringLiteral("search"), search }, { QStringLiteral("itemType"), QStringLiteral("file") }, { QStringLiteral("perPage"), QStringLiteral("10") } });
        QCOMPARE(reply.status, 200);

        const QJsonObject data = ocsData(reply).value(QStringLiteral("data")).toObject();
        QStringList users;
        // Matches come in two lists, "users" and the "users" inside "exact". Both are collected,
        // so a user named in both would appear twice and fail the comparison.
        for (const QJsonObject &group : { data, data.value(QStringLiteral("exact")).toObject() }) {
            for (const QJsonValue &user : group.value(QStringLiteral("users")).toArray())
                users.append(user.toObject().value(QStringLiteral("value")).toObject().value(QStringLiteral("shareWith")).toString());
        }
        users.sort();
        QCOMPARE(users, found);
    }

    // Started as the README says, the server offers sharing: alice may share
    // what she owns, and bob finds what she shares with him among his files,
    // as far as the share lets him.
    void bobFindsWhatAliceShares_data()
    {
        // The numbers are sums of bits: 19 is 17 plus 2, and that 2 is what lets bob write to the
        // file. 31 has all five low bits set, while 1 leaves bob with reading alone.
        QTest::addColumn<bool>("folder");
        QTest::addColumn<int>("permissions");
        QTest::addColumn<bool>("bobMayWrite");
        QTest::newRow("file, read only") << false << 17 << false;
        QTest::newRow("file, editable") << false << 19 << true;
        QTest::newRow("folder, read only") << true << 1 << false;
        QTest::newRow("folder, all") << true << 31 << true;
    }

    // Follows one share from its creation by alice to bob's list of shares, his folder listing,
    // his reading and writing, and back to what alice then finds. Each row has its own server and
    // folder, so the paths can be the same in all of them.
    void bobFindsWhatAliceShares()
    {
        QFETCH(bool, folder);
        QFETCH(int, permissions);
        QFETCH(bool, bobMayWrite);
        QTemporaryDir root;
        QVERIFY(root.isValid());
        ProgramRun server;
        QVERIFY(server.start(readmeArguments(freePort(), root.path())));
        const QString alice = QStringLiteral("alice");
        const QString bob = QStringLiteral("bob");
        const QString secret = QStringLiteral("secret");

        const QJsonObject capabilities = ocsData(ocs(server, alice, secret, "GET", QStringLiteral("cloud/capabilities")))
                                             .value(QStringLiteral("data")).toObject().value(QStringLiteral("capabilities")).toObject();
        const QJsonObject sharing = capabilities.value(QStringLiteral("files_sharing")).toObject();
        // A missing "api_enabled" counts as on; an explicit false fails.
        QVERIFY2(sharing.value(QStringLiteral("api_enabled")).toBool(true), "sharing is off");
        // 16 is the bit for sharing on. Without it in the defaults the test stops here, with a
        // clearer message than a refused share would give.
        QVERIFY2(sharing.value(QStringLiteral("default_permissions")).toInt() & 16, "nothing may be shared");

        // The folder has to come first: a WebDAV PUT does not create missing parents.
        QCOMPARE(dav(server, alice, secret, "MKCOL", QStringLiteral("/Docs")).status, 201);
        QCOMPARE(dav(server, alice, secret, "PUT", QStringLiteral("/Docs/report.txt"), "from alice").status, 201);
        // The path differs by side. A shared file lands in bob's root under its bare name, so
        // alice's /Docs/report.txt is his /report.txt; a shared folder keeps its content below it,
        // so there the path is the same for both.
        const QString shared = folder ? QStringLiteral("/Docs") : QStringLiteral("/Docs/report.txt");
        const QString seen = folder ? QStringLiteral("/Docs") : QStringLiteral("/report.txt");
        const QString fileSeen = folder ? QStringLiteral("/Docs/report.txt") : QStringLiteral("/report.txt");

        QUrlQuery form { { QStringLiteral("path"), shared }, { QStringLiteral("shareType"), QStringLiteral("0") }, { QStringLiteral("shareWith"), bob },
            { QStringLiteral("permissions"), QString::number(permissions) } };
        const TestReply created = ocs(server, alice, secret, "POST", QStringLiteral("apps/files_sharing/api/v1/shares"), {}, form.query(QUrl::FullyEncoded).toUtf8());
        QCOMPARE(created.status, 200);

        const TestReply received = ocs(server, bob, secret, "GET", QStringLiteral("apps/files_sharing/api/v1/shares"), QUrlQuery { { QStringLiteral("shared_with_me"), QStringLiteral("true") } });
        QCOMPARE(received.status, 200);
        const QJsonArray items = ocsData(received).value(QStringLiteral("data")).toArray();
        QCOMPARE(items.size(), 1);
        QCOMPARE(items.first().toObject().value(QStringLiteral("file_target")).toString(), seen);
        QCOMPARE(items.first().toObject().value(QStringLiteral("uid_owner")).toString(), alice);
        QCOMPARE(items.first().toObject().value(QStringLiteral("permissions")).toInt(), permissions);

        // Depth 1 lists the root and its direct children, which is where the shared item has to
        // appear.
        const TestReply listing = dav(server, bob, secret, "PROPFIND", QStringLiteral("/"), QByteArray(), { { "Depth", "1" } });
        QCOMPARE(listing.status, 207);
        const auto entries = parseMultistatus(listing.body);
        // Folders are listed with a slash at the end: ".../files/bob/Docs/", but
        // ".../files/bob/report.txt".
        const QString href = QStringLiteral("/remote.php/dav/files/bob") + seen + (folder ? QStringLiteral("/") : QString());
        QVERIFY2(entries.count(href), listing.body.constData());
        const QString letters = entries.at(href).at(QStringLiteral("permissions"));
        QVERIFY2(letters.contains(QLatin1Char('S')), qPrintable(letters));
        // Writing shows as a different letter by kind: C on a folder that takes new files, W on a
        // file that can be overwritten. With 1 on the folder C must be absent, with 31 present.
        QCOMPARE(letters.contains(QLatin1Char(folder ? 'C' : 'W')), bobMayWrite);

        const TestReply read = dav(server, bob, secret, "GET", fileSeen);
        QCOMPARE(read.status, 200);
        QCOMPARE(read.body, QByteArray("from alice"));

        // Writing: over the shared file, or a new file in the shared folder.
        const QString written = folder ? QStringLiteral("/Docs/from-bob.txt") : QStringLiteral("/report.txt");
        // Creating and overwriting answer with different success codes, so the whole 2xx range
        // passes. A refusal, in contrast, must be exactly 403.
        const int status = dav(server, bob, secret, "PUT", written, "from bob").status;
        QCOMPARE(status >= 200 && status < 300, bobMayWrite);
        if (!bobMayWrite)
            QCOMPARE(status, 403);
        const QString atAlice = folder ? QStringLiteral("/Docs/from-bob.txt") : QStringLiteral("/Docs/report.txt");
        const TestReply aliceReads = dav(server, alice, secret, "GET", atAlice);
        // Three outcomes: an allowed write shows bob's text, a refused one over the file leaves
        // alice's, and a refused new file in the folder does not exist at all.
        if (bobMayWrite || !folder)
            QCOMPARE(aliceReads.body, bobMayWrite ? QByteArray("from bob") : QByteArray("from alice"));
        else
            QCOMPARE(aliceReads.status, 404);

        // What bob only sees through the share is not his to delete.
        QCOMPARE(dav(server, bob, secret, "DELETE", seen).status, 403);
        // Checks the status alone, as the content may by now be bob's. The refused DELETE must not
        // have removed the item.
        QCOMPARE(dav(server, alice, secret, "GET", QStringLiteral("/Docs/report.txt")).status, 200);
    }

    // Stopped and started again the same way, the server still knows the app
    // passwords it issued (and not those given back) and the shares made, the
    // passwords of both kept by their hashes only; the files it holds keep
    // their ETags, so a client fetches nothing again.
    void aRestartKeepsWhatWasIssuedAndShared()
    {
        QTemporaryDir root;
        QVERIFY(root.isValid());
        const quint16 port = freePort();
        // Held by pointer so that the program can be replaced halfway. The lambdas below capture
        // the pointer by reference and therefore talk to whichever server runs at the time.
        auto server = std::make_unique<ProgramRun>();
        QVERIFY(server->start(readmeArguments(port, root.path())));
        const QString alice = QStringLiteral("alice");
        const QString bob = QStringLiteral("bob");

        // Signs in with the main password and returns the new app password, or an empty string
        // when the call fails, which is checked after both calls.
        auto issue = [&server, &alice] {
            const TestReply reply = ocs(*server, alice, QStringLiteral("secret"), "GET", QStringLiteral("core/getapppassword"));
            return ocsData(reply).value(QStringLiteral("data")).toObject().value(QStringLiteral("apppassword")).toString();
        };
        const QString kept = issue();
        const QString givenBack = issue();
        QVERIFY(!kept.isEmpty() && !givenBack.isEmpty());
        auto signsIn = [&server](const QString &user, const QString &secret) {
            return dav(*server, user, secret, "PROPFIND", QStringLiteral("/"), QByteArray(), { { "Depth", "0" } }).status == 207;
        };
        QVERIFY(signsIn(alice, kept));
        // The password given back signs its own DELETE, so the server knows from the credentials
        // which one to drop; "kept" must go on working.
        QCOMPARE(ocs(*server, alice, givenBack, "DELETE", QStringLiteral("core/apppassword")).status, 200);

        QCOMPARE(dav(*server, alice, kept, "PUT", QStringLiteral("/report.txt"), "from alice").status, 201);
        const QUrlQuery form { { QStringLiteral("path"), QStringLiteral("/report.txt") }, { QStringLiteral("shareType"), QStringLiteral("0") },
            { QStringLiteral("shareWith"), bob }, { QStringLiteral("permissions"), QStringLiteral("17") } };
        QCOMPARE(ocs(*server, alice, kept, "POST", QStringLiteral("apps/files_sharing/api/v1/shares"), {}, form.query(QUrl::FullyEncoded).toUtf8()).status, 200);
        // An unmistakable text, as the stored shares are searched for it at the end.
        const QByteArray linkPassword = "link-secret-4711";
        QCOMPARE(ocs(*server, alice, kept, "POST", QStringLiteral("apps/files_sharing/api/v1/shares"), {},
                     "path=%2Freport.txt&shareType=3&password=" + linkPassword).status, 200);

        // alice's files, and bob's root with what she shares with him.
        auto etags = [&server, &alice, &kept, &bob] {
            // Keyed by href, which holds the user name, so the two roots do not overwrite each
            // other.
            std::map<QString, QString> byHref;
            for (const auto &[user, secret] : { std::make_pair(alice, kept), std::make_pair(bob, QStringLiteral("secret")) }) {
                for (auto &entry : parseMultistatus(dav(*server, user, secret, "PROPFIND", QStringLiteral("/"), QByteArray(), { { "Depth", "1" } }).body))
                    byHref[entry.first] = entry.second[QStringLiteral("getetag")];
            }
            return byHref;
        };
        const auto etagsBefore = etags();
        // Two roots and the report as each user sees it. Without this count, two failed and empty
        // listings would compare as equal later.
        QCOMPARE(etagsBefore.size(), size_t(4));

        // The first program has to be gone before the second starts, as both use the same port and
        // folder.
        QVERIFY(server->stop());
        server = std::make_unique<ProgramRun>();
        QVERIFY(server->start(readmeArguments(port, root.path())));
        // alice signs in with the kept app password here, so equal ETags also need that password
        // to have survived.
        QCOMPARE(etags(), etagsBefore);
        QVERIFY(signsIn(alice, kept));
        QVERIFY(!signsIn(alice, givenBack));
        // The app password belongs to alice and must not open bob's account.
        QVERIFY(!signsIn(bob, kept));
        const TestReply received = ocs(*server, bob, QStringLiteral("secret"), "GET", QStringLiteral("apps/files_sharing/api/v1/shares"),
            QUrlQuery { { QStringLiteral("shared_with_me"), QStringLiteral("true") } });
        const QJsonArray items = ocsData(received).value(QStringLiteral("data")).toArray();
        QCOMPARE(items.size(), 1);
        QCOMPARE(items.first().toObject().value(QStringLiteral("permissions")).toInt(), 17);
        QCOMPARE(dav(*server, bob, QStringLiteral("secret"), "GET", QStringLiteral("/report.txt")).body, QByteArray("from alice"));
        const TestReply aliceShares = ocs(*server, alice, kept, "GET", QStringLiteral("apps/files_sharing/api/v1/shares"),
            QUrlQuery { { QStringLiteral("path"), QStringLiteral("/report.txt") } });
        const QJsonArray made = ocsData(aliceShares).value(QStringLiteral("data")).toArray();
        // The share with bob and the link, in the order they were made; the next check relies on
        // the link being second.
        QCOMPARE(made.size(), 2);
        QVERIFY(made.at(1).toObject().value(QStringLiteral("password")).isString()); // the link is still protected

        // Kept in the data folder, for its owner only; app passwords not in clear.
        for (const QString &name : { QStringLiteral(".quaystone-app-passwords"), QStringLiteral(".quaystone-shares") }) {
            const QFileInfo store(root.path() + QLatin1Char('/') + name);
            QVERIFY2(store.exists(), qPrintable(name));
            // The bits for reading and writing by group and others must all be clear. Those of the
            // owner are masked out and may be anything.
            QCOMPARE(store.permissions() & (QFile::ReadGroup | QFile::WriteGroup | QFile::ReadOther | QFile::WriteOther), QFile::Permissions());
        }
        QFile passwords(root.path() + QStringLiteral("/.quaystone-app-passwords"));
        QVERIFY(passwords.open(QIODevice::ReadOnly));
        // Searches the raw bytes, so the password would be found whatever the format of the file.
        QVERIFY(!passwords.readAll().contains(kept.toUtf8()));
        QFile shares(root.path() + QStringLiteral("/.quaystone-shares"));
        QVERIFY(shares.open(QIODevice::ReadOnly));
        QVERIFY(!shares.readAll().contains(linkPassword));
    }
};

// Runs on a QCoreApplication, so no display is needed. The moc file is included below because the
// Q_OBJECT class is defined in this source file and not in a header.
QTEST_GUILESS_MAIN(TestServerProgram)
#include "testserverprogram.moc"
