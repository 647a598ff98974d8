// The setup driver against the loopback server: how a typed address becomes
// the server URL (clean-up, time-outs, redirects, the offer to go without
// TLS), and how a run ends.

#include "common/utility.h"
#include "creds/webflowcredentials.h"
#include "fixtures/openedurls.h"
#include "fixtures/setupwizardfixture.h"
#include "fixtures/webviewfixture.h"
#include "network/jobs/checkserverjob.h"
#include "server/handshakefailureport.h"

#include <QCheckBox>
#include <QLineEdit>

using namespace FolderTest;
using namespace SetupWizardTest;
using PromptTest::ScopedPrompter;

namespace {

// Runs the setup driver against a local test server and judges it by the account's state, the
// requests the server got and the text of the log. A test starts the server, adds its faults,
// starts the driver, then either types an address through slotCheckServer or skips the login with
// readyAccount and goes on to the folders. The log is the main signal for progress, since the
// driver works asynchronously; init makes a new one for each row. cleanup ends a run still open
// before the server and the folders go. Redirect is one entry of the redirect table.
struct Redirect
{
    QString from;
    int status;
    QString to;
};

} // namespace

// Needed for a test column of this type; it has to stand outside the unnamed namespace and before
// the first use in addColumn or QFETCH.
Q_DECLARE_METATYPE(QList<Redirect>)

class TestSetupWizard : public QObject, public SetupWizardTest::Fixture
{
    Q_OBJECT

    std::unique_ptr<LogRecorder> _log;

    QString hostPort() const { return QStringLiteral("127.0.0.1:%1").arg(_server->port()); }

    bool startServer(bool https)
    {
        TestServer::Server::Options options;
        options.https = https;
        options.push = false;
        return initServer(options);
    }

    // The account under setup trusts the test server's own certificate.
    void trustServer(FarhavenSetupWizard *driver)
    {
        // Approved beforehand, so the tests that use it get past the certificate and reach the
        // behaviour they are about. For a plain HTTP server there is nothing to approve.
        if (_server->url().scheme() == QLatin1String("https"))
            driver->wizard()->account()->addApprovedCerts({ _server->certificate().certificate });
    }

    // Searches everything logged since init, so a line from an earlier step of the same test still
    // matches.
    bool logHas(const QString &text) const { return _log->text().contains(text); }
    // The driver's and the window's lines, for failure messages.
    QByteArray wizardLog() const
    {
        const QStringList lines = _log->text().split(QLatin1Char('\n')).filter(QStringLiteral("tidewell.gui.wizard"));
        return lines.join(QLatin1Char('\n')).right(900).toUtf8();
    }

    // The account as the credentials step leaves it: alice on the server with her app password.
    void readyAccount(FarhavenSetupWizard *driver)
    {
        AccountPtr account = driver->wizard()->account();
        account->setUrl(_server->url());
        account->setCredentials(new WebFlowCredentials(QStringLiteral("alice"), _appPassword));
        account->setDavUser(QStringLiteral("alice"));
    }

    QString successLine() const
    {
        return QStringLiteral("Successfully connected to %1!").arg(Utility::escape(Theme::instance()->appNameGUI()));
    }

    // The folders step until its result line.
    bool createFolders(FarhavenSetupWizard *driver, const QString &local, bool *succeeded)
    {
        driver->wizard()->setProperty("localFolder", local);
        driver->slotCreateLocalAndRemoteFolders(local, QStringLiteral("/"));
        QDeadlineTimer deadline(20000);
        // The return value says whether a result line came at all, and succeeded which one it was.
        // After 20 seconds without either line the result is false and succeeded keeps the
        // caller's value, so callers check the return value first.
        while (!deadline.hasExpired()) {
            if (logHas(successLine()) || logHas(QStringLiteral("could not be established"))) {
                *succeeded = logHas(successLine());
                return true;
            }
            // Waiting here runs the event loop, without which the driver's network replies would
            // not be handled.
            QTest::qWait(20);
        }
        return false;
    }

    // The server asks for user and password (a 401 with a Basic challenge at its root).
    void askForBasic()
    {
        TestServer::HttpHeaders headers;
        headers.set("WWW-Authenticate", "Basic realm=\"Quaystone\"");
        // The pattern matches the bare root only, so status.php and the WebDAV paths are still
        // answered as usual.
        TestServer::Fault fault = TestServer::Fault::respond("GET", QStringLiteral("^/$"), 401, QByteArray(), headers);
        fault.times = -1;
        _server->addFault(fault);
    }

    // From the typed address to the user-and-password page, as the user goes.
    bool reachUserPasswordPage(FarhavenSetupWizard *driver)
    {
        driver->slotCheckServer(_server->url().toString());
        return waitForPage(driver->wizard(), WizardCommon::PageUserPassword);
    }

    static QStringList selectiveList(Folder *folder, SyncJournalDb::SelectiveSyncListType type)
    {
        bool ok = false;
        const QStringList list = folder->journal()->getSelectiveSyncList(type, &ok);
        // A failed read gives a marker entry instead of an empty list; otherwise the check for an
        // empty blacklist would pass on a journal that could not be read.
        return ok ? list : QStringList { QStringLiteral("<unreadable>") };
    }

public slots:
    // Appends rather than overwrites, so comparing with a one-element list proves both the value
    // and that the call came once.
    void wizardDone(int result) { _done.append(result); }

private slots:
    void initTestCase() { QVERIFY(initSuite()); }
    void init()
    {
        makeManager();
        _log = std::make_unique<LogRecorder>(QStringLiteral("*=false\ntidewell.*=true"));
        _done.clear();
    }
    void cleanup()
    {
        // Comes first because a running driver may still use the log, the server and the folders
        // released below.
        QVERIFY(endRunningSetup());
        _log.reset();
        _server.reset();
        resetFolders();
    }

    // One run at a time, syncing off while it runs; closing the window ends it once with 0.
    void oneRunAndItsEnd()
    {
        QVERIFY(startServer(false));
        FarhavenSetupWizard *driver = startDriver(this);
        QVERIFY(driver);
        QVERIFY(driver->wizard()->isVisible());
        QVERIFY(!_folderMan->isSyncEnabled());
        QVERIFY(FarhavenSetupWizard::bringWizardToFrontIfVisible());

        // A second start only raises the window; its caller is never told.
        QPointer<QObject> second = new QObject;
        // deleteLater serves as a tell-tale: had this call been connected, the end of the first
        // run would delete the object and clear the QPointer checked below.
        FarhavenSetupWizard::runWizard(second, SLOT(deleteLater()));
        QCOMPARE(FarhavenSetupWizard::running(), driver);

        driver->wizard()->reject();
        QTRY_VERIFY(!FarhavenSetupWizard::running());
        QCOMPARE(_done, QList<int> { 0 });
        QVERIFY(second); // not connected, so not deleted
        delete second;
        QVERIFY(_folderMan->isSyncEnabled());
        QVERIFY(!FarhavenSetupWizard::bringWizardToFrontIfVisible());
        QVERIFY(AccountManager::instance()->accounts().isEmpty());
    }

    // What the user typed, as the status request sees it; its time-out follows the scheme.
    void addressCleanUp_data()
    {
        QTest::addColumn<QString>("typed"); // %1: host and port
        QTest::addColumn<bool>("https"); // the server's scheme
        QTest::addColumn<QString>("scheme");
        QTest::addColumn<int>("timeout");

        // Each typed text is paired with a server of the scheme the driver should settle on, since
        // the status request has to arrive for the test to go on. The bare host becomes https with
        // 30 seconds; an explicit http keeps its scheme and gets 10 seconds.
        QTest::newRow("bare host") << QStringLiteral("%1") << true << QStringLiteral("https") << 30000;
        QTest::newRow("https") << QStringLiteral("https://%1/") << true << QStringLiteral("https") << 30000;
        QTest::newRow("http") << QStringLiteral("http://%1") << false << QStringLiteral("http") << 10000;
        // The scheme test is on the text as typed, and case-sensitive.
        QTest::newRow("upper-case HTTP") << QStringLiteral("HTTP://%1") << true << QStringLiteral("https") << 30000;
        QTest::newRow("user and password") << QStringLiteral("http://bob:Tops3cret@%1") << false << QStringLiteral("http") << 10000;
    }
    void addressCleanUp()
    {
        QFETCH(QString, typed);
        QFETCH(bool, https);
        QFETCH(QString, scheme);
        QFETCH(int, timeout);
        QVERIFY(startServer(https));
        // The gate holds the status request unanswered, which keeps the job alive long enough to
        // read its time-out and change it.
        const int gate = _server->addGate("GET", QStringLiteral("status\\.php$"));

        FarhavenSetupWizard *driver = startDriver(this);
        trustServer(driver);
        driver->slotCheckServer(typed.arg(hostPort()));

        CheckServerJob *job = nullptr;
        QTRY_VERIFY((job = driver->findChild<CheckServerJob *>()));
        // Once the request is held, the address has been cleaned and stored in the account, so the
        // URL read next is the one in use.
        QTRY_COMPARE(_server->heldRequests(gate), 1);
        const QUrl url = driver->wizard()->account()->url();
        QCOMPARE(url.scheme(), scheme);
        QCOMPARE(url.host(), QStringLiteral("127.0.0.1"));
        QVERIFY(url.userInfo().isEmpty());
        QCOMPARE(job->timeoutMsec(), qint64(timeout));

        // No answer in time: the error names the address.
        job->setTimeout(50);
        // The gate is never opened, so the shortened 50 ms run out instead of the full 10 or 30
        // seconds.
        QTRY_VERIFY(logHas(QStringLiteral("Timeout while trying to connect to")));
        QVERIFY(logHas(Utility::escape(url.toString())));
        // Looked for after the error line, which prints the address, so a password kept in the URL
        // would show up.
        QVERIFY(!_log->text().contains(QLatin1String("Tops3cret")));
    }

    // The probe follows only the leading permanent redirects of the bare address;
    // a redirected status request moves the server to where it ended.
    void redirects_data()
    {
        QTest::addColumn<QList<Redirect>>("redirects");
        QTest::addColumn<QString>("statusAt"); // the prefix that serves status.php
        QTest::addColumn<QString>("path"); // the account URL's path at the end
        QTest::addColumn<bool>("found");
        QTest::addColumn<bool>("probed");

        QTest::newRow("status at the typed address") << QList<Redirect> {} << QStringLiteral("/old") << QStringLiteral("/old") << true << false;
        // /old leads by 301 to /a and /a by 308 to /b. Both are permanent, so the account ends at
        // /b, where status.php is served.
        QTest::newRow("301 then 308") << QList<Redirect> { { "/old", 301, "/a" }, { "/a", 308, "/b" } } << QStringLiteral("/b")
                                      << QStringLiteral("/b") << true << true;
        // The first hop is temporary, so there is no leading permanent redirect: the account stays
        // at /old, and the status.php under /b is not found although the chain leads there.
        QTest::newRow("302 then 301") << QList<Redirect> { { "/old", 302, "/a" }, { "/a", 301, "/b" } } << QStringLiteral("/b")
                                      << QStringLiteral("/old") << false << true;
        // The 301 to /a counts, the 302 after it stops the walk, and the later 301 to /c is
        // ignored. The account ends at /a.
        QTest::newRow("301, 302, 301") << QList<Redirect> { { "/old", 301, "/a" }, { "/a", 302, "/b" }, { "/b", 301, "/c" } }
                                       << QStringLiteral("/a") << QStringLiteral("/a") << true << true;
        // Here only the status request moves. Taking /status.php off its final address
        // /new/status.php leaves /new as the server path, and no probe of the bare address is
        // needed.
        QTest::newRow("status document redirected")
            << QList<Redirect> { { "/old/status.php", 301, "/new/status.php" } } << QStringLiteral("/new") << QStringLiteral("/new")
            << true << false;
    }
    void redirects()
    {
        QFETCH(QList<Redirect>, redirects);
        QFETCH(QString, statusAt);
        QFETCH(QString, path);
        QFETCH(bool, found);
        QFETCH(bool, probed);
        QVERIFY(startServer(false));
        for (const Redirect &r : redirects) {
            // With both anchors, a rule for /old leaves /old/status.php alone; that request has to
            // fail on its own for the probe to start.
            _server->addFault(TestServer::Fault::redirect("GET", QLatin1Char('^') + QRegularExpression::escape(r.from) + QLatin1Char('$'), r.status,
                _server->url().toString() + r.to));
        }
        _server->addStatusPrefix(statusAt);

        FarhavenSetupWizard *driver = startDriver(this);
        driver->slotCheckServer(QStringLiteral("http://%1/old").arg(hostPort()));
        if (found) {
            QTRY_VERIFY(logHas(QStringLiteral("Successfully connected to")));
            QVERIFY(!driver->wizard()->account()->serverVersion().isEmpty());
        } else {
            QTRY_VERIFY(logHas(QStringLiteral("Failed to connect to")));
        }
        QCOMPARE(driver->wizard()->account()->url().path(), path);
        // The probe is a GET of the bare address before the last status request.
        const auto all = _server->requests();
        int probe = -1, lastStatus = -1;
        // Takes the first probe and the last status request. A row counts as probed only if a
        // status request follows the probe; without a probe the index stays -1 and the result is
        // false.
        for (int i = 0; i < all.size(); ++i) {
            if (all.at(i).method == "GET" && all.at(i).path == QLatin1String("/old") && probe < 0)
                probe = i;
            if (all.at(i).path.endsWith(QLatin1String("/status.php")))
                lastStatus = i;
        }
        QCOMPARE(probe >= 0 && probe < lastStatus, probed);
    }

    // Plain HTTP is offered again only where TLS failed and the server did not ask for strict transport security.
    void downgradeOffer_data()
    {
        QTest::addColumn<bool>("https");
        QTest::addColumn<bool>("hsts");
        QTest::addColumn<bool>("handshakeFails");
        QTest::addColumn<bool>("offered");

        QTest::newRow("handshake fails") << true << false << true << true;
        // This row and the next differ only in the HSTS header, so the missing offer in the second
        // is due to it. With plain http there is no TLS left to drop.
        QTest::newRow("https error, no HSTS") << true << false << false << true;
        QTest::newRow("https error, HSTS") << true << true << false << false;
        QTest::newRow("http error") << false << false << false << false;
    }
    void downgradeOffer()
    {
        QFETCH(bool, https);
        QFETCH(bool, hsts);
        QFETCH(bool, handshakeFails);
        QFETCH(bool, offered);
        QVERIFY(startServer(https));
        _server->setStrictTransportSecurity(hsts);
        TestServer::Fault fault = TestServer::Fault::respond(QByteArray(), QString(), 503);
        fault.times = -1;
        _server->addFault(fault);
        TestServer::HandshakeFailurePort failing;
        QVERIFY(failing.start());

        FarhavenSetupWizard *driver = startDriver(this);
        // Without this the https rows would meet the question about the self-signed certificate
        // before the 503.
        trustServer(driver);
        // The handshake row talks to a separate port that breaks TLS, so the 503 server is started
        // but not asked.
        const QUrl url = handshakeFails ? failing.url() : _server->url();
        driver->slotCheckServer(url.toString());

        QTRY_VERIFY(logHas(QStringLiteral("Failed to connect to")));
        // Compared without waiting, so the offer must already be in the log when the failure line
        // appears.
        QCOMPARE(logHas(QStringLiteral("(retry without TLS offered)")), offered);
        // Shows that the attempt reached the port, so the failure is not just a refused
        // connection.
        if (handshakeFails)
            QVERIFY(failing.connections() > 0);
    }

    // The last step: the account saved with its secret, the first folder with
    // its lists and favourite; removing the folder takes the favourite along.
    void finishingSavesAccountAndFolder()
    {
        QVERIFY(startServer(false));
        FarhavenSetupWizard *driver = startDriver(this);
        readyAccount(driver);
        // The angle brackets and the space test three forms of the path: plain on disk,
        // HTML-escaped in the log, percent-encoded in the bookmark.
        const QString local = _localRoot.path() + QStringLiteral("/New <Sync>");

        bool succeeded = false;
        QVERIFY(createFolders(driver, local, &succeeded));
        QVERIFY(succeeded);
        QVERIFY(QFileInfo(local).isDir());
        QVERIFY(logHas(QStringLiteral("Creating local sync folder %1").arg(Utility::escape(local))));
        QVERIFY(!_server->requests("HEAD", QStringLiteral("^/remote\\.php/dav/files/alice/$")).isEmpty());

        emit driver->wizard()->basicSetupFinished(1);
        QTRY_VERIFY2(!FarhavenSetupWizard::running(), wizardLog().constData());
        QCOMPARE(_done, QList<int> { 1 });
        QVERIFY(_folderMan->isSyncEnabled());

        const auto accounts = AccountManager::instance()->accounts();
        QCOMPARE(accounts.size(), 1);
        const QString id = accounts.first()->account()->id();
        QCOMPARE(configFile()->value(QStringLiteral("Accounts/%1/url").arg(id)).toString(), _server->url().toString());
        QVERIFY(waitForEntry(passwordKey(_server->url(), QStringLiteral("alice"), id), QKeychain::NoError, _appPassword.toUtf8()));

        QCOMPARE(_folderMan->map().size(), 1);
        Folder *folder = _folderMan->map().first();
        // Canonical on both sides, so a trailing slash or a symbolic link in the temporary path
        // makes no difference.
        QCOMPARE(QDir(folder->path()).canonicalPath(), QDir(local).canonicalPath());
        QCOMPARE(folder->remotePath(), QStringLiteral("/"));
        QCOMPARE(selectiveList(folder, SyncJournalDb::SelectiveSyncBlackList), QStringList());
        // Big folders not to be confirmed: everything is allowed.
        QCOMPARE(selectiveList(folder, SyncJournalDb::SelectiveSyncAllowList), QStringList { QStringLiteral("/") });
        QVERIFY(logHas(QStringLiteral("Local sync folder %1 successfully created!").arg(Utility::escape(FolderDefinition::prepareLocalPath(local)))));

        const QString bookmarks = QString::fromLocal8Bit(qgetenv("XDG_CONFIG_HOME")) + QStringLiteral("/gtk-3.0/bookmarks");
        // The space becomes %20 and the brackets %3C and %3E, so the bytes match how the bookmark
        // is written.
        const QByteArray url = QUrl::fromLocalFile(QDir(local).canonicalPath()).toEncoded();
        QVERIFY(readFile(bookmarks).contains(url));
        _folderMan->removeFolder(folder);
        QVERIFY(!readFile(bookmarks).contains(url));
    }

    // A folder the manager could not add (an old journal in the way, the user gave up) gets a failure line.
    void folderNotAddedIsReported()
    {
        QVERIFY(startServer(false));
        FarhavenSetupWizard *driver = startDriver(this);
        readyAccount(driver);
        const QString local = QDir(_localRoot.path()).filePath(QStringLiteral("Busy"));
        // Built only to learn where the manager will put its journal; it is never handed over.
        // Local path, target path and account must equal those of the run, or the obstacle would
        // lie at another place.
        FolderDefinition definition;
        definition.localPath = FolderDefinition::prepareLocalPath(local);
        definition.targetPath = FolderDefinition::prepareTargetPath(QStringLiteral("/"));
        definition.journalPath = definition.defaultJournalPath(driver->wizard()->account());
        // A directory where the journal goes cannot be removed.
        QVERIFY(QDir().mkpath(definition.absoluteJournalPath() + QStringLiteral("/in-use")));
        ScopedPrompter prompter;
        prompter->choices = { 1 }; // Abort

        bool ok = false;
        QVERIFY(createFolders(driver, local, &ok));
        QVERIFY(ok);
        emit driver->wizard()->basicSetupFinished(1);
        QTRY_VERIFY(!FarhavenSetupWizard::running());
        // The run still ends with 1 and the account stays: a folder that fails does not undo the
        // setup.
        QCOMPARE(_done, QList<int> { 1 });
        QVERIFY(_folderMan->map().isEmpty());
        QCOMPARE(AccountManager::instance()->accounts().size(), 1);
        QVERIFY(logHas(QStringLiteral("could not be added")));
        QVERIFY(!logHas(QStringLiteral("successfully created!")));
    }

    // Skipping the folders saves the account alone, and the caller is told 1.
    void skippingSavesTheAccountOnly()
    {
        QVERIFY(startServer(false));
        FarhavenSetupWizard *driver = startDriver(this);
        readyAccount(driver);
        emit driver->wizard()->skipFolderConfiguration();
        QTRY_VERIFY(!FarhavenSetupWizard::running());
        QCOMPARE(_done, QList<int> { 1 });
        QCOMPARE(AccountManager::instance()->accounts().size(), 1);
        QVERIFY(_folderMan->map().isEmpty());
        QVERIFY(_folderMan->isSyncEnabled());
        // Counts on the first account of an empty configuration getting the id 0.
        QCOMPARE(configFile()->value(QStringLiteral("Accounts/0/url")).toString(), _server->url().toString());
    }

    // The remote folder is missing: what its creation answers decides.
    void remoteFolderCreation_data()
    {
        QTest::addColumn<int>("status"); // of the MKCOL
        QTest::addColumn<bool>("succeeded");
        QTest::addColumn<QString>("line");

        QTest::newRow("created") << 201 << true << QStringLiteral("Remote folder / created successfully.");
        // WebDAV answers MKCOL with 405 where something exists already, so the step still
        // succeeds.
        QTest::newRow("405 already there") << 405 << true << QStringLiteral("The remote folder / already exists. Connecting it for syncing.");
        // Content errors mean the folder was not made.
        QTest::newRow("404 no parent") << 404 << false << QStringLiteral("The folder creation resulted in HTTP error code 203");
        // The number in the text is Qt's QNetworkReply::NetworkError, not the HTTP status: 404
        // gives ContentNotFoundError, 203, and 409 gives ContentConflictError, 206. In the row
        // below, 500 gives InternalServerError, 401.
        QTest::newRow("409 conflict") << 409 << false << QStringLiteral("The folder creation resulted in HTTP error code 206");
        QTest::newRow("500") << 500 << false << QStringLiteral("Remote folder / creation failed with error <tt>401</tt>.");
    }
    void remoteFolderCreation()
    {
        QFETCH(int, status);
        QFETCH(bool, succeeded);
        QFETCH(QString, line);
        QVERIFY(startServer(false));
        // The missing folder sends the driver on to MKCOL; the optional slash matches the path
        // written either way.
        _server->addFault(TestServer::Fault::respond("HEAD", QStringLiteral("^/remote\\.php/dav/files/alice/?$"), 404));
        _server->addFault(TestServer::Fault::respond("MKCOL", QString(), status));
        FarhavenSetupWizard *driver = startDriver(this);
        readyAccount(driver);

        bool ok = false;
        QVERIFY(createFolders(driver, _localRoot.path() + QStringLiteral("/Sync"), &ok));
        QCOMPARE(ok, succeeded);
        QVERIFY2(logHas(line), wizardLog().constData());
        QCOMPARE(_server->requests("MKCOL").size(), 1);
        if (!succeeded)
            QVERIFY(logHas(QStringLiteral("Setup error:")));
    }

    // A self-signed server: the one TLS question goes through the prompter, and the approval is saved with the account.
    void selfSignedCertificateApprovedOnce()
    {
        QVERIFY(startServer(true));
        ScopedPrompter prompter;
        // Plays the user: ticks the trust box, found by its object name, and accepts. trustServer
        // is not called in this test, as no question would come up after it.
        prompter->dialogs = { [](QDialog *dialog) {
            dialog->findChild<QCheckBox *>(QStringLiteral("_cbTrustConnect"))->click();
            return int(QDialog::Accepted);
        } };
        FarhavenSetupWizard *driver = startDriver(this);
        // Typed without a scheme, so the driver itself must choose https to match the server's URL
        // below.
        driver->slotCheckServer(hostPort());
        QTRY_VERIFY_WITH_TIMEOUT(logHas(QStringLiteral("Successfully connected to")), 20000);
        QCOMPARE(driver->wizard()->account()->url(), _server->url());

        // Replaces the address and credentials of the account but not the approval, which the
        // folder requests over TLS still need.
        readyAccount(driver);
        bool ok = false;
        QVERIFY(createFolders(driver, _localRoot.path() + QStringLiteral("/Sync"), &ok));
        QVERIFY(ok);
        emit driver->wizard()->basicSetupFinished(1);
        QTRY_VERIFY(!FarhavenSetupWizard::running());

        // Counted over the whole run, so the later requests must not have asked again.
        QCOMPARE(prompter->askedDialogs.size(), 1);
        const QSslCertificate served = _server->certificate().certificate;
        QCOMPARE(AccountManager::instance()->accounts().first()->account()->approvedCerts(), QList<QSslCertificate> { served });
        QVERIFY(configFile()->value(QStringLiteral("Accounts/0/General/CaCertificates")).toByteArray().contains(served.toPem()));
    }

    // The server's answers pick the login page.
    void authTypePicksThePage_data()
    {
        QTest::addColumn<QString>("kind");
        QTest::addColumn<int>("page");
        QTest::newRow("user and password") << QStringLiteral("basic") << int(WizardCommon::PageUserPassword);
        QTest::newRow("OAuth") << QStringLiteral("oauth") << int(WizardCommon::PageOAuthLogin);
        QTest::newRow("login flow v2") << QStringLiteral("flow2") << int(WizardCommon::PageFlow2Login);
        QTest::newRow("web view") << QStringLiteral("webview") << int(WizardCommon::PageWebViewLogin);
    }
    void authTypePicksThePage()
    {
        QFETCH(QString, kind);
        QFETCH(int, page);
        OpenedUrls browser;
        QVERIFY(startServer(false));
        // There is no branch for flow2: the server as started already leads to that page.
        if (kind == QLatin1String("basic")) {
            askForBasic();
        } else if (kind == QLatin1String("oauth")) {
            _server->mergeStatus({ { QStringLiteral("version"), QStringLiteral("11.0.0.0") }, { QStringLiteral("versionstring"), QStringLiteral("11.0.0") } });
            _server->setChallenge("Bearer realm=\"Quaystone\"");
        } else if (kind == QLatin1String("webview")) {
            _server->mergeCapabilities({ { QStringLiteral("widereach"), QJsonObject { { QStringLiteral("desktoplogin"), 1 } } } });
        }
        FarhavenSetupWizard *driver = startDriver(this);
        driver->slotCheckServer(_server->url().toString());
        QTRY_COMPARE_WITH_TIMEOUT(driver->wizard()->currentId(), page, 20000);
        if (kind == QLatin1String("oauth")) {
            // The OAuth page stays only while a browser takes the authorisation link.
            QTRY_COMPARE(browser.urls.size(), 1);
            // The link must lead to the server under test; the page is then compared again,
            // because a refused link would have taken the wizard off it.
            QVERIFY(browser.urls.first().toString().startsWith(_server->url().toString()));
            QCOMPARE(driver->wizard()->currentId(), page);
        }
    }

    // The authenticated test of the typed credentials, and what each answer leads to.
    void connectionTest_data()
    {
        QTest::addColumn<QString>("answer");
        QTest::addColumn<QString>("error"); // empty: the folder page follows

        // answer is only a label that the test turns into server faults or another password; an
        // empty one leaves the server as it is.
        QTest::newRow("multistatus") << QString() << QString();
        QTest::newRow("404, user known") << QStringLiteral("404") << QString();
        // Without a user id a 404 proves nothing.
        QTest::newRow("404, no user id") << QStringLiteral("404 anonymous") << QStringLiteral("Setup error:");
        QTest::newRow("wrong password") << QStringLiteral("wrong password") << QStringLiteral("Access forbidden by server");
        QTest::newRow("no multistatus") << QStringLiteral("200") << QStringLiteral("There was an invalid response to an authenticated WebDAV request");
        QTest::newRow("redirected to a login page") << QStringLiteral("login page") << QStringLiteral("The URL is bad, the server is misconfigured.");
        // Two addresses that send the test to each other: corrected a few times, then given up.
        QTest::newRow("redirect loop") << QStringLiteral("loop") << QStringLiteral("The URL is bad, the server is misconfigured.");
    }
    void connectionTest()
    {
        QFETCH(QString, answer);
        QFETCH(QString, error);
        QVERIFY(startServer(false));
        askForBasic();
        FarhavenSetupWizard *driver = startDriver(this);
        QVERIFY(reachUserPasswordPage(driver));

        const QString dav = QStringLiteral("^/remote\\.php/dav/files/alice/?$");
        QString password = QStringLiteral("secret");
        // The prefix covers both 404 rows; the anonymous one also gets user info without an id
        // below.
        if (answer.startsWith(QLatin1String("404")))
            _server->addFault(TestServer::Fault::respond("PROPFIND", dav, 404));
        if (answer == QLatin1String("404 anonymous"))
            _server->addFault(TestServer::Fault::respond("GET", QStringLiteral("^/ocs/v1\\.php/cloud/user$"), 200,
                R"({"ocs":{"meta":{"status":"ok","statuscode":100},"data":{}}})", TestServer::HttpHeaders()));
        if (answer == QLatin1String("wrong password"))
            password = QStringLiteral("wrong");
        // A WebDAV listing has to come as 207 multistatus, so a plain 200 with a web page is
        // refused.
        if (answer == QLatin1String("200"))
            _server->addFault(TestServer::Fault::respond("PROPFIND", dav, 200, "<html>hello</html>"));
        if (answer == QLatin1String("login page"))
            _server->addFault(TestServer::Fault::redirect("PROPFIND", dav, 302, _server->url().toString() + QStringLiteral("/login")));
        if (answer == QLatin1String("loop")) {
            // A test sent to /remote.php is moved to /b/remote.php and from there back again. Each
            // pattern is anchored to its own side, and both faults stay in force, so the circle
            // never ends by itself.
            TestServer::Fault there = TestServer::Fault::redirect("PROPFIND", dav, 301, _server->url().toString() + QStringLiteral("/b/remote.php/dav/files/alice/"));
            TestServer::Fault back = TestServer::Fault::redirect("PROPFIND", QStringLiteral("^/b/remote"), 301, _server->url().toString() + QStringLiteral("/remote.php/dav/files/alice/"));
            there.times = back.times = -1;
            _server->addFault(there);
            _server->addFault(back);
        }

        FarhavenWizard *wizard = driver->wizard();
        wizard->findChild<QLineEdit *>(QStringLiteral("leUsername"))->setText(QStringLiteral("alice"));
        wizard->findChild<QLineEdit *>(QStringLiteral("lePassword"))->setText(password);
        wizard->next();

        if (error.isEmpty()) {
            QTRY_COMPARE_WITH_TIMEOUT(wizard->currentId(), int(WizardCommon::PageFolderSetup), 20000);
            // User info named the user.
            QCOMPARE(wizard->account()->davUser(), QStringLiteral("alice"));
            QCOMPARE(wizard->account()->davDisplayName(), QStringLiteral("Alice A."));
        } else {
            QTRY_VERIFY2_WITH_TIMEOUT(logHas(error), wizardLog().constData(), 20000);
            QCOMPARE(wizard->currentId(), int(WizardCommon::PageUserPassword));
        }
        // Proves that the corrections are bounded; the limit of 12 leaves room for a few rounds.
        if (answer == QLatin1String("loop"))
            QVERIFY(_server->requests("PROPFIND").size() <= 12);
        // Basic authentication sends user:password in Base64, which works on groups of three
        // bytes. The text alice: fills exactly two groups, so the password's encoded part does not
        // depend on the name and can be searched for alone.
        QVERIFY(!_log->text().contains(password == QLatin1String("secret") ? QStringLiteral("c2VjcmV0") : QStringLiteral("d3Jvbmc")));
    }

    // A local folder that cannot be made fails the step with the path escaped.
    void localFolderCannotBeMade()
    {
        QVERIFY(startServer(false));
        FarhavenSetupWizard *driver = startDriver(this);
        readyAccount(driver);
        // A plain file in place of the parent directory makes the creation fail; the ampersand
        // shows whether the path is escaped.
        const QString file = _localRoot.path() + QStringLiteral("/a&b");
        QVERIFY(writeFile(file, "x"));
        // Starts as true, so the false checked below must have been written by createFolders.
        bool ok = true;
        QVERIFY(createFolders(driver, file + QStringLiteral("/Sync"), &ok));
        QVERIFY(!ok);
        QVERIFY(logHas(QStringLiteral("Could not create local folder %1").arg(Utility::escape(file + QStringLiteral("/Sync")))));
        QVERIFY(logHas(QStringLiteral("failed.")));
        // The step ends at the local folder, before the server is asked about the remote one.
        QVERIFY(_server->requests("HEAD").isEmpty());
    }
};

WEBVIEW_TEST_MAIN(TestSetupWizard)
#include "testsetupwizard.moc"
