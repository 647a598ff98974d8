#pragma once

#include "network/abstractnetworkjob.h"

#include <QImage>

namespace FHC {

/**
 * Downloads the avatar of one user at a given size. Emits avatarPixmap
 * exactly once, with a null image when there is none.
 */
class QUAYSTONESYNC_EXPORT AvatarJob : public AbstractNetworkJob
{
    Q_OBJECT
public:
    explicit AvatarJob(AccountPtr account, const QString &userId, int size, QObject *parent = nullptr);
    void start() override;

    /// The image clipped to a circle on a transparent square as wide as the image.
    static QImage makeCircularAvatar(const QImage &baseAvatar);

    /// The avatar address; invalid when the user id cannot be one path segment.
    QUrl imageUrl() const { return _imageUrl; }

signals:
    void avatarPixmap(const QImage &image);

private:
    bool finished() override;

    QUrl _imageUrl;
};

} // namespace FHC
