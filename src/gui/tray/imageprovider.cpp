/*
 * Serves images to QML by id: two fixed names render an SVG from the resources, and other ids are
 * parsed as a decimal account number and looked up in the user model.
 */
#include "tray/imageprovider.h"

#include "tray/usermodel.h"

#include <QPainter>
#include <QSvgRenderer>

namespace FHC {

namespace {
    QImage renderFallback(const QString &resource)
    {
        QImage image(128, 128, QImage::Format_ARGB32);
        // A new QImage holds undefined pixels; without this the area around the icon could show
        // garbage.
        image.fill(Qt::transparent);
        QPainter painter(&image);
        QSvgRenderer renderer(resource);
        renderer.render(&painter);
        return image;
    }
}

ImageProvider::ImageProvider()
    : QQuickImageProvider(QQuickImageProvider::Image)
{
}

QImage ImageProvider::requestImage(const QString &id, QSize *, const QSize &)
{
    if (id == QLatin1String("fallbackWhite"))
        return renderFallback(QStringLiteral(":/client/theme/white/user.svg"));
    if (id == QLatin1String("fallbackBlack"))
        return renderFallback(QStringLiteral(":/client/theme/black/user.svg"));
    // Looked up by account id: a row number would name another user after a removal.
    return UserModel::instance()->avatarById(id.toInt(nullptr, 10));
}

} // namespace FHC
