/*
 * Loads the images of search results for QML, from built-in SVG files or over the network, without
 * blocking the caller. Each request gets its own response, which walks the semicolon-separated
 * candidates in its id and asks the shared fetcher for web images through a queued call. The
 * fetcher reports outcomes with fetched(), which reaches all connected responses, and each picks
 * out its own by request number. An empty answer moves a response on to its next candidate; when
 * none is left it finishes with a null image.
 */
#include "tray/unifiedsearchresultimageprovider.h"

#include "network/abstractnetworkjob.h"
#include "network/account.h"
#include "tray/user.h"
#include "tray/usermodel.h"

#include <QAtomicInteger>
#include <QNetworkAccessManager>
#include <QNetworkCookie>
#include <QNetworkCookieJar>
#include <QNetworkReply>
#include <QPainter>
#include <QSvgRenderer>

namespace FHC {

namespace {
    /// Keeps no cookie: a foreign origin gets none back.
    class NoCookieJar : public QNetworkCookieJar
    {
    public:
        using QNetworkCookieJar::QNetworkCookieJar;
        QList<QNetworkCookie> cookiesForUrl(const QUrl &) const override { return {}; }
        bool setCookiesFromUrl(const QList<QNetworkCookie> &, const QUrl &) override { return false; }
    };

    // QUrl keeps schemes in lower case, so the exact comparison covers "HTTPS" as well.
    bool isWebImageUrl(const QUrl &url)
    {
        return url.scheme() == QLatin1String("http") || url.scheme() == QLatin1String("https");
    }

    /// The SVG on a transparent image of `size`; the SVG's own size when `size` is not valid.
    QImage renderSvg(QSvgRenderer &renderer, const QSize &size)
    {
        // A size such as 32 by 0 counts as unset too, since an image without area cannot be
        // painted on.
        const QSize target = size.isValid() && !size.isEmpty() ? size : renderer.defaultSize();
        QImage image(target, QImage::Format_ARGB32);
        image.fill(Qt::transparent);
        QPainter painter(&image);
        renderer.render(&painter);
        return image;
    }

    // Atomic because responses may be created on different threads; relaxed order is enough, as
    // only uniqueness counts. It starts at 1, so no answer matches the 0 a response holds before
    // its first request.
    QAtomicInteger<quint64> nextRequestId(1);

    class AsyncImageResponse : public QQuickImageResponse
    {
    public:
        AsyncImageResponse(const QString &id, const QSize &requestedSize, UnifiedSearchImageFetcher *fetcher)
            : _fetcher(fetcher)
        {
            if (id.isEmpty()) {
                finishWithImage(QImage());
                return;
            }
            _candidates = id.split(QLatin1Char(';'), Qt::SkipEmptyParts);
            _requestedSize = requestedSize;
            if (_candidates.isEmpty()) {
                finishWithImage(QImage());
                return;
            }
            // Connected before the first request goes out, so that no answer is missed. The queued
            // type runs onFetched() on the thread this response lives in.
            if (_fetcher)
                connect(_fetcher, &UnifiedSearchImageFetcher::fetched, this, &AsyncImageResponse::onFetched, Qt::QueuedConnection);
            loadNextCandidate();
        }

        QQuickTextureFactory *textureFactory() const override { return QQuickTextureFactory::textureFactoryForImage(_image); }

    private:
        void loadNextCandidate()
        {
            if (_nextIndex < 0 || _nextIndex >= _candidates.size()) {
                finishWithImage(QImage());
                return;
            }
            const QString candidate = _candidates.at(_nextIndex);
            // A built-in file needs no fetcher and ends the walk.
            if (candidate.startsWith(QLatin1String(":/client"))) {
                QSvgRenderer renderer(candidate);
                finishWithImage(renderer.isValid() ? renderSvg(renderer, _requestedSize) : QImage());
                return;
            }
            const QUrl url(candidate, QUrl::TolerantMode);
            if (!_fetcher || !url.isValid() || url.scheme().isEmpty()) {
                finishWithImage(QImage());
                return;
            }
            // Advanced before the answer is in, so onFetched() can simply call loadNextCandidate()
            // again. With two web candidates that both come back empty, the indexes run 0, 1, 2,
            // and at 2 the walk ends.
            ++_nextIndex;
            _requestId = nextRequestId.fetchAndAddRelaxed(1);
            // Asked on the GUI thread; the answer comes back queued to this thread.
            QMetaObject::invokeMethod(_fetcher, "fetch", Qt::QueuedConnection, Q_ARG(quint64, _requestId), Q_ARG(QUrl, url));
        }

        void onFetched(quint64 requestId, bool sent, const QByteArray &body)
        {
            if (requestId != _requestId || _finished)
                return;
            if (!sent) {
                finishWithImage(QImage());
                return;
            }
            // No bytes or an empty JSON array mean that the server has no picture here, so the
            // next candidate gets its turn.
            if (body.isEmpty() || body == "[]") {
                loadNextCandidate();
                return;
            }
            if (body.startsWith("<svg")) {
                QSvgRenderer renderer;
                if (renderer.load(body)) {
                    finishWithImage(renderSvg(renderer, _requestedSize));
                    return;
                }
                loadNextCandidate();
                return;
            }
            // Other formats keep their own pixel size; bytes that QImage cannot decode give a null
            // image.
            finishWithImage(QImage::fromData(body));
        }

        void finishWithImage(const QImage &image)
        {
            // The first outcome stands, and finished() goes out a single time.
            if (_finished)
                return;
            _finished = true;
            _image = image;
            // Never from the constructor: the loader connects to finished() only after it returned.
            QMetaObject::invokeMethod(this, [this] { emit finished(); }, Qt::QueuedConnection);
        }

        QPointer<UnifiedSearchImageFetcher> _fetcher;
        QStringList _candidates;
        QSize _requestedSize { -1, -1 };
        int _nextIndex = 0;
        quint64 _requestId = 0;
        QImage _image;
        bool _finished = false;
    };
}

UnifiedSearchImageFetcher::UnifiedSearchImageFetcher(QObject *parent)
    : QObject(parent)
{
    // Queued calls look argument types up by name, so the alias quint64 has to be known under that
    // name.
    qRegisterMetaType<quint64>("quint64");
}

UnifiedSearchImageFetcher::~UnifiedSearchImageFetcher() = default;

// Made on the first foreign request and reused afterwards; the fetcher owns the manager, which
// owns the jar. Redirects are not followed, so the redirect reply's own body is passed on.
QNetworkAccessManager *UnifiedSearchImageFetcher::plainAccess()
{
    if (!_plainAccess) {
        _plainAccess = new QNetworkAccessManager(this);
        _plainAccess->setCookieJar(new NoCookieJar(_plainAccess));
        _plainAccess->setRedirectPolicy(QNetworkRequest::ManualRedirectPolicy);
    }
    return _plainAccess;
}

// Has to run on the fetcher's own thread, where its network manager lives. The "sent" flag of
// fetched() tells whether a request went out, not whether it succeeded: a failed reply is passed
// on with whatever body it has.
void UnifiedSearchImageFetcher::fetch(quint64 requestId, const QUrl &url)
{
    const User *user = UserModel::instance()->currentUser();
    const AccountPtr account = user ? user->account() : AccountPtr();
    if (!account || !isWebImageUrl(url)) {
        emit fetched(requestId, false, QByteArray());
        return;
    }
    QNetworkReply *reply = nullptr;
    // Only the account's own origin is asked through the account. Elsewhere the plain manager is
    // used, with cookies and cached credentials switched off, so that those of the account do not
    // reach a foreign host.
    if (isSameOrigin(url, account->url())) {
        reply = account->sendRawRequest("GET", url, QNetworkRequest());
    } else {
        QNetworkRequest request(url);
        request.setAttribute(QNetworkRequest::AuthenticationReuseAttribute, QNetworkRequest::Manual);
        request.setAttribute(QNetworkRequest::CookieLoadControlAttribute, QNetworkRequest::Manual);
        request.setAttribute(QNetworkRequest::CookieSaveControlAttribute, QNetworkRequest::Manual);
        reply = plainAccess()->get(request);
    }
    connect(reply, &QNetworkReply::finished, this, [this, reply, requestId] {
        // The reply can still be read below, as the deletion waits for the event loop.
        reply->deleteLater();
        emit fetched(requestId, true, reply->readAll());
    });
}

UnifiedSearchResultImageProvider::UnifiedSearchResultImageProvider()
    : _fetcher(new UnifiedSearchImageFetcher)
{
}

UnifiedSearchResultImageProvider::~UnifiedSearchResultImageProvider()
{
    // deleteLater() leaves the deletion to the fetcher's own thread, whichever thread destroys the
    // provider. Responses still around hold a QPointer and then see null.
    if (_fetcher)
        _fetcher->deleteLater();
}

QQuickImageResponse *UnifiedSearchResultImageProvider::requestImageResponse(const QString &id, const QSize &requestedSize)
{
    // The caller takes ownership of the response. With a null fetcher, built-in files still render
    // and web candidates finish with a null image.
    return new AsyncImageResponse(id, requestedSize, _fetcher.data());
}

} // namespace FHC
