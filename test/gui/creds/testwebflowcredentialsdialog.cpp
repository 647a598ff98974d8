// The re-login dialog in its login-flow-v2 mode against the test server:
// errors in the panel's banner, polling when the dialog is activated again,
// the login leaving as urlCatched, and a close stopping the flow once.

#include "creds/flow2authwidget.h"
#include "creds/webflowcredentialsdialog.h"
#include "fixtures/flow2fixture.h"

#include <QLabel>

using namespace FHC;
using namespace AccountTest;

namespace {
const QString alice = QStringLiteral("alice");
}

class TestWebFlowCredentialsDialog : public QObject, public Flow2Test::Fixture
{
    Q_OBJECT

    AccountPtr _account;

    QLabel *panelBanner(WebFlowCredentialsDialog &dialog)
    {
        auto widget = dialog.findChild<Flow2AuthWidget *>();
        return widget ? widget->findChild<QLabel *>(QStringLiteral("errorLabel")) : nullptr;
    }

    bool waitForCountdown()
    {
        QDeadlineTimer deadline(10000);
        while (!deadline.hasExpired() && _opened.urls.isEmpty())
            QTest::qWait(10);
        return !_opened.urls.isEmpty();
    }

private slots:
    void initTestCase() { QVERIFY(initFlowSuite()); }
    void init()
    {
        QVERIFY(initFlowServer());
        _account = aliceAccount();
    }
    void cleanup() { _account.reset(); }

    void startsTheFlowAtOnceAndIgnoresUrls()
    {
        ConfigFile().setRemotePollInterval(std::chrono::minutes(10));
        WebFlowCredentialsDialog dialog(_account.data(), true);
        QVERIFY(dialog.isUsingLoginFlowV2());
        QVERIFY(waitForCountdown());
        QCOMPARE(_opened.urls.first().path(), QStringLiteral("/index.php/login/v2/flow/") + _server->lastLoginFlowToken());

        // Nothing to load it into: the panel stays, no other view appears.
        const QObjectList before = dialog.children();
        dialog.setUrl(QUrl(_server->url().toString() + QStringLiteral("/index.php/login/flow")));
        QCOMPARE(dialog.children(), before);
        QVERIFY(dialog.findChild<Flow2AuthWidget *>());
        QCOMPARE(_opened.urls.size(), 1);
    }

    void setErrorShowsInThePanelAndRaises()
    {
        WebFlowCredentialsDialog dialog(_account.data(), true);
        QLabel *banner = panelBanner(dialog);
        QVERIFY(banner);
        QVERIFY(!dialog.isVisible());

        dialog.setError(QStringLiteral("Please login with the user: alice"));
        QVERIFY(!banner->isHidden());
        QCOMPARE(banner->text(), QStringLiteral("Please login with the user: alice"));
        QTRY_VERIFY(dialog.isVisible());

        dialog.hide();
        dialog.setError(QString());
        QVERIFY(banner->isHidden());
        QTRY_VERIFY(dialog.isVisible()); // raised all the same
    }

    void activationPollsAtOnceAndLoginLeavesAsUrlCatched()
    {
        ConfigFile().setRemotePollInterval(std::chrono::minutes(10));
        WebFlowCredentialsDialog dialog(_account.data(), true);
        QSignalSpy caught(&dialog, &WebFlowCredentialsDialog::urlCatched);
        QVERIFY(waitForCountdown());
        QVERIFY(_server->grantLoginFlow(_server->lastLoginFlowToken(), alice));

        // Back from the browser: the dialog becomes active and polls without waiting ten minutes.
        dialog.show();
        dialog.activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(&dialog));
        QTRY_COMPARE(caught.size(), 1);
        QCOMPARE(caught.first().at(0).toString(), alice);
        QVERIFY(_server->authenticator().appPasswords(alice).contains(caught.first().at(1).toString()));
        QCOMPARE(caught.first().at(2).toString(), QString());
        // Logging in does not close the dialog: the credentials decide.
        QVERIFY(dialog.isVisible());
    }

    void closeStopsTheFlowOnce_data()
    {
        QTest::addColumn<bool>("escape");
        QTest::newRow("close") << false;
        QTest::newRow("escape") << true;
    }

    void closeStopsTheFlowOnce()
    {
        QFETCH(bool, escape);
        WebFlowCredentialsDialog dialog(_account.data(), true);
        QSignalSpy closed(&dialog, &WebFlowCredentialsDialog::onClose);
        dialog.show();
        QVERIFY(QTest::qWaitForWindowExposed(&dialog));
        QTRY_VERIFY(!_server->requests("POST", QStringLiteral("/poll$")).isEmpty());

        if (escape)
            QTest::keyClick(&dialog, Qt::Key_Escape);
        else
            dialog.close();
        QCOMPARE(closed.size(), 1);
        QVERIFY(!dialog.isVisible());
        // The panel goes, and its flow with it: nothing is left to poll.
        QTRY_VERIFY(!dialog.findChild<Flow2AuthWidget *>());
        QVERIFY(!dialog.findChild<Flow2Auth *>());
        QCOMPARE(closed.size(), 1);

        // Without the panel an error goes to the dialog's own line.
        dialog.setError(QStringLiteral("late"));
        auto lines = dialog.findChildren<QLabel *>();
        QVERIFY(std::any_of(lines.begin(), lines.end(), [](QLabel *l) { return !l->isHidden() && l->text() == QLatin1String("late"); }));
    }
};

QTEST_MAIN(TestWebFlowCredentialsDialog)
#include "testwebflowcredentialsdialog.moc"
