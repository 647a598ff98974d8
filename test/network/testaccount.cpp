/*
 * Checks how an Account keeps its state and what it signals, through Qt Test and without any
 * server. Each test function creates its own Account, changes it through the public setters or the
 * property system, and compares what the getters, signal spies and guarded pointers show
 * afterwards. Two small helper classes stand behind these checks: one supplies a user name and a
 * type for credentials, the other counts destructions so that ownership can be seen. Much of the
 * code concerns lifetimes, since the account owns credentials, an error handler and a network
 * access manager whose cookie jar has to outlive it.
 */
#include "network/abstractsslerrorhandler.h"
#include "network/account.h"
#include "config/configfile.h"
#include "network/cookiejar.h"
#include "creds/dummycredentials.h"
#include "server/selfsignedcertificate.h"

#include <QNetworkAccessManager>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

using namespace FHC;

namespace {

// Credentials with a chosen user name and type. The tests hand them to an account with a plain new
// and never delete them, because setCredentials takes ownership. The type matters for credential
// settings: with the default "http", the setting "user" is looked up as "http_user" first.
class NamedCredentials : public DummyCredentials
{
public:
    explicit NamedCredentials(const QString &user, const QString &type = QStringLiteral("http"))
        : _type(type)
    {
        // _user is inherited, so it can't stand in this constructor's initializer list and is
        // assigned in the body.
        _user = user;
    }
    QString authType() const override { return _type; }

private:
    QString _type;
};

// Makes deletion visible by incrementing a counter that belongs to the test. The counter is
// reached through a raw pointer, so it has to outlive every handler that points to it.
class CountingHandler : public AbstractSslErrorHandler
{
public:
    explicit CountingHandler(int *destroyed)
        : _destroyed(destroyed)
    {
    }
    ~CountingHandler() override { ++*_destroyed; }
    bool handleErrors(QList<QSslError>, const QSslConfiguration &, QList<QSslCertificate> *, AccountPtr) override
    {
        return false;
    }

private:
    int *_destroyed;
};

} // namespace

// Qt Test runs the private slots in the order of their declaration. A slot ending in _data is not
// a test itself: it fills the table for the slot of the same name, which then runs once per row.
// QFETCH finds columns by name, so the name and type there must match addColumn.
class TestAccount : public QObject
{
    Q_OBJECT

private slots:
    void testSharedFromThis()
    {
        AccountPtr account = Account::create();
        Account *raw = account.data();
        // The temporary shared pointer made here is gone at the end of the statement, so account
        // is again the sole owner when it is reset below.
        QCOMPARE(raw->sharedFromThis(), account);
        QWeakPointer<Account> weak = account;
        QPointer<Account> guarded = raw;
        account.reset();
        QVERIFY(!weak.toStrongRef());
        // The guard is empty right after the reset, with no event processed in between, so the
        // account is deleted directly by its last shared pointer and not through a posted
        // deletion.
        QVERIFY(!guarded);
    }

    void testServerVersion_data()
    {
        // The number packs the parts as major * 65536 + minor * 256 + patch. For "15.9.9" that
        // gives 0x0F0000 + 0x0900 + 0x09 = 0x0F0909.
        QTest::addColumn<QString>("version");
        QTest::addColumn<int>("number");
        QTest::addColumn<bool>("unsupported");
        QTest::addColumn<bool>("prefill");

        // A version that can't be read counts as 0, and 0 means unknown rather than old, so it is
        // not reported as unsupported.
        QTest::newRow("empty") << "" << 0 << false << false;
        QTest::newRow("letters") << "abc" << 0 << false << false;
        QTest::newRow("16") << "16" << 0x100000 << false << false;
        // This row and the one before enclose the support limit: 15.9.9 is too old, 16 is not. The
        // next two rows do the same for user name prefill, which 24.0.0 has and 23.99.0 lacks.
        QTest::newRow("15.9.9") << "15.9.9" << 0x0F0909 << true << false;
        QTest::newRow("24.0.0") << "24.0.0" << 0x180000 << false << true;
        QTest::newRow("23.99.0") << "23.99.0" << 0x176300 << false << false;
        // The parts are added, not combined bit by bit: 0x10000 + 256 * 256 = 0x20000, the number
        // of 2.0.0. A bitwise or would leave 0x10000.
        QTest::newRow("minor carries") << "1.256.0" << 0x20000 << true << false;
        QTest::newRow("fourth part ignored") << "21.0.2.1" << 0x150002 << false << false;
        // An empty part counts as 0 and keeps its place, so the 3 is still the patch number:
        // 0x190000 + 0 + 3.
        QTest::newRow("empty parts") << "25..3" << 0x190003 << false << true;
    }

    void testServerVersion()
    {
        QFETCH(QString, version);
        QFETCH(int, number);
        QFETCH(bool, unsupported);
        QFETCH(bool, prefill);

        AccountPtr account = Account::create();
        account->setServerVersion(version);
        QCOMPARE(account->serverVersionInt(), number);
        QCOMPARE(account->serverVersionUnsupported(), unsupported);
        QCOMPARE(account->isUsernamePrefillSupported(), prefill);
        QCOMPARE(Account::makeServerVersion(2, 0, 0), Account::makeServerVersion(1, 256, 0));
    }

    void testServerVersionChangedOrder()
    {
        AccountPtr account = Account::create();
        // Set before the spy exists, so this first change is not counted and 20.0.1 becomes the
        // old version reported later.
        account->setServerVersion(QStringLiteral("20.0.1"));
        QSignalSpy spy(account.data(), &Account::serverVersionChanged);
        QString seenInSlot;
        // The slot asks the account itself instead of using the signal's arguments. This proves
        // that the new version is stored before the signal goes out, so receivers may call
        // serverVersion() at once.
        connect(account.data(), &Account::serverVersionChanged, this,
            [&](Account *acc) { seenInSlot = acc->serverVersion(); });

        account->setServerVersion(QStringLiteral("20.0.1"));
        QCOMPARE(spy.count(), 0);
        account->setServerVersion(QStringLiteral("21.0.0"));
        QCOMPARE(spy.count(), 1);
        QCOMPARE(spy.at(0).at(0).value<Account *>(), account.data());
        QCOMPARE(spy.at(0).at(1).toString(), QStringLiteral("21.0.0")); // newVersion
        QCOMPARE(spy.at(0).at(2).toString(), QStringLiteral("20.0.1")); // oldVersion
        QCOMPARE(seenInSlot, QStringLiteral("21.0.0"));
    }

    void testChangeSignals()
    {
        AccountPtr account = Account::create();
        QSignalSpy saved(account.data(), &Account::wantsAccountSaved);
        QSignalSpy name(account.data(), &Account::accountChangedDisplayName);
        QSignalSpy avatar(account.data(), &Account::accountChangedAvatar);

        account->setDavUser(QStringLiteral("alice"));
        account->setDavUser(QStringLiteral("alice"));
        // Setting the same WebDAV user again is no change and asks for no second save. The display
        // name and avatar setters below differ: they signal on each call, even when the value is
        // equal.
        QCOMPARE(saved.count(), 1);
        account->setDavDisplayName(QStringLiteral("Alice"));
        account->setDavDisplayName(QStringLiteral("Alice"));
        QCOMPARE(name.count(), 2);
        account->setAvatar(QImage());
        account->setAvatar(QImage());
        QCOMPARE(avatar.count(), 2);

        // Through the property system: stored, no signal.
        QVERIFY(account->setProperty("davUser", QStringLiteral("bob")));
        QCOMPARE(account->davUser(), QStringLiteral("bob"));
        QCOMPARE(saved.count(), 1);
    }

    void testDisplayName_data()
    {
        QTest::addColumn<QString>("url");
        QTest::addColumn<QString>("credentialsUser");
        QTest::addColumn<QString>("expected");

        QTest::newRow("no port") << "https://cloud.example.org" << "alice" << "alice@cloud.example.org";
        QTest::newRow("443") << "https://cloud.example.org:443" << "alice" << "alice@cloud.example.org";
        QTest::newRow("80") << "http://cloud.example.org:80" << "alice" << "alice@cloud.example.org";
        // Port 0 is treated like the standard ports 80 and 443 and left out of the name. Another
        // port, such as 8443 in the next row, is appended after a colon.
        QTest::newRow("0") << "http://cloud.example.org:0" << "alice" << "alice@cloud.example.org";
        QTest::newRow("8443") << "https://cloud.example.org:8443" << "alice" << "alice@cloud.example.org:8443";
        // An account whose credentials are not set yet uses its WebDAV user.
        QTest::newRow("no credentials") << "https://cloud.example.org" << QString() << "dav@cloud.example.org";
    }

    void testDisplayName()
    {
        QFETCH(QString, url);
        QFETCH(QString, credentialsUser);
        QFETCH(QString, expected);

        AccountPtr account = Account::create();
        account->setUrl(QUrl(url));
        // A null string in the table marks the row without credentials.
        if (credentialsUser.isNull())
            account->setDavUser(QStringLiteral("dav"));
        else
            account->setCredentials(new NamedCredentials(credentialsUser));
        QCOMPARE(account->displayName(), expected);
    }

    void testDavPath_data()
    {
        // path is the plain path from davPath(), encodedUrlPath the same path after the base path
        // /cloud has been put in front and QUrl has encoded it.
        QTest::addColumn<QString>("davUser");
        QTest::addColumn<QString>("credentialsUser");
        QTest::addColumn<QString>("path");
        QTest::addColumn<QString>("encodedUrlPath");

        QTest::newRow("plain") << "alice" << QString() << "/remote.php/dav/files/alice/" << "/cloud/remote.php/dav/files/alice/";
        QTest::newRow("credentials fallback") << QString() << "carol" << "/remote.php/dav/files/carol/"
                                              << "/cloud/remote.php/dav/files/carol/";
        // With neither a WebDAV user nor credentials the user segment is empty, which leaves two
        // slashes in a row.
        QTest::newRow("nobody") << QString() << QString() << "/remote.php/dav/files//" << "/cloud/remote.php/dav/files//";
        QTest::newRow("space and at") << "a b@x" << QString() << "/remote.php/dav/files/a b@x/"
                                      << "/cloud/remote.php/dav/files/a%20b@x/";
        // A user id cannot change the path: it stays one segment.
        QTest::newRow("slash") << "../../admin" << QString() << "/remote.php/dav/files/..%2F..%2Fadmin/"
                               << "/cloud/remote.php/dav/files/..%252F..%252Fadmin/";
        // A name made up of dots alone would be a relative path segment, so its dots are encoded
        // too. davPath() gives %2E%2E as literal text, and the URL then encodes each percent sign,
        // giving %252E%252E. The dots in the row before can stay, because the encoded slashes
        // already keep them inside a longer segment.
        QTest::newRow("dot dot") << ".." << QString() << "/remote.php/dav/files/%2E%2E/" << "/cloud/remote.php/dav/files/%252E%252E/";
        QTest::newRow("dot") << "." << QString() << "/remote.php/dav/files/%2E/" << "/cloud/remote.php/dav/files/%252E/";
        QTest::newRow("query and fragment") << "a?b#c" << QString() << "/remote.php/dav/files/a?b#c/"
                                            << "/cloud/remote.php/dav/files/a%3Fb%23c/";
    }

    void testDavPath()
    {
        QFETCH(QString, davUser);
        QFETCH(QString, credentialsUser);
        QFETCH(QString, path);
        QFETCH(QString, encodedUrlPath);

        AccountPtr account = Account::create();
        account->setUrl(QUrl(QStringLiteral("https://cloud.example.org/cloud")));
        account->setDavUser(davUser);
        if (!credentialsUser.isEmpty())
            account->setCredentials(new NamedCredentials(credentialsUser));
        QCOMPARE(account->davPath(), path);
        const QUrl davUrl = account->davUrl();
        QCOMPARE(davUrl.path(QUrl::FullyEncoded), encodedUrlPath);
        QCOMPARE(davUrl.host(), QStringLiteral("cloud.example.org"));
        // A question mark or hash in the user name must end up encoded in the path. If it were
        // parsed as a delimiter, the URL would have a query or fragment and a shortened path.
        QVERIFY(!davUrl.hasQuery());
        QVERIFY(!davUrl.hasFragment());
    }

    void testPrivateLinkUsesUserVisibleHost_data()
    {
        QTest::addColumn<QByteArray>("id");
        QTest::addColumn<QString>("encodedPath");
        QTest::newRow("numeric") << QByteArray("42") << "/cloud/index.php/f/42";
        // The id is encoded as a single segment: the space becomes %20 and each slash %2F, so "4
        // 2/../x" can't climb out of /f/.
        QTest::newRow("reserved characters") << QByteArray("4 2/../x") << "/cloud/index.php/f/4%202%2F..%2Fx";
        QTest::newRow("unreserved kept") << QByteArray("a-b.c_d~e") << "/cloud/index.php/f/a-b.c_d~e";
    }

    void testPrivateLinkUsesUserVisibleHost()
    {
        QFETCH(QByteArray, id);
        QFETCH(QString, encodedPath);

        AccountPtr account = Account::create();
        // The base URL has a port, a path and a query so that the link can show what is carried
        // over: port and path stay, the query is dropped, and the host is replaced.
        account->setUrl(QUrl(QStringLiteral("https://internal.example:8443/cloud?x=1")));
        account->setUserVisibleHost(QStringLiteral("public.example"));
        // The visible host affects links meant for the user. WebDAV requests still go to the
        // configured host.
        QCOMPARE(account->davUrl().host(), QStringLiteral("internal.example"));

        const QUrl link = account->deprecatedPrivateLinkUrl(id);
        QCOMPARE(link.host(), QStringLiteral("public.example"));
        QCOMPARE(link.port(), 8443);
        QCOMPARE(link.path(QUrl::FullyEncoded), encodedPath);
        QVERIFY(!link.hasQuery());
    }

    void testCredentialSettings_data()
    {
        QTest::addColumn<QVariantMap>("stored");
        QTest::addColumn<bool>("withCredentials");
        QTest::addColumn<QVariant>("expected");

        const QVariantMap both{ { "http_user", "prefixed" }, { "user", "plain" } };
        QTest::newRow("prefixed wins") << both << true << QVariant("prefixed");
        QTest::newRow("plain fallback") << QVariantMap{ { "user", "plain" } } << true << QVariant("plain");
        QTest::newRow("neither") << QVariantMap() << true << QVariant();
        // Without credentials there is no type to build the prefix from, so even the stored
        // unprefixed "user" is not returned and the result is an invalid QVariant.
        QTest::newRow("no credentials") << both << false << QVariant();
    }

    void testCredentialSettings()
    {
        QFETCH(QVariantMap, stored);
        QFETCH(bool, withCredentials);
        QFETCH(QVariant, expected);

        AccountPtr account = Account::create();
        account->setCredentialSettings(stored);
        if (withCredentials)
            account->setCredentials(new NamedCredentials(QStringLiteral("u")));
        QCOMPARE(account->credentialSetting(QStringLiteral("user")), expected);

        account->setCredentialSetting(QStringLiteral("oauth"), true);
        // The new setting is stored under the prefixed key "http_oauth". Without credentials the
        // call stores nothing: the two entries of the last row stay two, while "prefixed wins"
        // goes from two to three.
        QCOMPARE(account->credentialSettings().contains(QStringLiteral("http_oauth")), withCredentials);
        QCOMPARE(account->credentialSettings().size(), stored.size() + (withCredentials ? 1 : 0));
    }

    // The same credentials handed over twice are bound and wired once; new
    // ones replace and delete the old.
    void testSetCredentials()
    {
        AccountPtr account = Account::create();
        // An account has no access manager until credentials are set, so callers must be ready for
        // null before that.
        QVERIFY(!account->networkAccessManager());
        account->resetNetworkAccessManager(); // nothing to reset yet
        QVERIFY(!account->networkAccessManager());

        auto creds = new NamedCredentials(QStringLiteral("alice"));
        account->setCredentials(creds);
        QCOMPARE(creds->account(), account.data());
        QNetworkAccessManager *first = account->networkAccessManager();
        QVERIFY(first);
        QVERIFY(qobject_cast<CookieJar *>(first->cookieJar()));

        // Handing over the current object again must neither delete it nor connect its signals a
        // second time. A double connection would show up below as two credentialsFetched signals
        // for one fetch.
        account->setCredentials(creds);
        QCOMPARE(account->credentials(), creds);
        account->setDavUser(QStringLiteral("alice")); // known: relayed without asking the server
        QSignalSpy fetched(account.data(), &Account::credentialsFetched);
        creds->fetchFromKeychain();
        QCOMPARE(fetched.count(), 1);
        QCOMPARE(fetched.at(0).at(0).value<AbstractCredentials *>(), creds);

        // Cleared so that the name checked at the end can come from the new credentials and not
        // from the "alice" set above.
        account->setDavUser(QString());
        QPointer<AbstractCredentials> old = creds;
        account->setCredentials(new NamedCredentials(QStringLiteral("bob")));
        // The old credentials are deleted during setCredentials itself, so raw pointers to them
        // are invalid as soon as it returns.
        QVERIFY(!old);
        QCOMPARE(account->davUser(), QStringLiteral("bob"));
    }

    // Cookies and an explicit proxy survive a new access manager; the old
    // manager lives on while someone holds it.
    void testManagerReplacementKeepsJarAndProxy()
    {
        AccountPtr account = Account::create();
        account->setCredentials(new NamedCredentials(QStringLiteral("alice")));
        auto jar = qobject_cast<CookieJar *>(account->networkAccessManager()->cookieJar());
        QVERIFY(jar);
        QNetworkCookie cookie("session", "s3cret");
        cookie.setDomain(QStringLiteral("cloud.example.org"));
        // With a date in the future the cookie is a persistent one. Qt's cookie jar takes an
        // already expired cookie as a request to delete it, and insertCookie would return false.
        cookie.setExpirationDate(QDateTime::currentDateTimeUtc().addDays(1));
        QVERIFY(jar->insertCookie(cookie));

        const QNetworkProxy proxy(QNetworkProxy::HttpProxy, QStringLiteral("proxy.example"), 3128);
        account->networkAccessManager()->setProxy(proxy);
        // Keeps the first manager alive across the replacement. This also makes the pointer
        // comparison below meaningful, since a new manager can't be given the address of one that
        // still exists.
        QSharedPointer<QNetworkAccessManager> held = account->sharedNetworkAccessManager();

        account->setCredentials(new NamedCredentials(QStringLiteral("bob")));
        QVERIFY(account->networkAccessManager() != held.data());
        // The very same jar object moves to the new manager, so pointers to it stay valid.
        // QNetworkAccessManager takes ownership of a jar it is given, so the jar must not remain a
        // child of the old manager.
        QCOMPARE(account->networkAccessManager()->cookieJar(), jar);
        QCOMPARE(account->networkAccessManager()->proxy(), proxy);

        account->resetNetworkAccessManager();
        QCOMPARE(account->networkAccessManager()->cookieJar(), jar);
        QCOMPARE(account->networkAccessManager()->proxy(), proxy);
        QCOMPARE(jar->allCookies().size(), 1);

        QPointer<QNetworkAccessManager> heldGuard = held.data();
        held.reset();
        // No event loop runs between these statements, so a deletion posted with deleteLater is
        // carried out here.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        QVERIFY(!heldGuard);
        // The jar has survived the end of the manager that first held it. Had it still been that
        // manager's child, it would have been deleted along with it.
        QCOMPARE(jar->allCookies().size(), 1);

        QSignalSpy saved(account.data(), &Account::wantsAccountSaved);
        account->clearCookieJar();
        QVERIFY(jar->allCookies().isEmpty());
        QCOMPARE(saved.count(), 1);
    }

    void testDefaultProxyIsNotPassedOn()
    {
        AccountPtr account = Account::create();
        account->setCredentials(new NamedCredentials(QStringLiteral("alice")));
        // The second call takes the replacement path, where an explicit proxy is carried over.
        // With none set, the new manager must keep the type DefaultProxy, which lets it follow the
        // application-wide proxy.
        account->setCredentials(new NamedCredentials(QStringLiteral("bob")));
        QCOMPARE(account->networkAccessManager()->proxy().type(), QNetworkProxy::DefaultProxy);
    }

    void testLendCookieJar()
    {
        AccountPtr account = Account::create();
        account->setCredentials(new NamedCredentials(QStringLiteral("alice")));
        QNetworkCookieJar *jar = account->networkAccessManager()->cookieJar();
        QNetworkAccessManager guest;
        account->lendCookieJarTo(&guest);
        QCOMPARE(guest.cookieJar(), jar);
        // setCookieJar makes the receiving manager the jar's parent, so the account has to take
        // the parentage back after lending. Otherwise guest, which is destroyed before account at
        // the end of this function, would delete the jar the account still uses.
        QCOMPARE(jar->parent(), account->networkAccessManager());
    }

    void testCookieJarPathFollowsConfigDirectory()
    {
        QTemporaryDir dir;
        QVERIFY(ConfigFile::setConfDir(dir.path()));
        AccountPtr account = Account::create();
        // The id is written through the property system and becomes part of the file name: "0"
        // gives cookies0.db in the configuration directory.
        account->setProperty("id", QStringLiteral("0"));
        QCOMPARE(account->cookieJarPath(), dir.path() + QStringLiteral("/cookies0.db"));
    }

    void testSslConfigIsBuiltFreshUntilSet()
    {
        AccountPtr account = Account::create();
        // The second round checks that asking once does not change the next answer. The options
        // name what is disabled, so false means the feature is on. Session persistence is disabled
        // in Qt's defaults, so the account has to enable it.
        for (int i = 0; i < 2; ++i) {
            const QSslConfiguration config = account->getOrCreateSslConfig();
            QVERIFY(!config.testSslOption(QSsl::SslOptionDisableSessionTickets));
            QVERIFY(!config.testSslOption(QSsl::SslOptionDisableSessionSharing));
            QVERIFY(!config.testSslOption(QSsl::SslOptionDisableSessionPersistence));
            QVERIFY(!config.ocspStaplingEnabled());
        }

        QSslConfiguration own = QSslConfiguration::defaultConfiguration();
        own.setProtocol(QSsl::TlsV1_3OrLater);
        // Once a configuration is set, it is returned in place of a freshly built one,
        // recognisable here by its protocol.
        account->setSslConfiguration(own);
        QCOMPARE(account->getOrCreateSslConfig().protocol(), QSsl::TlsV1_3OrLater);
    }

    void testSslErrorHandlerOwnership()
    {
        // Declared outside the inner block so that it is still there when the account, at the end
        // of that block, deletes its last handler.
        int destroyed = 0;
        {
            AccountPtr account = Account::create();
            auto handler = new CountingHandler(&destroyed);
            account->setSslErrorHandler(handler);
            // Setting the handler already in place must keep it. Deleting the old one without
            // comparing would leave the account with a dangling pointer.
            account->setSslErrorHandler(handler);
            QCOMPARE(destroyed, 0);
            account->setSslErrorHandler(new CountingHandler(&destroyed));
            QCOMPARE(destroyed, 1);
        }
        QCOMPARE(destroyed, 2);
    }

    void testApprovedCertsStayWithTheAccount()
    {
        // Taken before any approval, to show at the end that approvals don't reach the
        // process-wide default configuration, which other connections share.
        const QList<QSslCertificate> before = QSslConfiguration::defaultConfiguration().caCertificates();
        const QList<QSslCertificate> certs = QSslCertificate::fromPath(
            QStringLiteral("/etc/ssl/certs/*.pem"), QSsl::Pem, QSslCertificate::PatternSyntax::Wildcard);
        if (certs.size() < 2)
            QSKIP("no system certificates to use as stand-ins");

        AccountPtr account = Account::create();
        account->setApprovedCerts({ certs.at(0) });
        account->addApprovedCerts({ certs.at(1), certs.at(1) });
        // Approvals are appended in order and duplicates are kept, so the certificate added twice
        // is listed twice.
        QCOMPARE(account->approvedCerts(), QList<QSslCertificate>({ certs.at(0), certs.at(1), certs.at(1) }));
        QCOMPARE(QSslConfiguration::defaultConfiguration().caCertificates(), before);
    }

    // Each request trusts the approvals made until then, the latest too.
    void testRequestsTrustEachApproval()
    {
        // Newly generated self-signed certificates are not in the system's trust store, so finding
        // one in the configuration must come from an approval.
        const QSslCertificate first = TestServer::SelfSignedCertificate::generate(QStringLiteral("first")).certificate;
        const QSslCertificate second = TestServer::SelfSignedCertificate::generate(QStringLiteral("second")).certificate;
        AccountPtr account = Account::create();
        QVERIFY(!account->requestSslConfiguration().caCertificates().contains(first));

        account->setApprovedCerts({ first });
        QVERIFY(account->requestSslConfiguration().caCertificates().contains(first));
        QVERIFY(!account->requestSslConfiguration().caCertificates().contains(second));

        account->addApprovedCerts({ second });
        const QList<QSslCertificate> trusted = account->requestSslConfiguration().caCertificates();
        QVERIFY(trusted.contains(first));
        QVERIFY(trusted.contains(second));
        QCOMPARE(trusted.count(second), 1);

        // setApprovedCerts replaces the list where addApprovedCerts extends it, so the first
        // certificate loses its trust in the next configuration requested.
        account->setApprovedCerts({ second });
        QVERIFY(!account->requestSslConfiguration().caCertificates().contains(first));
        QVERIFY(account->requestSslConfiguration().caCertificates().contains(second));
    }
};

// Runs the tests under a QCoreApplication, so no display is needed. The moc output is included
// afterwards because the Q_OBJECT class is defined in this source file and not in a header.
QTEST_GUILESS_MAIN(TestAccount)
#include "testaccount.moc"
