// The Network page: the proxy and bandwidth choices and what they store
// (configuration file and keychain), the localhost note, a folder's next run
// taking the new limits, and the account's next request going through the
// chosen proxy.

#include "creds/keychainchunk.h"
#include "fixtures/folderfixture.h"
#include "fixtures/netjobfixture.h"
#include "common/utility.h"
#include "folders/folder.h"
#include "loopbackguard/localhostname.h"
#include "server/forwardproxy.h"
#include "settings/networksettings.h"

#include <QButtonGroup>
#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QNetworkProxy>
#include <QRadioButton>
#include <QSpinBox>

#include <dlfcn.h>
#include <netdb.h>

using namespace FHC;

// This process answers names below "localhost." itself, so whatever looks one
// up here (a request sent before the proxy is chosen) stays on this machine.
extern "C" int getaddrinfo(const char *node, const char *service, const addrinfo *hints, addrinfo **result)
{
    using Lookup = int (*)(const char *, const char *, const addrinfo *, addrinfo **);
    // Looked up once. RTLD_NEXT finds the next definition after this one, the system's own, so the
    // call below does not come back here.
    static const auto next = reinterpret_cast<Lookup>(dlsym(RTLD_NEXT, "getaddrinfo"));
    // A name such as "quaystone.localhost" is replaced by the loopback address before the real
    // look-up; other names go through unchanged.
    if (isBelowLocalhost(node))
        node = "127.0.0.1";
    return next(node, service, hints, result);
}

namespace {

// A failed read, such as when there is no entry, comes back as an empty string, so rows that
// expect no password compare with that.
QString keychainPassword()
{
    auto job = new KeychainChunk::ReadJob(ConfigFile::keychainProxyPasswordKey());
    return job->exec() ? job->textData() : QString();
}

// Asks for the configuration anew on each call, so it sees what the page has just saved. A missing
// key converts to 0, false or an empty string.
QVariant stored(const QString &key)
{
    return AccountTest::configFile()->value(key);
}

/// Types a value into a line edit as a person does: the text, then leaving the field.
void type(QLineEdit *edit, const QString &text)
{
    // setText() does not emit editingFinished by itself, and the page acts on that signal, so it
    // is sent by hand.
    edit->setText(text);
    emit edit->editingFinished();
}

} // namespace

class TestNetworkSettings : public QObject, public FolderTest::Fixture
{
    Q_OBJECT

    template <typename T>
    static T *find(const QWidget &page, const char *name)
    {
        // The callers use the result without a check, so the warning is there to name the widget
        // that was not found.
        auto widget = page.findChild<T *>(QLatin1String(name));
        if (!widget)
            qWarning() << "no widget" << name;
        return widget;
    }

    // The local AccountPtr ends with this function; the account lives on through the manager, and
    // the caller gets its state to sign it out.
    AccountState *addAccountOn(const QUrl &url)
    {
        AccountPtr account = Account::create();
        account->setUrl(url);
        account->setCredentials(new NetJobTest::TestCredentials(QStringLiteral("alice"), QStringLiteral("pw")));
        return AccountManager::instance()->addAccount(account);
    }

private slots:
    void initTestCase() { QVERIFY(initSuite()); }

    void init()
    {
        QVERIFY(initServerWithoutPush());
        // The keychain is separate from the configuration file, so a password saved by one row
        // would otherwise still be there for the next, and some rows expect none.
        QVERIFY((new KeychainChunk::DeleteJob(ConfigFile::keychainProxyPasswordKey()))->exec());
    }

    void cleanup()
    {
        resetFolders();
        // The application proxy belongs to the whole process and would otherwise still apply to
        // the requests of the next test.
        QNetworkProxy::setApplicationProxy(QNetworkProxy::NoProxy);
    }

    void proxyChoices_data()
    {
        QTest::addColumn<QString>("choice");
        QTest::addColumn<int>("typeIndex");
        QTest::addColumn<QString>("host");
        QTest::addColumn<bool>("auth");
        QTest::addColumn<QString>("password");
        // The stored numbers are those of QNetworkProxy::ProxyType: 0 the system's default, 1
        // SOCKS5, 2 none, 3 HTTP. They differ from typeIndex, the position in the combo box, where
        // HTTP is 0 and SOCKS5 is 1.
        QTest::addColumn<int>("storedType");
        QTest::addColumn<QString>("storedHost");
        QTest::addColumn<QString>("keychain");

        // The older version's details stay for a later manual choice.
        QTest::newRow("no proxy") << "noProxyRadioButton" << 0 << QString() << false << QString() << 2 << "kept.example" << "legacy";
        QTest::newRow("system proxy") << "systemProxyRadioButton" << 0 << QString() << false << QString() << 0 << "kept.example" << "legacy";
        QTest::newRow("HTTP with authentication") << "manualProxyRadioButton" << 0 << "proxy.example" << true << "s3cret" << 3 << "proxy.example" << "s3cret";
        // The password field is emptied while a manual proxy is chosen, so the older "legacy"
        // password has to leave the keychain too.
        QTest::newRow("SOCKS5, password cleared") << "manualProxyRadioButton" << 1 << "socks.example" << false << QString() << 1 << "socks.example" << QString();
        // Without a host the manual choice is stored as none, 2, and the host stored before stays.
        // The password was cleared, and unlike in the first two rows that reaches the keychain.
        QTest::newRow("manual without host") << "manualProxyRadioButton" << 0 << QString() << false << QString() << 2 << "kept.example" << QString();
    }

    void proxyChoices()
    {
        QFETCH(QString, choice);
        QFETCH(int, typeIndex);
        QFETCH(QString, host);
        QFETCH(bool, auth);
        QFETCH(QString, password);

        // As an older version left it: the password in the file.
        {
            // The block ends the settings object before the page is built, so the page finds these
            // values in the file. The password is stored in Base64, as the older format had it.
            auto settings = AccountTest::configFile();
            settings->setValue(QStringLiteral("Proxy/type"), 2);
            settings->setValue(QStringLiteral("Proxy/host"), QStringLiteral("kept.example"));
            settings->setValue(QStringLiteral("Proxy/pass"), QByteArray("legacy").toBase64());
        }

        NetworkSettings page;
        // The page has loaded the older details. By now or on a later save the password moves to
        // the keychain; the checks below want it gone from the file.
        QCOMPARE(find<QLineEdit>(page, "hostLineEdit")->text(), QStringLiteral("kept.example"));
        find<QComboBox>(page, "typeComboBox")->setCurrentIndex(typeIndex);
        find<QSpinBox>(page, "portSpinBox")->setValue(3128);
        find<QCheckBox>(page, "authRequiredcheckBox")->setChecked(auth);
        type(find<QLineEdit>(page, "userLineEdit"), QStringLiteral("ann"));
        type(find<QLineEdit>(page, "passwordLineEdit"), password);
        find<QRadioButton>(page, qPrintable(choice))->click();
        // For the two choices that are not manual, a row without a host retypes the one already
        // shown. For the manual choice the row's host is typed as it is, so an empty one really
        // clears the field.
        type(find<QLineEdit>(page, "hostLineEdit"), host.isNull() && choice != QLatin1String("manualProxyRadioButton") ? QStringLiteral("kept.example") : host);

        QTEST(stored(QStringLiteral("Proxy/type")).toInt(), "storedType");
        QTEST(stored(QStringLiteral("Proxy/host")).toString(), "storedHost");
        QTEST(keychainPassword(), "keychain");
        QVERIFY(!AccountTest::configFile()->contains(QStringLiteral("Proxy/pass")));
        // The other details are checked only where a usable manual proxy was set; in the remaining
        // rows the page has no reason to have stored them.
        if (choice == QLatin1String("manualProxyRadioButton") && !host.isEmpty()) {
            QCOMPARE(stored(QStringLiteral("Proxy/port")).toInt(), 3128);
            QCOMPARE(stored(QStringLiteral("Proxy/needsAuth")).toBool(), auth);
            QCOMPARE(stored(QStringLiteral("Proxy/user")).toString(), QStringLiteral("ann"));
            QVERIFY(find<QLineEdit>(page, "hostLineEdit")->styleSheet().isEmpty());
        }
        // The empty host is marked on the field itself, while the stored type falls back to none.
        if (choice == QLatin1String("manualProxyRadioButton") && host.isEmpty())
            QCOMPARE(find<QLineEdit>(page, "hostLineEdit")->styleSheet(), QStringLiteral("border: 1px solid red"));
    }

    void unsetPortAndShownEmptyManualProxy()
    {
        {
            // A manual HTTP proxy, type 3, with neither host nor port, as a file might hold it.
            auto settings = AccountTest::configFile();
            settings->setValue(QStringLiteral("Proxy/type"), 3);
            settings->setValue(QStringLiteral("Proxy/host"), QString());
            settings->setValue(QStringLiteral("Proxy/port"), 0);
        }
        NetworkSettings page;
        QVERIFY(find<QRadioButton>(page, "manualProxyRadioButton")->isChecked());
        // A stored port of 0 counts as unset and shows as 8080.
        QCOMPARE(find<QSpinBox>(page, "portSpinBox")->value(), 8080);
        // Shown by the program, a manual proxy without a host turns into none.
        page.show();
        QVERIFY(find<QRadioButton>(page, "noProxyRadioButton")->isChecked());
        QCOMPARE(stored(QStringLiteral("Proxy/type")).toInt(), 2);
    }

    // One row for each of the six buttons. The stored mode is 1 for a fixed limit, -1 for
    // automatic and 0 for none.
    void bandwidth_data()
    {
        QTest::addColumn<QString>("button");
        QTest::addColumn<QString>("key");
        QTest::addColumn<int>("mode");
        QTest::newRow("download fixed") << "downloadLimitRadioButton" << "BWLimit/useDownloadLimit" << 1;
        QTest::newRow("download automatic") << "autoDownloadLimitRadioButton" << "BWLimit/useDownloadLimit" << -1;
        QTest::newRow("download none") << "noDownloadLimitRadioButton" << "BWLimit/useDownloadLimit" << 0;
        QTest::newRow("upload fixed") << "uploadLimitRadioButton" << "BWLimit/useUploadLimit" << 1;
        QTest::newRow("upload automatic") << "autoUploadLimitRadioButton" << "BWLimit/useUploadLimit" << -1;
        QTest::newRow("upload none") << "noUploadLimitRadioButton" << "BWLimit/useUploadLimit" << 0;
    }

    void bandwidth()
    {
        QFETCH(QString, button);
        QFETCH(QString, key);
        {
            auto settings = AccountTest::configFile();
            // 5 is none of the three modes, so a right result can only come from the click and not
            // from what was stored before.
            settings->setValue(QStringLiteral("BWLimit/useDownloadLimit"), 5);
            settings->setValue(QStringLiteral("BWLimit/useUploadLimit"), 5);
        }
        NetworkSettings page;
        page.findChild<QRadioButton *>(button)->click();
        QTEST(stored(key).toInt(), "mode");
        // Nothing was typed into the spin boxes, so these are the values they start with. They are
        // stored along with the mode, whichever button was pressed.
        QCOMPARE(stored(QStringLiteral("BWLimit/downloadLimit")).toInt(), 80);
        QCOMPARE(stored(QStringLiteral("BWLimit/uploadLimit")).toInt(), 10);
    }

    void limitsNeverZero()
    {
        // A 0 stored by an older version still loads; the box cannot go to 0 itself.
        {
            auto settings = AccountTest::configFile();
            settings->setValue(QStringLiteral("BWLimit/useDownloadLimit"), 1);
            settings->setValue(QStringLiteral("BWLimit/downloadLimit"), 0);
        }
        NetworkSettings page;
        auto download = find<QSpinBox>(page, "downloadSpinBox");
        auto upload = find<QSpinBox>(page, "uploadSpinBox");
        QVERIFY(find<QRadioButton>(page, "downloadLimitRadioButton")->isChecked());
        QVERIFY(download->isEnabled());
        QCOMPARE(download->minimum(), 1);
        QCOMPARE(upload->minimum(), 1);
        // Moving to 7 first matters: the box would show the loaded 0 as its minimum, 1, and
        // setting 0 would then change nothing and send no signal.
        download->setValue(7);
        QCOMPARE(stored(QStringLiteral("BWLimit/downloadLimit")).toInt(), 7);
        // The box raises 0 to its minimum, so 1 is what reaches the file.
        download->setValue(0);
        QCOMPARE(stored(QStringLiteral("BWLimit/downloadLimit")).toInt(), 1);
    }

    void localhostNote_data()
    {
        QTest::addColumn<QString>("url");
        QTest::addColumn<bool>("note");
        QTest::newRow("localhost") << "http://localhost:8080/" << true;
        QTest::newRow("127.0.0.1") << "http://127.0.0.1/" << true;
        QTest::newRow("127.x") << "https://127.4.5.6/cloud" << true;
        QTest::newRow("::1") << "http://[::1]:8080/" << true;
        QTest::newRow("other host") << "https://cloud.example.org/" << false;
        // Guards against matching by prefix: this name begins with "localhost" but belongs to
        // another domain.
        QTest::newRow("name starting with localhost") << "https://localhost.example.org/" << false;
    }

    void localhostNote()
    {
        QFETCH(QString, url);
        AccountState *account = addAccountOn(QUrl(url));
        QVERIFY(account);
        // Saving the proxy reconnects every account; a signed-out one stays put,
        // so the made-up names are never looked up.
        account->signOutByUi();
        NetworkSettings page;
        auto note = find<QLabel>(page, "labelLocalhost");
        // isHidden() is used because the page is never shown here. isVisible() would be false
        // whatever the note's own state, whereas isHidden() follows what the page set on the
        // label.
        QVERIFY(note->isHidden());
        find<QRadioButton>(page, "manualProxyRadioButton")->click();
        QTEST(!note->isHidden(), "note");
        find<QRadioButton>(page, "noProxyRadioButton")->click();
        QVERIFY(note->isHidden());
    }

    void nextRequestGoesThroughTheProxy_data()
    {
        QTest::addColumn<bool>("authentication");
        QTest::newRow("open proxy") << false;
        QTest::newRow("proxy with authentication") << true;
    }

    void nextRequestGoesThroughTheProxy()
    {
        QFETCH(bool, authentication);
        TestServer::ForwardProxy proxy;
        if (authentication)
            proxy.addUser(QStringLiteral("walker"), QStringLiteral("through-the-gate"));
        QVERIFY(proxy.listenOnLoopback());
        // This is the user at the server; "walker" above is the one at the proxy. Keeping them
        // apart shows which login ended up where.
        _server->addUser(QStringLiteral("bo"), QStringLiteral("pw"));

        // Qt never proxies "localhost" or loopback addresses; a name below
        // "localhost." is proxied, and the test proxy serves it from 127.0.0.1.
        // Qt's look-ups must find this process's answer for such names.
        QCOMPARE(dlsym(RTLD_DEFAULT, "getaddrinfo"), reinterpret_cast<void *>(&getaddrinfo));
        QUrl url = _server->url();
        // The host alone changes. The port stays the test server's, so the proxy reaches it once
        // the name resolves to 127.0.0.1.
        url.setHost(QStringLiteral("quaystone.localhost"));
        AccountPtr account = Account::create();
        account->setUrl(url);
        account->setCredentials(new NetJobTest::TestCredentials(QStringLiteral("bo"), QStringLiteral("pw")));
        AccountState *state = AccountManager::instance()->addAccount(account);
        QVERIFY(state);
        // Signed out, the account makes no checks of its own: each save of the
        // page would start one, and a check replaces the manager that sends the
        // request under test.
        state->signOutByUi();

        NetworkSettings page;
        find<QComboBox>(page, "typeComboBox")->setCurrentIndex(0);
        find<QSpinBox>(page, "portSpinBox")->setValue(proxy.serverPort());
        find<QCheckBox>(page, "authRequiredcheckBox")->setChecked(authentication);
        // The login is typed in both cases. Without the authentication box it must not be used,
        // which the check of passed.user confirms.
        type(find<QLineEdit>(page, "userLineEdit"), QStringLiteral("walker"));
        type(find<QLineEdit>(page, "passwordLineEdit"), QStringLiteral("through-the-gate"));
        type(find<QLineEdit>(page, "hostLineEdit"), proxy.hostName());
        // Chosen last, when the fields are complete, so that this click saves the whole proxy at
        // once.
        find<QRadioButton>(page, "manualProxyRadioButton")->click();
        QVERIFY(find<QLabel>(page, "labelLocalhost")->isHidden());

        // Drops whatever passed while the page was being set up, so the log below starts with the
        // request under test.
        proxy.clearLog();
        QNetworkReply *reply = account->sendRawRequest("GET", Utility::concatUrlPath(url, QStringLiteral("/status.php")));
        // The reply finishes from the event loop, which has not run since the request was sent, so
        // the signal cannot have been missed.
        QSignalSpy finished(reply, &QNetworkReply::finished);
        QVERIFY(NetJobTest::waitFor(finished, 20000));
        QCOMPARE(reply->error(), QNetworkReply::NoError);
        QCOMPARE(reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt(), 200);
        reply->deleteLater();

        QVERIFY(!proxy.requests().isEmpty());
        const auto &passed = proxy.requests().last();
        QCOMPARE(passed.status, 200);
        // A request to a proxy names the destination host in its target, so the name seen here
        // shows that the proxy, and not the client's own connection, was asked to reach it.
        QVERIFY(passed.target.contains("quaystone.localhost"));
        QCOMPARE(passed.user, authentication ? QStringLiteral("walker") : QString());
        // The proxy login is meant for the proxy alone and must not travel on to the server.
        QVERIFY(!passed.forwardedProxyAuthorization);
    }

    void folderNextRunTakesNewLimits()
    {
        const AccountStatePtr state = connectedAlice();
        QVERIFY(state);
        Folder *folder = addFolder(state, QStringLiteral("docs"));
        QVERIFY(folder);
        // Adding the folder scheduled its first sync; the run under test is the one after it.
        QTRY_VERIFY_WITH_TIMEOUT(_folderMan->scheduleQueue().isEmpty() && !_folderMan->isAnySyncRunning(), 20000);
        NetworkSettings page;
        find<QRadioButton>(page, "downloadLimitRadioButton")->click();
        find<QSpinBox>(page, "downloadSpinBox")->setValue(50);
        find<QRadioButton>(page, "autoUploadLimitRadioButton")->click();

        // Both spies exist before startSync(), so neither signal can slip by unnoticed.
        QSignalSpy started(folder, &Folder::syncStarted);
        QSignalSpy finished(folder, &Folder::syncFinished);
        folder->startSync();
        QVERIFY(NetJobTest::waitFor(started));
        // The page counts in thousands of bytes and the engine in bytes: 50 becomes 50000. The
        // limits are read after syncStarted, when the run has taken them over.
        QCOMPARE(folder->engine().downloadLimit(), 50 * 1000);
        // An automatic limit reaches the engine as a negative number, which sets it apart from a
        // byte count; the stored mode, -1, is not passed on as it is.
        QCOMPARE(folder->engine().uploadLimit(), -75);
        // The run has to end before cleanup() takes the folder away.
        QVERIFY(NetJobTest::waitFor(finished, 20000));
    }
};

QTEST_MAIN(TestNetworkSettings)
#include "testnetworksettings.moc"
