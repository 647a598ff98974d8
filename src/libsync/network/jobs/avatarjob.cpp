/*
 * Builds the avatar address for one user in the constructor, fetches it in start() and decodes the
 * answer in finished(). The address depends on the server version, and an unusable user id leaves
 * it invalid, which start() turns into a null image without any request.
 */
#include "network/jobs/avatarjob.h"

#include "network/account.h"
#include "common/urlpathsegment.h"
#include "common/utility.h"

#include <QLoggingCategory>
#include <QPainter>
#include <QPainterPath>
#include <QTimer>

Q_LOGGING_CATEGORY(lcAvatarJob, "tidewell.sync.networkjob.avatar", QtInfoMsg)

namespace FHC {

AvatarJob::AvatarJob(AccountPtr account, const QString &userId, int size, QObject *parent)
    : AbstractNetworkJob(account, QString(), parent)
{
    // The user id is exactly one path segment: "/" or ".." in it cannot reach another path.
    const QString segment = QString::fromLatin1(encodedUrlPathSegment(userId));
    if (segment.isEmpty()) {
        qCWarning(lcAvatarJob) << "Not a user id:" << userId;
        return;
    }

    // For user "anna" and size 64, version 10.0.0 and up gives
    // "remote.php/dav/avatars/anna/64.png", older servers "index.php/avatar/anna/64".
    const bool davAvatars = account->serverVersionInt() >= Account::makeServerVersion(10, 0, 0);
    const QString base = davAvatars ? QStringLiteral("remote.php/dav/avatars/") : QStringLiteral("index.php/avatar/");
    const QString rest = davAvatars ? QStringLiteral("/%1.png").arg(size) : QStringLiteral("/%1").arg(size);

    _imageUrl = Utility::concatUrlPath(account->url(), base);
    // The segment is already percent-encoded; DecodedMode would escape its "%" a second time.
    _imageUrl.setPath(_imageUrl.path(QUrl::FullyEncoded) + segment + rest, QUrl::TolerantMode);
}

void AvatarJob::start()
{
    if (!_imageUrl.isValid()) {
        // Emitted from the event loop, so a caller that connects after start() still gets the
        // signal.
        QTimer::singleShot(0, this, [this] {
            emit avatarPixmap(QImage());
            deleteLater();
        });
        return;
    }
    sendRequest("GET", _imageUrl);
    AbstractNetworkJob::start();
}

QImage AvatarJob::makeCircularAvatar(const QImage &baseAvatar)
{
    if (baseAvatar.isNull())
        return {};

    const int dim = baseAvatar.width();

    QImage avatar(dim, dim, QImage::Format_ARGB32);
    avatar.fill(Qt::transparent);

    QPainter painter(&avatar);
    painter.setRenderHint(QPainter::Antialiasing);

    QPainterPath path;
    path.addEllipse(0, 0, dim, dim);
    // The clip must be set before the image is drawn, or the corners would not stay transparent.
    painter.setClipPath(path);

    painter.drawImage(0, 0, baseAvatar);
    painter.end();

    return avatar;
}

bool AvatarJob::finished()
{
    const int httpResult = reply()->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();

    QImage avImage;
    if (httpResult == 200) {
        const QByteArray pngData = reply()->readAll();
        // A status other than 200, an empty body or undecodable data all leave avImage null.
        if (!pngData.isEmpty() && avImage.loadFromData(pngData))
            qCDebug(lcAvatarJob) << "Retrieved Avatar pixmap!";
    }
    emit avatarPixmap(avImage);
    return true;
}

} // namespace FHC
