/*
 * Reads a file name and an optional colour from an image id and returns the icon drawn in that
 * colour.
 */
#include "tray/svgimageprovider.h"

#include "tray/iconutils.h"

#include <QLoggingCategory>

Q_LOGGING_CATEGORY(lcSvgImageProvider, "tidewell.gui.svgimageprovider", QtInfoMsg)

namespace FHC {
namespace Ui {

SvgImageProvider::SvgImageProvider()
    : QQuickImageProvider(QQuickImageProvider::Image)
{
}

QImage SvgImageProvider::requestImage(const QString &id, QSize *size, const QSize &requestedSize)
{
    const QStringList parts = id.split(QLatin1Char('/'), Qt::SkipEmptyParts);
    if (parts.isEmpty()) {
        qCWarning(lcSvgImageProvider) << "Image id is incorrect!";
        return QImage();
    }
    const QString fileName = parts.at(0);
    // "bell.svg/red" gives red and "bell.svg" alone black; a colour that QColor can't parse ends
    // in a null image. Parts after the second are ignored.
    const QColor color = parts.size() > 1 ? QColor(parts.at(1)) : QColor(Qt::black);
    if (fileName.isEmpty() || !color.isValid()) {
        qCWarning(lcSvgImageProvider) << "Image id is incorrect!";
        return QImage();
    }
    return IconUtils::createSvgImageWithCustomColor(fileName, color, size, requestedSize);
}

} // namespace Ui
} // namespace FHC
