// The flow-v2 panel: its status line and spinner per status, the copied-link
// hold, results in the banner, copying the link through its label, and a
// reset that stops the flow.

#include "creds/flow2authwidget.h"
#include "creds/linklabel.h"
#include "desktop/qprogressindicator.h"
#include "fixtures/flow2fixture.h"

#include <QClipboard>
#include <QGuiApplication>
#include <QLabel>

using namespace FHC;
using namespace AccountTest;

namespace {
// Looks up the child widgets of one Flow2AuthWidget, so that the tests check what the user sees
// and not the widget's own state. The pointers belong to the widget, so a Panel has to be made
// after it and must not be used once the widget is gone.
struct Panel
{
    // The names must match the object names set inside the widget, since findChild() gives null
    // for a name it does not find. The spinner is found by its type alone.
    explicit Panel(Flow2AuthWidget *w)
        : status(w->findChild<QLabel *>(QStringLiteral("statusLabel")))
        , error(w->findChild<QLabel *>(QStringLiteral("errorLabel")))
        , copyLink(w->findChild<LinkLabel *>(QStringLiteral("copyLinkLabel")))
        , openLink(w->findChild<LinkLabel *>(QStringLiteral("openLinkLabel")))
        , spinner(w->findChild<QProgressIndicator *>())
    {
    }
    bool linksEnabled() const { return copyLink->isEnabled() && openLink->isEnabled(); }
    // This is not the opposite of linksEnabled(): with one link enabled and the other disabled
    // both return false, so a half-switched panel fails either check.
    bool linksDisabled() const { return !copyLink->isEnabled() && !openLink->isEnabled(); }

    QLabel *status;
    QLabel *error;
    LinkLabel *copyLink;
    LinkLabel *openLink;
    QProgressIndicator *spinner;
};
}

// Some tests feed the widget by calling its slots directly, which needs no server. Those that call
// startAuth() run a real flow against the fixture's server and have to wait for it with QTRY_
// macros.
class TestFlow2AuthWidget : public QObject, public Flow2Test::Fixture
{
    Q_OBJECT

private slots:
    void initTestCase() { QVERIFY(initFlowSuite()); }
    void init() { QVERIFY(initFlowServer()); }

    void statusLine_data()
    {
        QTest::addColumn<int>("status");
        QTest::addColumn<int>("seconds");
        QTest::addColumn<QString>("text");
        QTest::addColumn<bool>("busy");
        // The status travels as an int column and is cast back to PollStatus in statusLine(). The
        // seconds show up in the text of the countdown row only: 5 becomes "(5)".
        QTest::newRow("fetching") << int(Flow2Auth::FetchingToken) << 0 << QStringLiteral("Starting authorization\u2026") << true;
        QTest::newRow("countdown") << int(Flow2Auth::Countdown) << 5 << QStringLiteral("Waiting for authorization\u2026 (5)") << false;
        QTest::newRow("polling") << int(Flow2Auth::Polling) << 0 << QStringLiteral("Polling for authorization\u2026") << true;
        QTest::newRow("copied") << int(Flow2Auth::LinkCopied) << 0 << QStringLiteral("Link copied to clipboard.") << false;
    }

    void statusLine()
    {
        QFETCH(int, status);
        QFETCH(int, seconds);
        QFETCH(QString, text);
        QFETCH(bool, busy);
        Flow2AuthWidget widget;
        Panel panel(&widget);
        QVERIFY(panel.status->isHidden()); // nothing to say yet

        widget.slotStatusChanged(Flow2Auth::PollStatus(status), seconds);
        QCOMPARE(panel.status->text(), text);
        QVERIFY(!panel.status->isHidden());
        QCOMPARE(!panel.spinner->isHidden(), busy);
        // A hidden spinner must have stopped as well, so visibility and animation are compared
        // separately.
        QCOMPARE(panel.spinner->isAnimated(), busy);
        // Busy or showing the copied link: neither link can be used.
        QCOMPARE(panel.linksEnabled(), status == Flow2Auth::Countdown);
    }

    void copyLinkPutsTheLinkOnTheClipboardAndHoldsThreeTicks()
    {
        Flow2Auth::setTickInterval(60000); // the test gives the ticks itself
        const AccountPtr account = aliceAccount();
        Flow2AuthWidget widget;
        Panel panel(&widget);
        widget.startAuth(account.data());
        // The flow gets its link from the server asynchronously, so the click has to wait until
        // the browser was asked for. Clearing the clipboard after that makes sure that the text
        // read below comes from the click.
        QTRY_COMPARE(_opened.urls.size(), 1);
        QGuiApplication::clipboard()->clear();

        QTest::mouseClick(panel.copyLink, Qt::LeftButton);
        QTRY_COMPARE(panel.status->text(), QStringLiteral("Link copied to clipboard."));
        const QString link = QGuiApplication::clipboard()->text();
        // The copied link ends in the last token the server gave out. Together with the second
        // POST below, this shows that copying fetches a new link and does not reuse the one
        // already opened in the browser.
        QCOMPARE(QUrl(link).path(), QStringLiteral("/index.php/login/v2/flow/") + _server->lastLoginFlowToken());
        QCOMPARE(_opened.urls.size(), 1); // copying opens no browser
        QCOMPARE(_server->requests("POST", QStringLiteral("^/index\\.php/login/v2$")).size(), 2); // a fresh token

        // The hold swallows three countdown reports, here 3, 2 and 1, with the text unchanged and
        // both links off. The fourth report, with 7 seconds, is the first one to show.
        for (int tick = 3; tick > 0; --tick) {
            widget.slotStatusChanged(Flow2Auth::Countdown, tick);
            QCOMPARE(panel.status->text(), QStringLiteral("Link copied to clipboard."));
            QVERIFY(panel.linksDisabled());
        }
        widget.slotStatusChanged(Flow2Auth::Countdown, 7);
        QCOMPARE(panel.status->text(), QStringLiteral("Waiting for authorization\u2026 (7)"));
        QVERIFY(panel.linksEnabled());

        // A poll in between ends the hold at once.
        widget.slotStatusChanged(Flow2Auth::LinkCopied, 0);
        widget.slotStatusChanged(Flow2Auth::Polling, 0);
        // Without the Polling report before it, this would be the first of three held ticks and
        // the label would still show the copied-link text.
        widget.slotStatusChanged(Flow2Auth::Countdown, 9);
        QCOMPARE(panel.status->text(), QStringLiteral("Waiting for authorization\u2026 (9)"));
    }

    void resultsInTheBanner_data()
    {
        QTest::addColumn<int>("result");
        QTest::addColumn<QString>("error");
        QTest::addColumn<QString>("banner");
        // The error column goes into slotAuthResult() and the banner column is what must come out.
        // A server error is passed on with its markup untouched, NotSupported brings a text of its
        // own, and an empty banner stands for a hidden label.
        QTest::newRow("error, with markup") << int(Flow2Auth::Error) << QStringLiteral("Error returned from the server: <em>x</em>")
                                            << QStringLiteral("Error returned from the server: <em>x</em>");
        QTest::newRow("no browser") << int(Flow2Auth::NotSupported) << QString()
                                    << QStringLiteral("Unable to open the Browser, please copy the link to your Browser.");
        QTest::newRow("logged in") << int(Flow2Auth::LoggedIn) << QString() << QString();
    }

    void resultsInTheBanner()
    {
        QFETCH(int, result);
        QFETCH(QString, error);
        QFETCH(QString, banner);
        Flow2AuthWidget widget;
        Panel panel(&widget);
        QSignalSpy passed(&widget, &Flow2AuthWidget::authResult);
        // The banner is made visible first, so the "logged in" row shows that a result takes away
        // an earlier error, not merely that none was ever set.
        widget.setError(QStringLiteral("earlier"));
        QVERIFY(!panel.error->isHidden());

        widget.slotAuthResult(Flow2Auth::Result(result), error, QStringLiteral("alice"), QStringLiteral("pw"));
        QCOMPARE(panel.error->isHidden(), banner.isEmpty());
        if (!banner.isEmpty())
            QCOMPARE(panel.error->text(), banner);
        QCOMPARE(panel.error->textFormat(), Qt::RichText);
        QVERIFY(panel.status->isHidden());
        // The widget passes each of these results on exactly once, failures included, with the
        // user still the third argument.
        QCOMPARE(passed.size(), 1);
        QCOMPARE(passed.first().at(2).toString(), QStringLiteral("alice"));

        widget.setError(QString());
        QVERIFY(panel.error->isHidden());
    }

    void resetWithoutAccountStopsTheFlow()
    {
        // With ten minutes between polls the flow stays in its countdown while the test runs, so
        // no poll of its own can change the status. This has to be set before startAuth().
        ConfigFile().setRemotePollInterval(std::chrono::minutes(10));
        const AccountPtr account = aliceAccount();
        Flow2AuthWidget widget;
        Panel panel(&widget);
        widget.startAuth(account.data());
        QTRY_VERIFY(panel.status->text().startsWith(QStringLiteral("Waiting")));
        // Starts a copied-link hold, so that the last check can tell whether the reset cleared it.
        widget.slotStatusChanged(Flow2Auth::LinkCopied, 0);
        // The QPointer turns null when the flow is deleted, which is how the test sees the
        // deferred delete happen. A plain pointer would dangle there.
        const QPointer<Flow2Auth> flow = widget.findChild<Flow2Auth *>();
        QSignalSpy flowStatus(flow.data(), &Flow2Auth::statusChanged);

        widget.resetAuth();
        // Cut off at once: an activation before the deferred delete polls no more (it would report Polling).
        widget.slotPollNow();
        QCOMPARE(flowStatus.size(), 0);
        // The flow goes from the event loop and no new one starts.
        QTRY_VERIFY(!flow);
        QVERIFY(!widget.findChild<Flow2Auth *>());
        // The hold is gone: the next countdown shows at once.
        widget.slotStatusChanged(Flow2Auth::Countdown, 2);
        QCOMPARE(panel.status->text(), QStringLiteral("Waiting for authorization\u2026 (2)"));
    }
};

// The Q_OBJECT class is defined in this .cpp, so its moc code has to be included below it, or the
// meta-object functions are missing at link time.
QTEST_MAIN(TestFlow2AuthWidget)
#include "testflow2authwidget.moc"
