// Proxy credentials through the test proxy: held in memory, then read from
// the real keychain, then asked for; parallel requests share one answer and
// a cancel blocks the proxy's later questions.

#include "accounts/accountmanager.h"
#include "common/utility.h"
#include "config/configfile.h"
#include "creds/dummycredentials.h"
#include "creds/proxyauthdialog.h"
#include "creds/proxyauthhandler.h"
#include "fixtures/credsfixture.h"
#include "fixtures/scriptedprompter.h"
#include "network/abstractnetworkjob.h"
#include "server/forwardproxy.h"
#include "server/testserver.h"

#include <QAuthenticator>
#include <QLabel>
#include <QLineEdit>
#include <QNetworkProxy>
#include <QNetworkReply>
#include <QSettings>
#include <QtTest>

using namespace FHC;
using PromptTest::ScopedPrompter;

namespace {

const QString proxyUser = QStringLiteral("walker");
const QString proxyPassword = QStringLiteral("through-the-gate");

// The user's part: fills the dialog and presses OK or Cancel.
PromptTest::ScriptedPrompter::DialogScript answer(const QString &user, const QString &password, bool ok = true)
{
    return [user, password, ok](QDialog *dialog) {
        dialog->findChild<QLineEdit *>(QStringLiteral("usernameEdit"))->setText(user);
        dialog->findChild<QLineEdit *>(QStringLiteral("passwordEdit"))->setText(password);
        return ok ? QDialog::Accepted : QDialog::Rejected;
    };
}

struct Outcome
{
    int status = 0;
    QNetworkReply::NetworkError error = QNetworkReply::NoError;
    QString message; // what jobs report
};

} // namespace

class TestProxyAuthHandler : public QObject
{
    Q_OBJECT

    QTemporaryDir _configDir;
    TestServer::Server _server;
    std::unique_ptr<TestServer::ForwardProxy> _proxy;
    QNetworkProxy _useProxy;

    AccountPtr makeAccount()
    {
        AccountPtr account = AccountManager::instance()->createAccount();
        account->setUrl(_server.url());
        account->setCredentials(new DummyCredentials);
        // As the system proxy would be used; Qt's application-wide proxy
        // leaves loopback addresses alone.
        account->sharedNetworkAccessManager()->setProxy(_useProxy);
        return account;
    }

    QUrl statusUrl() const { return Utility::concatUrlPath(_server.url(), QStringLiteral("/status.php")); }
    QString key() const { return QStringLiteral("127.0.0.1:%1").arg(_proxy->serverPort()); }

    static Outcome waitFor(QNetworkReply *reply)
    {
        QSignalSpy finished(reply, &QNetworkReply::finished);
        if (!reply->isFinished())
            finished.wait(30000);
        Outcome outcome { reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt(), reply->error(),
            networkReplyErrorString(*reply) };
        reply->deleteLater();
        return outcome;
    }

    Outcome get(const AccountPtr &account) { return waitFor(account->sendRawRequest("GET", statusUrl())); }

    void storeCreds(const QString &password)
    {
        QSettings settings(ConfigFile().configFile(), QSettings::IniFormat);
        settings.setValue(QStringLiteral("Proxy/Credentials/%1/username").arg(key()), proxyUser);
        settings.sync();
        QVERIFY(CredsTest::writeTextEntry(key() + QStringLiteral("/password"), password));
    }

    QString storedUser() const
    {
        QSettings settings(ConfigFile().configFile(), QSettings::IniFormat);
        return settings.value(QStringLiteral("Proxy/Credentials/%1/username").arg(key())).toString();
    }

private slots:
    void initTestCase()
    {
        QVERIFY(_configDir.isValid());
        QVERIFY(ConfigFile::setConfDir(_configDir.path()));
        QVERIFY(_server.start());
        QVERIFY(ProxyAuthHandler::instance()->dialog());
    }

    // A new proxy per test: the handler holds the state of one proxy at a time.
    void init()
    {
        _proxy = std::make_unique<TestServer::ForwardProxy>();
        _proxy->addUser(proxyUser, proxyPassword);
        QVERIFY(_proxy->listenOnLoopback());
        _useProxy = QNetworkProxy(QNetworkProxy::HttpProxy, _proxy->hostName(), _proxy->serverPort());
        _server.log().clear();
    }

    void cleanup()
    {
        ConfigFile().setProxyType(QNetworkProxy::DefaultProxy);
    }

    void challengeWhileStoring_data()
    {
        QTest::addColumn<bool>("readBefore");
        // First in the suite: no keychain read has ever started.
        QTest::newRow("no read yet") << false;
        QTest::newRow("after a read for another proxy") << true;
    }

    // A second challenge, with no dialog open, while the user's answer is
    // being written: it waits for the write and gets that answer.
    void challengeWhileStoring()
    {
        QFETCH(bool, readBefore);
        if (readBefore) {
            storeCreds(proxyPassword);
            QCOMPARE(get(makeAccount()).status, 200); // from the keychain
        }
        const QString otherUser = QStringLiteral("runner");
        const QString otherPassword = QStringLiteral("past-the-post");
        TestServer::ForwardProxy other;
        other.addUser(otherUser, otherPassword);
        QVERIFY(other.listenOnLoopback());
        _useProxy.setPort(other.serverPort());
        const QNetworkProxy otherProxy = _useProxy;

        AccountPtr second = makeAccount();
        QAuthenticator nested;
        ScopedPrompter prompter;
        const auto fill = answer(otherUser, otherPassword);
        prompter->dialogs = { [&](QDialog *dialog) {
            // Arrives once the dialog is closed and the answer is being stored.
            QTimer::singleShot(0, second.data(), [&] { emit second->proxyAuthenticationRequired(otherProxy, &nested); });
            return fill(dialog);
        } };
        CredsTest::LogRecorder log(QStringLiteral("tidewell.gui.credentials.proxy.info=true"));
        QCOMPARE(get(makeAccount()).status, 200);
        QCOMPARE(prompter->askedDialogs.size(), 1);
        QCOMPARE(log.text().count(QStringLiteral("storing")), 1);
        QCOMPARE(nested.user(), otherUser);
        QCOMPARE(nested.password(), otherPassword);
        QCOMPARE(CredsTest::readEntry(QStringLiteral("127.0.0.1:%1/password").arg(other.serverPort())).data, otherPassword.toUtf8());
    }

    // Asked once, stored; another account gets the answer from memory; after
    // another proxy was in use, the keychain answers.
    void dialogThenMemoryThenKeychain()
    {
        ScopedPrompter prompter;
        prompter->dialogs = { answer(proxyUser, proxyPassword) };
        AccountPtr first = makeAccount();
        QCOMPARE(get(first).status, 200);
        QCOMPARE(prompter->askedDialogs.size(), 1);
        auto dialog = qobject_cast<ProxyAuthDialog *>(prompter->askedDialogs.first().data());
        QVERIFY(dialog);
        QCOMPARE(dialog->findChild<QLabel *>(QStringLiteral("proxyAddress"))->text(), key());
        QCOMPARE(storedUser(), proxyUser);
        const auto entry = CredsTest::readEntry(key() + QStringLiteral("/password"));
        QCOMPARE(entry.error, QKeychain::NoError);
        QCOMPARE(entry.data, proxyPassword.toUtf8());
        QVERIFY(!QSettings(ConfigFile().configFile(), QSettings::IniFormat).allKeys().join(' ').contains(proxyPassword));

        AccountPtr second = makeAccount();
        QCOMPARE(get(second).status, 200);
        QCOMPARE(prompter->askedDialogs.size(), 1);

        // Another proxy in between: its own question (cancelled here).
        const quint16 port = _proxy->serverPort();
        TestServer::ForwardProxy other;
        other.addUser(proxyUser, proxyPassword);
        QVERIFY(other.listenOnLoopback());
        _useProxy.setPort(other.serverPort());
        QCOMPARE(get(makeAccount()).error, QNetworkReply::ProxyAuthenticationRequiredError);
        QCOMPARE(prompter->askedDialogs.size(), 2);

        // Back to the first: memory was dropped, the keychain answers without a question.
        _useProxy.setPort(port);
        QCOMPARE(get(makeAccount()).status, 200);
        QCOMPARE(prompter->askedDialogs.size(), 2);
        QVERIFY(_proxy->count(200) >= 3);
    }

    // Several requests of two accounts at once: one question, one answer for all.
    void parallelRequestsShareOneAnswer()
    {
        ScopedPrompter prompter;
        prompter->dialogs = { answer(proxyUser, proxyPassword) };
        prompter->dialogDelayMs = 300; // the others pile up meanwhile
        AccountPtr one = makeAccount();
        AccountPtr two = makeAccount();
        QList<QNetworkReply *> replies;
        for (int i = 0; i < 3; ++i) {
            replies.append(one->sendRawRequest("GET", statusUrl()));
            replies.append(two->sendRawRequest("GET", statusUrl()));
        }
        for (QNetworkReply *reply : qAsConst(replies))
            QCOMPARE(waitFor(reply).status, 200);
        QCOMPARE(prompter->askedDialogs.size(), 1);
        QCOMPARE(_server.log().requests().size(), 6);
    }

    // Cancel: this request fails and so do later ones for the proxy, unasked.
    void cancelBlocksLaterQuestions()
    {
        ScopedPrompter prompter;
        prompter->dialogs = { answer(proxyUser, proxyPassword, false), answer(proxyUser, proxyPassword) };
        AccountPtr account = makeAccount();
        QCOMPARE(get(account).error, QNetworkReply::ProxyAuthenticationRequiredError);
        QCOMPARE(get(makeAccount()).error, QNetworkReply::ProxyAuthenticationRequiredError);
        QCOMPARE(prompter->askedDialogs.size(), 1);
        QVERIFY(_server.log().requests().isEmpty());
        QVERIFY(storedUser().isEmpty());
    }

    // A stored password the proxy refuses: the same manager asks again, the
    // dialog opens at once and its answer replaces the stored one.
    void refusedCredentialsAskAgain()
    {
        storeCreds(QStringLiteral("stale"));
        ScopedPrompter prompter;
        prompter->dialogs = { answer(proxyUser, proxyPassword) };
        QCOMPARE(get(makeAccount()).status, 200);
        QCOMPARE(prompter->askedDialogs.size(), 1);
        QCOMPARE(CredsTest::readEntry(key() + QStringLiteral("/password")).data, proxyPassword.toUtf8());
        QVERIFY(_proxy->count(407) >= 2); // none, then the stale one
    }

    void explicitProxyIsNotAnswered_data()
    {
        QTest::addColumn<bool>("needsAuth");
        QTest::addColumn<QString>("message");
        QTest::newRow("no user set") << false << "The proxy server requires a user and password. Set them in Settings, Network.";
        QTest::newRow("wrong password set")
            << true << "The proxy server refused the configured user and password. Change them in Settings, Network.";
    }

    // An explicitly configured proxy takes its credentials from the network
    // settings, and a refusal says so.
    void explicitProxyIsNotAnswered()
    {
        QFETCH(bool, needsAuth);
        QFETCH(QString, message);
        const QString wrongPassword = QStringLiteral("not-the-gate");
        QVERIFY(ConfigFile().setProxyType(QNetworkProxy::HttpProxy, _proxy->hostName(), _proxy->serverPort(), needsAuth,
            needsAuth ? proxyUser : QString(), needsAuth ? wrongPassword : QString()));
        if (needsAuth) {
            // As the application-wide proxy carries them.
            _useProxy.setUser(proxyUser);
            _useProxy.setPassword(wrongPassword);
        }
        ScopedPrompter prompter;
        prompter->dialogs = { answer(proxyUser, proxyPassword) };
        const Outcome outcome = get(makeAccount());
        QCOMPARE(outcome.error, QNetworkReply::ProxyAuthenticationRequiredError);
        QCOMPARE(outcome.message, message);
        QVERIFY(prompter->askedDialogs.isEmpty());
        QCOMPARE(_proxy->count(407), needsAuth ? 2 : 1); // the configured password was tried
    }
};

QTEST_MAIN(TestProxyAuthHandler)
#include "testproxyauthhandler.moc"
