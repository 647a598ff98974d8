// The login web view against the real test server: what every request
// carries, when a "tw:" login is taken, the https rule for links, new
// windows in the system browser and the question on an invalid certificate.

#include "fixtures/credsfixture.h"
#include "fixtures/scriptedprompter.h"
#include "fixtures/webviewfixture.h"
#include "server/loginhandler.h"
#include "server/testserver.h"

#include "common/utility.h"
#include "creds/externalwebenginepage.h"
#include "creds/webview.h"
#include "desktop/urlopener.h"

#include <QLocale>
#include <QWebEngineProfile>

#include <memory>

using namespace FHC;
using namespace PromptTest;
using namespace WebViewTest;

namespace {
const QByteArray html = "text/html; charset=utf-8";

// Hands back a running server without push, or null when start() fails, so each test checks the
// pointer before using it. The caller owns the server, which has to outlive the pages that load
// from it.
std::unique_ptr<TestServer::Server> startServer(bool https)
{
    auto server = std::make_unique<TestServer::Server>();
    TestServer::Server::Options options;
    options.https = https;
    options.push = false;
    return server->start(options) ? std::move(server) : nullptr;
}

QUrl pageUrl(const TestServer::Server &server, const QString &path)
{
    QUrl url = server.url();
    url.setPath(path);
    return url;
}

// The link is a block 80 pixels high, which gives the simulated click a large target. Both values
// go in through one arg() call, so a percent sequence in the encoded address is not taken for a
// placeholder of the second value.
QByteArray linkPage(const QUrl &target, bool newWindow = false)
{
    return QStringLiteral("<html><body><a id=\"link\" href=\"%1\"%2 style=\"display:block;height:80px\">go</a></body></html>")
        .arg(target.toString(QUrl::FullyEncoded), newWindow ? QStringLiteral(" target=\"_blank\"") : QString())
        .toUtf8();
}

QByteArray scriptPage(const QString &script)
{
    return QStringLiteral("<html><body>login<script>%1</script></body></html>").arg(script).toUtf8();
}

// The "tw:" address a login page navigates to at its end.
QString loginAddress(const QString &server, const QString &user = QStringLiteral("alice"), const QString &password = QStringLiteral("app-pw"))
{
    // The values are put in as they are, without escaping: a caller that passes "ann+lee" gets a
    // literal plus in the address, which parsing later turns into a space.
    return QStringLiteral("tw://login/server:%1&user:%2&password:%3").arg(server, user, password);
}
}

// Drives one WebView per test, or per round, against local servers. Questions from the view are
// recorded in askedChoices and held until the test answers them. Tests keep a running count named
// questions, which serves both as the index of the next question and, at the end, as the exact
// number expected, so an unexpected extra question fails the test.
class TestWebView : public QObject
{
    Q_OBJECT

    ScopedPrompter *_prompter = nullptr;
    std::unique_ptr<WebView> _view;
    QList<QUrl> _opened;

    // Looked up anew on each call because newView() replaces the view. Needs newView() to have run
    // before, and a pointer kept from an earlier view is dangling after the next newView().
    QWebEngineView *engineView() const { return _view->findChild<QWebEngineView *>(); }
    QWebEnginePage *page() const { return engineView()->page(); }

    WebView *newView()
    {
        // Assigning destroys the previous view and its page, so a signal spy has to be created
        // after this call to watch the new page.
        _view = std::make_unique<WebView>();
        _view->resize(640, 480);
        _view->show();
        return _view.get();
    }

    // Answers the held questions in turn; false when one did not come.
    bool answer(int index, int button)
    {
        // The index counts from the start of the test, not from the last answer: index 1 waits
        // until two questions are held. Waiting runs the event loop, so page loads and signals can
        // arrive in the meantime.
        if (!QTest::qWaitFor([&] { return (*_prompter)->held.size() > index; }, 20000))
            return false;
        (*_prompter)->held.at(index)(button);
        return true;
    }

    // Loads the page; with https the certificate question comes first and is answered Yes.
    // An HTTP error status (the login form's 401) counts as loaded.
    bool load(const QUrl &url, int *questions, bool httpError = false)
    {
        // The spy exists before the address is set, so a load that finishes early is still
        // counted.
        QSignalSpy loaded(page(), &QWebEnginePage::loadFinished);
        _view->setUrl(url);
        // The post-increment passes the current index to answer() and leaves the counter at the
        // next question. With a counter of 0, question 0 is answered and the caller continues with
        // 1. Plain http leaves the counter alone.
        if (url.scheme() == QLatin1String("https") && !answer((*questions)++, 0))
            return false;
        // The load may already have finished while answer() was waiting, and wait() only reacts to
        // a new signal, hence the count check first. Without httpError the signal's own success
        // flag decides.
        return (loaded.count() > 0 || loaded.wait(20000)) && (httpError || loaded.first().first().toBool());
    }

private slots:
    // Runs before each test function and each data row, so question indexes start at 0 every time.
    void init()
    {
        _prompter = new ScopedPrompter;
        (*_prompter)->holdChoices = true;
        _opened.clear();
        // Records addresses instead of starting the system browser, and reports success to the
        // caller.
        UrlOpener::setOpener([this](const QUrl &url) {
            _opened.append(url);
            return true;
        });
    }

    // Runs after a failed test too. The view goes first, while the prompter and opener it may
    // still call exist. The opener is then reset, because it captures this test object or a test's
    // local variables.
    void cleanup()
    {
        _view.reset();
        UrlOpener::setOpener({});
        delete _prompter;
        _prompter = nullptr;
    }

    void parseLoginUrl_data()
    {
        QTest::addColumn<QString>("url");
        QTest::addColumn<QString>("user");
        QTest::addColumn<QString>("password");
        QTest::addColumn<QString>("server");

        // The server value itself contains a colon, so only the first colon of a piece separates
        // key from value.
        QTest::newRow("all three") << "tw://login/server:https://cloud.example.org&user:alice&password:s3cret"
                                   << "alice" << "s3cret" << "https://cloud.example.org";
        QTest::newRow("other order, repeated: the last counts")
            << "tw://login/user:bob&password:one&server:https://a.example&user:alice&password:two&server:https://b.example"
            << "alice" << "two" << "https://b.example";
        // A missing scheme is filled in with https, while port and path are kept.
        QTest::newRow("server without a scheme") << "tw://login/server:cloud.example.org:8443/sub&user:a&password:p"
                                                 << "a" << "p" << "https://cloud.example.org:8443/sub";
        // An explicit http scheme is not raised to https here. Whether such a server is accepted
        // is decided later, as the twLogin rows show.
        QTest::newRow("plain http stays") << "tw://login/server:http://cloud.example.org&user:a&password:p"
                                          << "a" << "p" << "http://cloud.example.org";
        QTest::newRow("plus is a space") << "tw://login/server:https://c.example&user:ann+lee&password:p+q"
                                         << "ann lee" << "p q" << "https://c.example";
        // The escape is undone before plus signs become spaces, so "%2B" ends up the same as a
        // bare plus.
        QTest::newRow("escaped plus is a space too") << "tw://login/server:https://c.example&user:ann%2Blee&password:p"
                                                     << "ann lee" << "p" << "https://c.example";
        // The only form that yields a real plus: "%252B" is first decoded to "%2B", which the
        // change of plus to space does not touch, and a second decoding then gives "+". Swapping
        // these steps would turn it into a space.
        QTest::newRow("plus escaped twice stays") << "tw://login/server:https://c.example&user:ann%252Blee&password:p%252B"
                                                  << "ann+lee" << "p+" << "https://c.example";
        QTest::newRow("utf-8 escapes") << "tw://login/server:https://c.example&user:J%C3%BCrgen&password:%C3%A9t%C3%A9"
                                       << "Jürgen" << "été" << "https://c.example";
        // "%26" is decoded before the address is split at ampersands, so "a&b" becomes the value
        // "a" and a piece "b" that matches no key and is dropped.
        QTest::newRow("escaped ampersand splits the value") << "tw://login/server:https://c.example&user:a%26b&password:p"
                                                            << "a" << "p" << "https://c.example";
        QTest::newRow("keys are case-sensitive") << "tw://login/Server:https://x.example&USER:x&password:p"
                                                 << "" << "p" << "https://";
        QTest::newRow("nothing found") << "tw://login/garbage" << "" << "" << "https://";
    }

    void parseLoginUrl()
    {
        QFETCH(QString, url);
        QFETCH(QString, user);
        QFETCH(QString, password);
        QFETCH(QString, server);
        const WebViewPageUrlSchemeHandler::Login login = WebViewPageUrlSchemeHandler::parseLoginUrl(QUrl(url));
        QCOMPARE(login.user, user);
        QCOMPARE(login.password, password);
        QCOMPARE(login.server, server);
    }

    // The locale's underscore becomes a hyphen, and "en" is added as a fallback only when the
    // locale is not English itself: "de_DE" gives "de-DE,en,*", but "en_GB" gives "en-GB,*".
    void acceptLanguage_data()
    {
        QTest::addColumn<QString>("locale");
        QTest::addColumn<QString>("value");
        QTest::newRow("C") << "C"
                           << "en,*";
        QTest::newRow("US English") << "en_US"
                                    << "en-US,*";
        QTest::newRow("British English") << "en_GB"
                                         << "en-GB,*";
        QTest::newRow("Canadian French") << "fr_CA"
                                         << "fr-CA,en,*";
        QTest::newRow("German") << "de_DE"
                                << "de-DE,en,*";
    }

    void acceptLanguage()
    {
        QFETCH(QString, locale);
        QFETCH(QString, value);
        QCOMPARE(WebView::acceptLanguage(locale), value);
    }

    // The page and what it loads carry the client's headers, on a profile that keeps nothing.
    void requestHeaders()
    {
        auto server = startServer(false);
        QVERIFY(server);
        server->serveDirectDownload(QStringLiteral("/login.html"), "<html><body><script src=\"/app.js\"></script></body></html>", QString(), html);
        // The script marks the body once it has run. Waiting for that mark proves the second
        // request was made and answered before the recorded requests are examined.
        server->serveDirectDownload(QStringLiteral("/app.js"), "document.body.id = 'ready';", QString(), "text/javascript");
        newView();
        // An off-the-record profile keeps cookies and cache in memory only, so a login leaves
        // nothing on disk.
        QVERIFY(page()->profile()->isOffTheRecord());
        int questions = 0;
        QVERIFY(load(pageUrl(*server, QStringLiteral("/login.html")), &questions));
        QVERIFY(waitForScript(page(), QStringLiteral("document.body.id === 'ready'")));

        const QString expectedLanguage = WebView::acceptLanguage(QLocale::system().name());
        for (const QString &path : { QStringLiteral("/login.html"), QStringLiteral("/app.js") }) {
            const auto requests = server->requests("GET", path);
            // Without this check a path that was never requested would pass, as the loop below
            // would have nothing to compare.
            QVERIFY2(!requests.isEmpty(), qPrintable(path));
            for (const auto &request : requests) {
                QCOMPARE(request.header("OCS-APIREQUEST"), QByteArray("true"));
                QCOMPARE(request.header("User-Agent"), Utility::userAgentString());
                // The engine may add its own weights to the languages.
                const QString language = QString::fromLatin1(request.header("Accept-Language"));
                // Only the first language is compared, for example "de-DE" from "de-DE,en,*",
                // since the rest may come back with weights.
                QVERIFY2(language.startsWith(expectedLanguage.section(QLatin1Char(','), 0, 0)), qPrintable(language));
            }
        }
    }

    // The server's own login flow: form, grant, then the "tw:" redirect with a new app password.
    void serverLoginFlow()
    {
        auto server = startServer(true);
        QVERIFY(server);
        server->addUser(QStringLiteral("alice"), QStringLiteral("pw"));
        newView();
        QSignalSpy catches(_view.get(), &WebView::urlCatched);
        int questions = 0;
        // The flow's first page answers with an HTTP error status, so the success flag is ignored
        // here. The certificate question is still answered inside load().
        QVERIFY(load(pageUrl(*server, QStringLiteral("/index.php/login/flow")), &questions, true));
        QVERIFY(logInAndGrant(page(), QStringLiteral("alice"), QStringLiteral("pw")));

        QVERIFY(catches.count() > 0 || catches.wait(20000));
        QCOMPARE(catches.count(), 1);
        QCOMPARE(catches.first().at(0).toString(), QStringLiteral("alice"));
        const QString appPassword = catches.first().at(1).toString();
        QVERIFY(!appPassword.isEmpty());
        QCOMPARE(catches.first().at(2).toString(), server->url().toString());
        // Ties the caught password to the one this server issued: the address it sent last must
        // end with the same password in percent-encoded form.
        QVERIFY(server->logins().lastClientLoginUrl().endsWith(QStringLiteral("&password:") + QUrl::toPercentEncoding(appPassword)));
        // Only the certificate question was asked. A login for the very server that was opened
        // needs no further confirmation.
        QCOMPARE((*_prompter)->askedChoices.size(), questions);
    }

    void twLogin_data()
    {
        QTest::addColumn<bool>("https");
        QTest::addColumn<bool>("fromOtherOrigin");
        QTest::addColumn<QString>("server"); // %1: the login server's address
        QTest::addColumn<int>("confirmation"); // the button for the question about another host; -1: none asked
        QTest::addColumn<QString>("warning"); // a piece of the refusal's reason; empty: none
        QTest::addColumn<bool>("caught");

        const QString notTheServer = QStringLiteral("not by the server you are logging in to");
        QTest::newRow("https, the login server") << true << false << "%1" << -1 << "" << true;
        QTest::newRow("http, the login server") << false << false << "%1" << -1 << "" << true;
        // The address names the right login server and is still refused, because what counts is
        // the page that started the navigation.
        QTest::newRow("started by a page of another origin") << false << true << "%1" << -1 << notTheServer << false;
        QTest::newRow("http server after an https login") << true << false << "http://127.0.0.1:1" << -1 << "HTTPS" << false;
        // Going from http to https is allowed without a question. The port differs from the login
        // server's, but the host is the same, so this does not count as another host.
        QTest::newRow("https server after an http login") << false << false << "https://127.0.0.1:1" << -1 << "" << true;
        QTest::newRow("another host, confirmed") << true << false << "https://other.example" << 0 << "" << true;
        QTest::newRow("another host, declined") << true << false << "https://other.example" << 1 << "" << false;
    }

    void twLogin()
    {
        QFETCH(bool, https);
        QFETCH(bool, fromOtherOrigin);
        QFETCH(QString, server);
        QFETCH(int, confirmation);
        QFETCH(QString, warning);
        QFETCH(bool, caught);

        auto loginServer = startServer(https);
        QVERIFY(loginServer);
        // Both servers use the same scheme, so the https rule for links never stops the step from
        // one to the other. They differ in port, which is enough to make them different origins.
        auto otherServer = startServer(https);
        QVERIFY(otherServer);
        // Works on a copy and fills in the address only now, because the server's port is not
        // known when the data rows are built. Rows without the placeholder pass through unchanged.
        const QString serverAddress = QString(server).replace(QStringLiteral("%1"), loginServer->url().toString());
        const QString handOver = QStringLiteral("location.href = '%1';").arg(loginAddress(serverAddress, QStringLiteral("ann+lee")));
        // Another origin may be reached from the login page; its handing over does not count.
        TestServer::Server &ending = fromOtherOrigin ? *otherServer : *loginServer;
        ending.serveDirectDownload(QStringLiteral("/end.html"), scriptPage(handOver), QString(), html);
        loginServer->serveDirectDownload(QStringLiteral("/login.html"), linkPage(pageUrl(ending, QStringLiteral("/end.html"))), QString(), html);

        // Switches on the warnings of this logging category, which the check for the ignored login
        // address reads further down.
        CredsTest::LogRecorder log(QStringLiteral("tidewell.gui.wizard.webview.warning=true"));
        newView();
        QSignalSpy catches(_view.get(), &WebView::urlCatched);
        int questions = 0;
        QVERIFY(load(pageUrl(*loginServer, QStringLiteral("/login.html")), &questions));
        QVERIFY(click(engineView(), QStringLiteral("#link")));
        if (fromOtherOrigin && https)
            QVERIFY(answer(questions++, 0)); // the other server's certificate

        // Rows with a confirmation are left out: their signal can't come before the question is
        // answered below, so waiting here would time out.
        if (caught && confirmation < 0)
            QVERIFY(catches.wait(20000));

        if (!warning.isEmpty()) {
            // The question at index "questions" is the first one not yet accounted for, so it must
            // be the refusal. It is only read and counted, not answered.
            QVERIFY(QTest::qWaitFor([&] { return (*_prompter)->askedChoices.size() > questions; }, 20000));
            QCOMPARE((*_prompter)->askedChoices.at(questions).title, QStringLiteral("Security warning"));
            QVERIFY2((*_prompter)->askedChoices.at(questions).text.contains(warning), qPrintable((*_prompter)->askedChoices.at(questions).text));
            ++questions;
        }
        if (fromOtherOrigin) {
            QVERIFY(log.text().contains(QStringLiteral("Ignored a login address not opened by a page of")));
            // The warning has to name the page's own server, so that the user can see who tried to
            // end the login.
            QVERIFY((*_prompter)->askedChoices.last().text.contains(ending.url().toString()));
        }
        if (confirmation >= 0) {
            QVERIFY(answer(questions, confirmation));
            QVERIFY((*_prompter)->askedChoices.at(questions).text.contains(QStringLiteral("other.example")));
            ++questions;
        }
        QCOMPARE((*_prompter)->askedChoices.size(), questions);
        // No event loop runs between answer() and this line, so in the confirmed row the signal
        // has to be emitted before the button callback returns.
        QCOMPARE(catches.count(), caught ? 1 : 0);
        // The plus in "ann+lee" arrives as a space, and the server address arrives exactly as the
        // page gave it, also when it names another host.
        if (caught)
            QCOMPARE(catches.first(), QVariantList({ QStringLiteral("ann lee"), QStringLiteral("app-pw"), serverAddress }));
        // The "tw:" navigation failed: nothing was loaded in its place.
        QCOMPARE(page()->url(), pageUrl(ending, QStringLiteral("/end.html")));
    }

    void redirectedLoginPage_data()
    {
        QTest::addColumn<bool>("toHttps"); // from http to https, on another port
        QTest::addColumn<QString>("startHost");
        QTest::addColumn<bool>("namesHttpServer");
        QTest::addColumn<bool>("caught");

        QTest::newRow("http to https on the same host") << true << "127.0.0.1" << false << true;
        // One http server reached under two names: the view starts at localhost and the redirect
        // leads to 127.0.0.1. The login is accepted without a question about another host, so the
        // landing page's host is the one compared.
        QTest::newRow("to the canonical host") << false << "localhost" << false << true;
        // The address names the http server the view was first sent to, and is refused all the
        // same: the rule is measured against the https page that was finally shown.
        QTest::newRow("http to https, then an http server") << true << "127.0.0.1" << true << false;
    }

    // A server may move its login page before showing it: the page it lands
    // on ends the login, under the same https rule.
    void redirectedLoginPage()
    {
        QFETCH(bool, toHttps);
        QFETCH(QString, startHost);
        QFETCH(bool, namesHttpServer);
        QFETCH(bool, caught);

        auto start = startServer(false);
        QVERIFY(start);
        auto moved = toHttps ? startServer(true) : nullptr;
        // Without a move to https the start server is its own landing, and only the path and
        // perhaps the host change.
        TestServer::Server &landing = moved ? *moved : *start;
        const QString serverAddress = (namesHttpServer ? *start : landing).url().toString();
        const QUrl landingUrl = pageUrl(landing, QStringLiteral("/end.html"));
        landing.serveDirectDownload(landingUrl.path(), scriptPage(QStringLiteral("location.href = '%1';").arg(loginAddress(serverAddress))), QString(), html);
        // The pattern matches the path "/login" alone, so "/end.html" on the same server is still
        // served normally and the redirect can't loop.
        start->addFault(TestServer::Fault::redirect("GET", QStringLiteral("^/login$"), 302, landingUrl.toString()));
        QUrl startUrl = pageUrl(*start, QStringLiteral("/login"));
        startUrl.setHost(startHost);

        newView();
        QSignalSpy catches(_view.get(), &WebView::urlCatched);
        // load() does not fit here: it expects a certificate question only when the first address
        // is https, but here the question comes from the server behind the redirect.
        _view->setUrl(startUrl);
        int questions = 0;
        if (toHttps)
            QVERIFY(answer(questions++, 0)); // the certificate
        if (caught) {
            QVERIFY(catches.count() > 0 || catches.wait(20000));
            QCOMPARE(catches.first(), QVariantList({ QStringLiteral("alice"), QStringLiteral("app-pw"), serverAddress }));
        } else {
            // Waiting for the warning first gives the refusal time to happen. Checking straight
            // away that nothing was caught would pass before the page had even loaded.
            QVERIFY(QTest::qWaitFor([&] { return (*_prompter)->askedChoices.size() > questions; }, 20000));
            QVERIFY((*_prompter)->askedChoices.at(questions++).text.contains(QStringLiteral("HTTPS")));
            QCOMPARE(catches.count(), 0);
        }
        QCOMPARE((*_prompter)->askedChoices.size(), questions);
        QCOMPARE(page()->url(), landingUrl);
    }

    // Of the four combinations only the step from https down to http is blocked.
    void navigation_data()
    {
        QTest::addColumn<bool>("startHttps");
        QTest::addColumn<bool>("targetHttps");
        QTest::addColumn<bool>("followed");
        QTest::newRow("https page, http link") << true << false << false;
        QTest::newRow("https page, https link") << true << true << true;
        QTest::newRow("http page, http link") << false << false << true;
        QTest::newRow("http page, https link") << false << true << true;
    }

    void navigation()
    {
        QFETCH(bool, startHttps);
        QFETCH(bool, targetHttps);
        QFETCH(bool, followed);

        auto start = startServer(startHttps);
        QVERIFY(start);
        auto target = startServer(targetHttps);
        QVERIFY(target);
        const QUrl targetUrl = pageUrl(*target, QStringLiteral("/next.html"));
        target->serveDirectDownload(targetUrl.path(), "<html><body>next</body></html>", QString(), html);
        start->serveDirectDownload(QStringLiteral("/login.html"), linkPage(targetUrl), QString(), html);

        newView();
        int questions = 0;
        const QUrl startUrl = pageUrl(*start, QStringLiteral("/login.html"));
        QVERIFY(load(startUrl, &questions));
        // Created after the first page has loaded, so its first entry belongs to the link's
        // target.
        QSignalSpy loads(page(), &QWebEnginePage::loadFinished);
        QVERIFY(click(engineView(), QStringLiteral("#link")));
        if (followed) {
            // The target has a certificate of its own to ask about. From https to https that makes
            // two questions, index 0 for the start page and index 1 for the target.
            if (targetHttps)
                QVERIFY(answer(questions++, 0));
            QVERIFY(loads.count() > 0 || loads.wait(20000));
            QVERIFY(loads.first().first().toBool());
            QCOMPARE(page()->url(), targetUrl);
            QCOMPARE((*_prompter)->askedChoices.size(), questions);
        } else {
            QVERIFY(QTest::qWaitFor([&] { return (*_prompter)->askedChoices.size() > questions; }, 20000));
            const Prompter::ChoiceRequest &warning = (*_prompter)->askedChoices.at(questions);
            QCOMPARE(warning.title, QStringLiteral("Security warning"));
            QCOMPARE(warning.text,
                QStringLiteral("Can not follow non https link on a https website. This might be a security issue. Please contact your administrator"));
            QCOMPARE(page()->url(), startUrl);
            // The link is stopped before anything is sent. An unchanged page address alone would
            // not show that.
            QVERIFY(target->requests("GET", targetUrl.path()).isEmpty());
        }
    }

    // A link for a new window goes to the browser; the page made for it goes once it has handed over.
    void newWindowGoesToBrowser()
    {
        auto server = startServer(false);
        QVERIFY(server);
        const QUrl elsewhere(QStringLiteral("https://help.example/new-window?x=1"));
        server->serveDirectDownload(QStringLiteral("/login.html"), linkPage(elsewhere, true), QString(), html);
        newView();
        int questions = 0;
        const QUrl startUrl = pageUrl(*server, QStringLiteral("/login.html"));
        QVERIFY(load(startUrl, &questions));

        // A QPointer turns null when its object is destroyed, which lets the test watch the
        // temporary page disappear without owning it.
        QList<QPointer<ExternalWebEnginePage>> windows;
        // Replaces the opener from init(). It looks for the temporary pages at the moment of
        // opening, when they must still exist as children of the login page.
        UrlOpener::setOpener([&](const QUrl &url) {
            _opened.append(url);
            for (auto window : page()->findChildren<ExternalWebEnginePage *>())
                windows.append(window);
            return true;
        });
        QVERIFY(click(engineView(), QStringLiteral("#link")));
        // Comparing the whole list also catches a second opening, and the address must arrive with
        // its query intact.
        QTRY_COMPARE_WITH_TIMEOUT(_opened, QList<QUrl>({ elsewhere }), 20000);
        QCOMPARE(windows.size(), 1);
        // Retried while events are processed, because the page may be deleted some time after the
        // address was handed over.
        QTRY_VERIFY(windows.first().isNull());
        QCOMPARE(page()->url(), startUrl);
    }

    void invalidCertificate_data()
    {
        QTest::addColumn<int>("button");
        QTest::addColumn<bool>("loaded");
        QTest::newRow("yes") << 0 << true;
        QTest::newRow("no") << 1 << false;
    }

    // Every view asks anew: nothing is remembered.
    void invalidCertificate()
    {
        QFETCH(int, button);
        QFETCH(bool, loaded);
        auto server = startServer(true);
        QVERIFY(server);
        server->serveDirectDownload(QStringLiteral("/login.html"), "<html><body>login</body></html>", QString(), html);
        // The prompter lives through both rounds, so the round number is also the question's
        // index. If the first answer were remembered, the second round would ask nothing and
        // answer() would time out.
        for (int round = 0; round < 2; ++round) {
            newView();
            QSignalSpy loads(page(), &QWebEnginePage::loadFinished);
            _view->setUrl(pageUrl(*server, QStringLiteral("/login.html")));
            QVERIFY(answer(round, button));
            const Prompter::ChoiceRequest &question = (*_prompter)->askedChoices.at(round);
            QCOMPARE(question.title, QStringLiteral("Invalid certificate detected"));
            QCOMPARE(question.text, QStringLiteral("The host \"127.0.0.1\" provided an invalid certificate. Continue?"));
            // The button the prompter marks as acceptButton is "No", so it does not continue past
            // the bad certificate.
            QCOMPARE(question.buttons.at(question.acceptButton), QStringLiteral("No"));
            QVERIFY(loads.count() > 0 || loads.wait(20000));
            QCOMPARE(loads.first().first().toBool(), loaded);
            // After "yes" the server has seen one request in round 0 and two after round 1. After
            // "no" it has seen none, as the connection is given up before the request is sent.
            QCOMPARE(server->requests("GET", QStringLiteral("/login.html")).size(), loaded ? round + 1 : 0);
        }
    }
};

WEBVIEW_TEST_MAIN(TestWebView)
#include "testwebview.moc"
