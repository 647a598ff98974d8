/*
 * Keeps network cookies and stores them on disk between runs. save() filters the jar and streams
 * it into a private file; restore() reads that file back, filters again and replaces the jar's
 * content. Both rely on the same pair of stream operators, which must stay in step with each
 * other, and on removeExpired(), which also drops session cookies.
 */
#include "network/cookiejar.h"

#include "config/filesystem.h"

#include <QDateTime>
#include <QFile>
#include <QFileInfo>
#include <QLoggingCategory>
#include <QSaveFile>

Q_LOGGING_CATEGORY(lcCookieJar, "tidewell.sync.cookiejar", QtInfoMsg)
Q_LOGGING_CATEGORY(lcCookieJarTrace, "trace.tidewell.sync.cookiejar", QtInfoMsg)

namespace FHC {

namespace {
    // Written ahead of the cookies and compared on reading; changing it makes existing files read
    // as empty.
    const qint32 JAR_VERSION = 23;
} // namespace

QDataStream &operator<<(QDataStream &stream, const QList<QNetworkCookie> &list)
{
    stream << JAR_VERSION;
    stream << quint32(list.size());
    for (const QNetworkCookie &cookie : list)
        stream << cookie.toRawForm();
    return stream;
}

QDataStream &operator>>(QDataStream &stream, QList<QNetworkCookie> &list)
{
    list.clear();

    qint32 version = 0;
    stream >> version;
    // The list was cleared above, so a file of another version yields no cookies, and restore()
    // then empties the jar and still returns true.
    if (version != JAR_VERSION)
        return stream;

    quint32 count = 0;
    stream >> count;
    for (quint32 i = 0; i < count; ++i) {
        QByteArray value;
        stream >> value;
        const QList<QNetworkCookie> newCookies = QNetworkCookie::parseCookies(value);
        if (newCookies.isEmpty() && !value.isEmpty())
            qCWarning(lcCookieJar) << "CookieJar: Unable to parse saved cookie:" << value;
        list.append(newCookies);
        // Guards against a count larger than the data: a count of 1000 with two cookies stored
        // ends after the second.
        if (stream.atEnd())
            break;
    }
    return stream;
}

CookieJar::CookieJar(QObject *parent)
    : QNetworkCookieJar(parent)
{
}

CookieJar::~CookieJar() = default;

QList<QNetworkCookie> CookieJar::cookiesForUrl(const QUrl &url) const
{
    const QList<QNetworkCookie> cookies = QNetworkCookieJar::cookiesForUrl(url);
    // Names only: cookie values are secrets and stay out of the log.
    QStringList names;
    for (const QNetworkCookie &cookie : cookies)
        names.append(QString::fromUtf8(cookie.name()));
    qCDebug(lcCookieJarTrace) << url.toString(QUrl::RemoveUserInfo | QUrl::RemoveQuery) << "requests:" << names;
    return cookies;
}

bool CookieJar::setCookiesFromUrl(const QList<QNetworkCookie> &cookieList, const QUrl &url)
{
    // The base class returns false when it accepts none of the cookies, and then no signal is
    // sent. Otherwise the signal carries the list as received, including cookies that were
    // refused.
    if (!QNetworkCookieJar::setCookiesFromUrl(cookieList, url))
        return false;
    emit newCookiesForUrl(cookieList, url);
    return true;
}

QList<QNetworkCookie> CookieJar::removeExpired(const QList<QNetworkCookie> &cookies)
{
    const QDateTime now = QDateTime::currentDateTimeUtc();
    QList<QNetworkCookie> kept;
    for (const QNetworkCookie &cookie : cookies) {
        // Session cookies have no expiry date and are dropped too, which is what
        // clearSessionCookies() relies on.
        if (!cookie.isSessionCookie() && cookie.expirationDate().toUTC() > now)
            kept.append(cookie);
    }
    return kept;
}

void CookieJar::clearSessionCookies()
{
    setAllCookies(removeExpired(allCookies()));
}

bool CookieJar::save(const QString &fileName)
{
    const QString dirPath = QFileInfo(fileName).absolutePath();
    if (!FileSystem::makePrivatePath(dirPath)) {
        qCWarning(lcCookieJar) << "Could not create the directory of" << fileName;
        return false;
    }

    qCDebug(lcCookieJar) << fileName;
    // Data goes to a temporary file that replaces the target only on commit(), so a failure on the
    // way leaves the previous jar file intact.
    QSaveFile file(fileName);
    if (!file.open(QIODevice::WriteOnly))
        return false;
    // The cookies are login sessions: readable by the user only, from the first byte.
    if (!file.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner)) {
        file.cancelWriting();
        return false;
    }
    QDataStream stream(&file);
    stream << removeExpired(allCookies());
    if (stream.status() != QDataStream::Ok) {
        file.cancelWriting();
        return false;
    }
    return file.commit();
}

bool CookieJar::restore(const QString &fileName)
{
    QFile file(fileName);
    if (!file.exists())
        return false;
    if (!file.open(QIODevice::ReadOnly))
        return false;

    QDataStream stream(&file);
    QList<QNetworkCookie> list;
    stream >> list;
    // Replaces the jar's whole content and drops cookies that expired since they were saved. The
    // early returns above leave the jar untouched.
    setAllCookies(removeExpired(list));
    file.close();
    return true;
}

} // namespace FHC
