/*
 * Builds a small browser around a profile of its own and sends it to the login page. The scheme
 * handler learns the login address, and then each redirect the page reports, before it judges the
 * address that carries the finished login. An accepted login comes back from the handler and
 * leaves through this widget's urlCatched. The form has to be set up first, because the
 * constructor looks up its parts by object name.
 */
#include "creds/webview.h"

#include "common/utility.h"
#include "creds/webenginepage.h"
#include "creds/webviewpageurlrequestinterceptor.h"
#include "creds/webviewpageurlschemehandler.h"

#include <QGridLayout>
#include <QHBoxLayout>
#include <QLocale>
#include <QLoggingCategory>
#include <QProgressBar>
#include <QVBoxLayout>
#include <QWebEngineProfile>
#include <QWebEngineView>

namespace FHC {

Q_LOGGING_CATEGORY(lcWebView, "tidewell.gui.wizard.webview", QtInfoMsg)

WebView::WebView(QWidget *parent)
    : QWidget(parent)
    , _engineView(new QWebEngineView(this))
    , _profile(new QWebEngineProfile(this)) // no storage name: off the record
    , _page(new WebEnginePage(_profile))
    , _interceptor(new WebViewPageUrlRequestInterceptor(this))
    , _schemeHandler(new WebViewPageUrlSchemeHandler(this))
{
    setupForm();

    const QByteArray agent = Utility::userAgentString();
    // Cut at the first NUL byte, which must not get into an HTTP header.
    const QString userAgent = QString::fromLatin1(agent.constData(), qstrnlen(agent.constData(), agent.size()));
    _profile->setHttpUserAgent(userAgent);
    // This changes the default profile for the whole process, not just for this view.
    QWebEngineProfile::defaultProfile()->setHttpUserAgent(userAgent);
    _profile->setRequestInterceptor(_interceptor);
    // The name must equal loginScheme in the scheme handler, and the scheme must have been
    // registered before the web engine was first used.
    _profile->installUrlSchemeHandler(QByteArrayLiteral("tw"), _schemeHandler);
    _profile->setHttpAcceptLanguage(acceptLanguage(QLocale::system().name()));

    _engineView->setPage(_page);
    // The names must match those given in setupForm; with a different one findChild returns null
    // and the call on it crashes.
    findChild<QVBoxLayout *>(QStringLiteral("verticalLayout"))->addWidget(_engineView);

    auto progressBar = findChild<QProgressBar *>(QStringLiteral("progressBar"));
    connect(_engineView, &QWebEngineView::loadProgress, progressBar, &QProgressBar::setValue);
    connect(_schemeHandler, &WebViewPageUrlSchemeHandler::urlCatched, this, &WebView::urlCatched);
    // Without this, a login finished on a page that the server redirected to would be refused as
    // foreign.
    connect(_page, &WebEnginePage::loginPageRedirected, _schemeHandler, &WebViewPageUrlSchemeHandler::addLoginPageRedirect);
}

WebView::~WebView()
{
    // The page must go before its profile, a child of this widget.
    delete _page;
}

void WebView::setupForm()
{
    setObjectName(QStringLiteral("WebView"));
    setWindowTitle(QStringLiteral("Form"));
    resize(800, 700);
    setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Preferred);
    setMinimumSize(0, 0);

    auto gridLayout = new QGridLayout(this);
    gridLayout->setObjectName(QStringLiteral("gridLayout"));
    gridLayout->setContentsMargins(0, 0, 0, 0);
    auto verticalLayout = new QVBoxLayout;
    verticalLayout->setObjectName(QStringLiteral("verticalLayout"));
    verticalLayout->setSpacing(0);

    auto progressBar = new QProgressBar(this);
    progressBar->setObjectName(QStringLiteral("progressBar"));
    progressBar->setMaximumSize(QWIDGETSIZE_MAX, 5);
    progressBar->setStyleSheet(QStringLiteral("QProgressBar::chunk {\n  background-color: rgba(0, 130, 201, 255);\n}"));
    progressBar->setValue(0);
    progressBar->setTextVisible(false);
    verticalLayout->addWidget(progressBar);

    auto resultLayout = new QHBoxLayout;
    resultLayout->setObjectName(QStringLiteral("resultLayout"));
    resultLayout->setSpacing(0);
    verticalLayout->addLayout(resultLayout);

    gridLayout->addLayout(verticalLayout, 1, 0);
}

void WebView::setUrl(const QUrl &url)
{
    // The handler comes first: setting the address resets its list of pages, and redirects of this
    // load must be added to the new list.
    _schemeHandler->setLoginUrl(url);
    _page->setUrl(url);
}

// The system's language comes first, then English, then anything: de_DE gives de-DE,en,* and en_GB
// gives en-GB,* without naming English twice. C names no language and gives en,*.
QString WebView::acceptLanguage(const QString &localeName)
{
    QString name = localeName;
    name.replace(QLatin1Char('_'), QLatin1Char('-'));
    if (name == QLatin1String("C"))
        return QStringLiteral("en,*");
    if (name.startsWith(QLatin1String("en-")))
        return name + QStringLiteral(",*");
    return name + QStringLiteral(",en,*");
}

} // namespace FHC
