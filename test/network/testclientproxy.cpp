/*
 * Checks that a stored proxy configuration ends up in Qt's process-wide application proxy, and
 * that the system proxy look-up answers asynchronously. init() points the configuration at a
 * temporary directory, deletes the file there and plants a sentinel proxy, so each row can tell
 * "set", "cleared" and "left alone" apart. The configuration tests write through ConfigFile and
 * let ClientProxy read it back. The look-up test instead drives the environment and collects the
 * answer in a small receiver object.
 */
#include "network/clientproxy.h"
#include "config/configfile.h"

#include <QNetworkProxyFactory>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

using namespace FHC;

// The look-up is given its receiver as a QObject plus a SLOT() string, so this must be a
// moc-processed class with a real slot; a lambda would not do.
class ProxyReceiver : public QObject
{
    Q_OBJECT
public:
    QList<QNetworkProxy> received;
public slots:
    void slotProxy(const QNetworkProxy &proxy) { received.append(proxy); }
};

class TestClientProxy : public QObject
{
    Q_OBJECT

    QTemporaryDir _dir;

private slots:
    void init()
    {
        // Comes before the removal, so that configFile() names a file in the temporary directory
        // rather than the user's own configuration.
        QVERIFY(ConfigFile::setConfDir(_dir.path()));
        QFile::remove(ConfigFile().configFile());
        // The application proxy is global and would otherwise carry over from the previous row.
        // Host "sentinel" and port 1 match no configured value, so finding them later proves that
        // set-up changed nothing.
        QNetworkProxy::setApplicationProxy(QNetworkProxy(QNetworkProxy::HttpProxy, QStringLiteral("sentinel"), 1));
    }

    void testPrint_data()
    {
        QTest::addColumn<int>("type");
        QTest::addColumn<QString>("expected");
        QTest::newRow("http") << int(QNetworkProxy::HttpProxy) << "HttpProxy://proxy:8080";
        QTest::newRow("socks") << int(QNetworkProxy::Socks5Proxy) << "Socks5Proxy://proxy:8080";
        QTest::newRow("default") << int(QNetworkProxy::DefaultProxy) << "DefaultProxy://proxy:8080";
        QTest::newRow("ftp caching") << int(QNetworkProxy::FtpCachingProxy) << "FtpCachingProxy://proxy:8080";
    }

    void testPrint()
    {
        QFETCH(int, type);
        QFETCH(QString, expected);
        QNetworkProxy proxy;
        proxy.setType(static_cast<QNetworkProxy::ProxyType>(type));
        proxy.setHostName(QStringLiteral("proxy"));
        proxy.setPort(8080);
        QCOMPARE(ClientProxy::printQNetworkProxy(proxy), expected);
    }

    void testNoConfigurationUsesSystemDefault()
    {
        QVERIFY(!ConfigFile().exists());
        QVERIFY(ClientProxy::isUsingSystemDefault());
        // Replaces the sentinel. Qt stores a default-type application proxy as NoProxy, which is
        // what must still be there after set-up without a configuration.
        QNetworkProxy::setApplicationProxy(QNetworkProxy());
        ClientProxy().setupQtProxyFromConfig();
        QCOMPARE(QNetworkProxy::applicationProxy().type(), QNetworkProxy::NoProxy);
        QVERIFY(!QNetworkProxyFactory::usesSystemConfiguration());
    }

    void testFromConfiguration_data()
    {
        QTest::addColumn<int>("type");
        QTest::addColumn<QString>("host");
        QTest::addColumn<bool>("needsAuth");
        QTest::addColumn<int>("expectedType");
        QTest::addColumn<QString>("expectedHost");
        QTest::addColumn<QString>("expectedUser");

        const int http = QNetworkProxy::HttpProxy;
        const int socks = QNetworkProxy::Socks5Proxy;
        QTest::newRow("http") << http << "proxy.example" << false << http << "proxy.example" << "";
        // The settings written are the same as in the row above except for needsAuth, so only that
        // flag decides whether the stored user and password reach the proxy.
        QTest::newRow("http with auth") << http << "proxy.example" << true << http << "proxy.example" << "pu";
        QTest::newRow("socks") << socks << "socks.example" << false << socks << "socks.example" << "";
        // An HTTP type without a host still replaces the sentinel, but with a bare proxy: no host,
        // port 0 and no credentials, although needsAuth is true.
        QTest::newRow("http without host") << http << "" << true << http << "" << "";
        QTest::newRow("no proxy") << int(QNetworkProxy::NoProxy) << "" << false << int(QNetworkProxy::NoProxy) << "" << "";
        // Kinds the settings cannot choose leave the proxy as it was.
        QTest::newRow("http caching") << int(QNetworkProxy::HttpCachingProxy) << "" << false << http << "sentinel" << "";
        QTest::newRow("ftp caching") << int(QNetworkProxy::FtpCachingProxy) << "" << false << http << "sentinel" << "";
        // 17 is no value of QNetworkProxy::ProxyType, so this covers a number in the settings that
        // maps to no kind at all.
        QTest::newRow("unknown") << 17 << "" << false << http << "sentinel" << "";
    }

    void testFromConfiguration()
    {
        QFETCH(int, type);
        QFETCH(QString, host);
        QFETCH(bool, needsAuth);
        QFETCH(int, expectedType);
        QFETCH(QString, expectedHost);
        QFETCH(QString, expectedUser);

        ConfigFile cfg;
        // Port and credentials are passed in every row, even where the expected proxy has none, to
        // show that set-up leaves them out itself.
        cfg.setProxyType(type, host, 3128, needsAuth, QStringLiteral("pu"), QStringLiteral("pp"));
        QVERIFY(cfg.exists());
        QCOMPARE(ClientProxy::isUsingSystemDefault(), false);

        ClientProxy().setupQtProxyFromConfig();
        const QNetworkProxy proxy = QNetworkProxy::applicationProxy();
        QCOMPARE(int(proxy.type()), expectedType);
        QCOMPARE(proxy.hostName(), expectedHost);
        QCOMPARE(proxy.user(), expectedUser);
        QCOMPARE(proxy.password(), expectedUser.isEmpty() ? QString() : QStringLiteral("pp"));
        // The port is compared only where a configured host took effect; the sentinel keeps its
        // port 1.
        if (!expectedHost.isEmpty() && expectedHost != QStringLiteral("sentinel"))
            QCOMPARE(proxy.port(), quint16(3128));
        // Holds for the "http without host" row alone: 3128 was stored, yet 0 is expected.
        if (host.isEmpty() && type == http())
            QCOMPARE(proxy.port(), quint16(0));
    }

    // The look-up runs on the pool and answers on the receiver's thread,
    // following the environment's proxy variables.
    void testSystemLookup_data()
    {
        QTest::addColumn<QByteArray>("httpProxy");
        QTest::addColumn<int>("expectedType");
        QTest::addColumn<QString>("expectedHost");
        QTest::newRow("none") << QByteArray() << int(QNetworkProxy::NoProxy) << "";
        QTest::newRow("from environment") << QByteArray("http://proxy.example:3128") << int(QNetworkProxy::HttpProxy) << "proxy.example";
    }

    void testSystemLookup()
    {
        QFETCH(QByteArray, httpProxy);
        QFETCH(int, expectedType);
        QFETCH(QString, expectedHost);

        if (httpProxy.isEmpty())
            qunsetenv("http_proxy");
        else
            qputenv("http_proxy", httpProxy);
        // An exclusion list inherited from the shell could exempt the host looked up below and
        // hide the proxy.
        qputenv("no_proxy", "");

        ProxyReceiver receiver;
        ClientProxy::lookupSystemProxyAsync(QUrl(QStringLiteral("http://cloud.example.org/")), &receiver,
            SLOT(slotProxy(QNetworkProxy)));
        // Runs the event loop until the answer is delivered. The variables are reset only
        // afterwards, because the look-up may still be reading them on its own thread.
        QTRY_COMPARE(receiver.received.size(), 1);
        qunsetenv("http_proxy");
        qunsetenv("no_proxy");
        QCOMPARE(int(receiver.received.first().type()), expectedType);
        QCOMPARE(receiver.received.first().hostName(), expectedHost);
    }

private:
    static int http() { return QNetworkProxy::HttpProxy; }
};

QTEST_GUILESS_MAIN(TestClientProxy)
#include "testclientproxy.moc"
