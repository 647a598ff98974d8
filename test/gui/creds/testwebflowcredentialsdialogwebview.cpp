// The re-login dialog in its web-view mode against the test server: the
// server's login flow filled in inside the view, the caught login leaving as
// urlCatched and taken by the web-flow credentials, errors on the dialog's
// own line, and the view going after a close.

#include "creds/webflowcredentials.h"
#include "creds/webflowcredentialsdialog.h"
#include "creds/webview.h"
#include "fixtures/accountfixture.h"
#include "fixtures/dialogdriver.h"
#include "fixtures/scriptedprompter.h"
#include "fixtures/webviewfixture.h"

#include <QJsonObject>
#include <QLabel>

using namespace FHC;
using namespace AccountTest;
using namespace PromptTest;
using namespace WebViewTest;

namespace {
const QString alice = QStringLiteral("alice");
}

class TestWebFlowCredentialsDialogWebView : public QObject, public Fixture
{
    Q_OBJECT

    AccountPtr _account;
    std::unique_ptr<ScopedPrompter> _prompter;

    QUrl loginFlowUrl() const { return QUrl(_server->url().toString() + QStringLiteral("/index.php/login/flow")); }

    static QLabel *visibleLine(WebFlowCredentialsDialog &dialog, const QString &text)
    {
        for (QLabel *label : dialog.findChildren<QLabel *>()) {
            if (!label->isHidden() && label->text() == text)
                return label;
        }
        return nullptr;
    }

    // The self-signed certificate's question, answered Yes.
    bool acceptCertificate()
    {
        if (!QTest::qWaitFor([&] { return !(*_prompter)->held.isEmpty(); }, 20000))
            return false;
        (*_prompter)->held.takeFirst()(0);
        return true;
    }

private slots:
    void initTestCase() { QVERIFY(initSuite()); }

    void init()
    {
        TestServer::Server::Options options;
        options.https = true;
        options.push = false;
        QVERIFY(initServer(options));
        _account = AccountManager::instance()->createAccount();
        _account->setUrl(_server->url());
        _account->setCredentials(new WebFlowCredentials(alice, _appPassword));
        _prompter = std::make_unique<ScopedPrompter>();
        (*_prompter)->holdChoices = true;
    }

    void cleanup()
    {
        _prompter.reset();
        _account.reset();
    }

    void loginThroughTheServersPage()
    {
        WebFlowCredentialsDialog dialog(_account.data(), false);
        QVERIFY(!dialog.isUsingLoginFlowV2());
        QSignalSpy caught(&dialog, &WebFlowCredentialsDialog::urlCatched);
        dialog.setInfo(QStringLiteral("You have been logged out of %1 as user %2. Please login again.").arg(_server->url().host(), alice));
        dialog.setUrl(loginFlowUrl());
        dialog.resize(800, 700);
        dialog.show();
        QVERIFY(acceptCertificate());

        auto view = dialog.findChild<QWebEngineView *>();
        QVERIFY(view);
        QVERIFY(logInAndGrant(view->page(), alice, QStringLiteral("secret")));

        QVERIFY(caught.count() > 0 || caught.wait(20000));
        QCOMPARE(caught.count(), 1);
        QCOMPARE(caught.first().at(0).toString(), alice);
        const QString appPassword = caught.first().at(1).toString();
        QVERIFY(appPassword != _appPassword);
        QVERIFY(_server->authenticator().appPasswords(alice).contains(appPassword));
        QCOMPARE(caught.first().at(2).toString(), _server->url().toString());
        // Logging in does not close the dialog: the credentials decide.
        QVERIFY(dialog.isVisible());

        // Every page of the flow went out with the client's headers.
        const auto pages = _server->requests(QByteArray(), QStringLiteral("^/index\\.php/login"));
        QVERIFY(pages.size() >= 3); // the form, the login post, the grant
        for (const auto &request : pages)
            QCOMPARE(request.header("OCS-APIREQUEST"), QByteArray("true"));
    }

    // A revoked app password on a server that logs in through the web view: the credentials
    // open the dialog, the user logs in inside it, the new app password is theirs and stored.
    void credentialsTakeTheLogin()
    {
        auto credentials = new WebFlowCredentials(alice, QStringLiteral("revoked"));
        _account->setCredentials(credentials);
        _account->setId(QStringLiteral("21"));
        _account->setServerVersion(QStringLiteral("24.0.0"));
        _account->setApprovedCerts({ _server->certificate().certificate });
        _server->mergeCapabilities(QJsonObject { { QStringLiteral("widereach"), QJsonObject { { QStringLiteral("desktoplogin"), 1 } } } });
        QSignalSpy asked(credentials, &AbstractCredentials::asked);

        credentials->askFromUser();
        QPointer<WebFlowCredentialsDialog> dialog = DialogTest::waitForDialog<WebFlowCredentialsDialog>();
        QVERIFY(dialog);
        QVERIFY(!dialog->isUsingLoginFlowV2());
        QVERIFY(acceptCertificate());
        auto view = dialog->findChild<QWebEngineView *>();
        QVERIFY(view);
        QCOMPARE(view->url(), loginFlowUrl());
        QVERIFY(logInAndGrant(view->page(), alice, QStringLiteral("secret")));

        QVERIFY(asked.count() > 0 || asked.wait(20000));
        QCOMPARE(asked.count(), 1);
        QCOMPARE(credentials->user(), alice);
        const QString appPassword = credentials->password();
        QVERIFY(appPassword != QStringLiteral("revoked"));
        QVERIFY(_server->authenticator().appPasswords(alice).contains(appPassword));
        QVERIFY(waitForEntry(passwordKey(_server->url(), alice, _account->id()), QKeychain::NoError, appPassword.toUtf8()));
        QTRY_VERIFY(!dialog);
        QCOMPARE(asked.count(), 1); // closing it after the login is no cancel
    }

    void errorsGoToTheDialogsLine()
    {
        WebFlowCredentialsDialog dialog(_account.data(), false);
        const QString message = QStringLiteral("Please login with the user: alice");
        dialog.setError(message);
        QVERIFY(visibleLine(dialog, message));
        QTRY_VERIFY(dialog.isVisible());

        dialog.hide();
        dialog.setError(QString());
        QVERIFY(!visibleLine(dialog, message));
        QTRY_VERIFY(dialog.isVisible()); // raised all the same
    }

    // The view goes later, not in the middle of the close; afterwards a URL changes nothing.
    void closeDropsTheView()
    {
        WebFlowCredentialsDialog dialog(_account.data(), false);
        QSignalSpy closed(&dialog, &WebFlowCredentialsDialog::onClose);
        QSignalSpy activated(&dialog, &WebFlowCredentialsDialog::onActivate);
        dialog.show();
        dialog.activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(&dialog));
        QVERIFY(activated.count() >= 1);
        QVERIFY(_server->requests().isEmpty()); // activation loads nothing

        QPointer<WebView> view = dialog.findChild<WebView *>();
        QVERIFY(view);
        dialog.close();
        QCOMPARE(closed.count(), 1);
        QVERIFY(view); // deferred
        QTRY_VERIFY(!view);

        dialog.setUrl(loginFlowUrl());
        QVERIFY(!dialog.findChild<QWebEngineView *>());
        QCOMPARE(closed.count(), 1);
    }
};

WEBVIEW_TEST_MAIN(TestWebFlowCredentialsDialogWebView)
#include "testwebflowcredentialsdialogwebview.moc"
