#pragma once

#include <QColor>
#include <QImage>
#include <QPixmap>
#include <QSize>
#include <QString>

namespace FHC {
namespace Ui {
namespace IconUtils {

    /// The theme icon in white on a dark or unknown background, else in black; at its own size, cached.
    QPixmap pixmapForBackground(const QString &fileName, const QColor &backgroundColor);
    /// The recoloured icon from the pixmap cache, made on a miss; the target size is not part of the key.
    QPixmap createSvgPixmapWithCustomColorCached(const QString &fileName, const QColor &customColor, QSize *svgSize = nullptr,
        const QSize &targetSize = QSize());
    /// The theme icon `fileName` in one colour: a prepared variant for black and white, else painted.
    QImage createSvgImageWithCustomColor(const QString &fileName, const QColor &customColor, QSize *svgSize = nullptr,
        const QSize &targetSize = QSize());
    /// The SVG's silhouette in `color`; `svgSize` receives the SVG's own size.
    QImage drawSvgWithCustomFillColor(const QString &svgPath, const QColor &color, QSize *svgSize = nullptr,
        const QSize &targetSize = QSize());

} // namespace IconUtils
} // namespace Ui
} // namespace FHC
