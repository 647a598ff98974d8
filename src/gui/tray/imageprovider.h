#pragma once

#include <QQuickImageProvider>

namespace FHC {

/**
 * The "avatars" images of the tray window: a user's circular avatar by its
 * account id, and the two fallback person icons.
 */
class ImageProvider : public QQuickImageProvider
{
public:
    ImageProvider();
    QImage requestImage(const QString &id, QSize *size, const QSize &requestedSize) override;
};

} // namespace FHC
