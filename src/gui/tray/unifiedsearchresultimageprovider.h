#pragma once

#include <QByteArray>
#include <QObject>
#include <QPointer>
#include <QQuickAsyncImageProvider>
#include <QUrl>

class QNetworkAccessManager;

namespace FHC {

/**
 * Fetches the server images of unified search on the GUI thread, where the
 * accounts' network access lives, for responses on the image loader's
 * thread. The account's credentials go only to the account's own origin;
 * other origins are asked without credentials or cookies; only http(s).
 */
class UnifiedSearchImageFetcher : public QObject
{
    Q_OBJECT
public:
    explicit UnifiedSearchImageFetcher(QObject *parent = nullptr);
    ~UnifiedSearchImageFetcher() override;

public slots:
    void fetch(quint64 requestId, const QUrl &url);

signals:
    /// `sent` false: nothing was asked for (no current user or account, or not a web address).
    void fetched(quint64 requestId, bool sent, const QByteArray &body);

private:
    QNetworkAccessManager *plainAccess();

    QNetworkAccessManager *_plainAccess = nullptr;
};

/**
 * "unified-search-result-icon": the image of a search row from its "icons"
 * text, trying its candidates in turn; server SVGs and built-in icons are
 * rendered at the requested size (the SVG's own without one).
 */
class UnifiedSearchResultImageProvider : public QQuickAsyncImageProvider
{
public:
    /// Made on the GUI thread.
    UnifiedSearchResultImageProvider();
    ~UnifiedSearchResultImageProvider() override;

    QQuickImageResponse *requestImageResponse(const QString &id, const QSize &requestedSize) override;

private:
    QPointer<UnifiedSearchImageFetcher> _fetcher;
};

} // namespace FHC
