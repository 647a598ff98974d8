#pragma once

#include "quaystonesyncexport.h"

#include <QDataStream>
#include <QList>
#include <QNetworkCookie>
#include <QNetworkCookieJar>
#include <QUrl>

namespace FHC {

/**
 * The cookies of one account. Persistent, unexpired cookies are stored in a
 * file between runs (version 23, count, one raw Set-Cookie text per cookie).
 */
class QUAYSTONESYNC_EXPORT CookieJar : public QNetworkCookieJar
{
    Q_OBJECT
public:
    explicit CookieJar(QObject *parent = nullptr);
    ~CookieJar() override;

    QList<QNetworkCookie> cookiesForUrl(const QUrl &url) const override;
    bool setCookiesFromUrl(const QList<QNetworkCookie> &cookieList, const QUrl &url) override;

    /** Keeps only unexpired persistent cookies. */
    void clearSessionCookies();

    /**
     * Writes the jar atomically, readable by the user only; a missing directory
     * is created private (0700).
     */
    bool save(const QString &fileName);
    /** False (jar unchanged) when the file is missing or unreadable. */
    bool restore(const QString &fileName);

    using QNetworkCookieJar::allCookies;
    using QNetworkCookieJar::setAllCookies;

signals:
    void newCookiesForUrl(const QList<QNetworkCookie> &cookieList, const QUrl &url);

private:
    static QList<QNetworkCookie> removeExpired(const QList<QNetworkCookie> &cookies);
};

QUAYSTONESYNC_EXPORT QDataStream &operator<<(QDataStream &stream, const QList<QNetworkCookie> &list);
QUAYSTONESYNC_EXPORT QDataStream &operator>>(QDataStream &stream, QList<QNetworkCookie> &list);

} // namespace FHC
