/*
 * Produces theme icons in a chosen colour from SVG resources. pixmapForBackground() picks white or
 * black and goes through the cached function, which on a miss calls
 * createSvgImageWithCustomColor(). That one prefers a ready-made black or white file and otherwise
 * has drawSvgWithCustomFillColor() paint the silhouette. Failure to load an icon comes back as a
 * null image or pixmap.
 */
#include "tray/iconutils.h"

#include "config/theme.h"

#include <QFile>
#include <QLoggingCategory>
#include <QPainter>
#include <QPixmapCache>
#include <QSvgRenderer>

Q_LOGGING_CATEGORY(lcIconUtils, "tidewell.gui.iconutils", QtInfoMsg)

namespace FHC {
namespace Ui {
namespace IconUtils {

namespace {
    const QString themeRoot = QStringLiteral(":/client/theme/");

    // A default QSize() is -1 by -1 and fails this test, which is how the default argument selects
    // the SVG's own size.
    bool isValidSize(const QSize &size)
    {
        return size.width() >= 0 && size.height() >= 0;
    }

    QString colorName(const QColor &color)
    {
        // name() gives #rrggbb without alpha, so a translucent black also maps to "black".
        const QString name = color.name();
        if (name == QLatin1String("#000000"))
            return QStringLiteral("black");
        if (name == QLatin1String("#ffffff"))
            return QStringLiteral("white");
        return name;
    }

    QString baseSvgPath(const QString &fileName)
    {
        // The first existing file wins. Its own colour does not matter, because painting uses just
        // its alpha.
        for (const QString &candidate : { themeRoot + fileName, themeRoot + QStringLiteral("black/") + fileName,
                 themeRoot + QStringLiteral("white/") + fileName }) {
            if (QFile::exists(candidate))
                return candidate;
        }
        return QString();
    }
}

QPixmap pixmapForBackground(const QString &fileName, const QColor &backgroundColor)
{
    const QColor color = !backgroundColor.isValid() || Theme::isDarkColor(backgroundColor) ? QColor(Qt::white) : QColor(Qt::black);
    return createSvgPixmapWithCustomColorCached(fileName, color);
}

QPixmap createSvgPixmapWithCustomColorCached(const QString &fileName, const QColor &customColor, QSize *svgSize, const QSize &targetSize)
{
    const QString key = fileName + QLatin1Char(',') + customColor.name();
    QPixmap cached;
    if (QPixmapCache::find(key, &cached)) {
        if (svgSize)
            *svgSize = QSize();
        return cached;
    }
    const QPixmap pixmap = QPixmap::fromImage(createSvgImageWithCustomColor(fileName, customColor, svgSize, targetSize));
    // A failed load is not cached, so the next call tries again.
    if (!pixmap.isNull())
        QPixmapCache::insert(key, pixmap);
    return pixmap;
}

QImage createSvgImageWithCustomColor(const QString &fileName, const QColor &customColor, QSize *svgSize, const QSize &targetSize)
{
    if (fileName.isEmpty() || !customColor.isValid()) {
        qCWarning(lcIconUtils) << "invalid fileName or customColor";
        return QImage();
    }
    static const QStringList preparedColors = { QStringLiteral("black"), QStringLiteral("white") };
    const QString name = colorName(customColor);
    // If the prepared file cannot be loaded, black and white are painted like other colours.
    if (preparedColors.contains(name)) {
        const QImage prepared(themeRoot + name + QLatin1Char('/') + fileName);
        if (!prepared.isNull())
            return prepared;
    }
    const QString base = baseSvgPath(fileName);
    if (base.isEmpty()) {
        qCWarning(lcIconUtils) << "Failed to find base SVG file for" << fileName;
        return QImage();
    }
    const QImage result = drawSvgWithCustomFillColor(base, customColor, svgSize, targetSize);
    if (result.isNull())
        qCWarning(lcIconUtils) << "Failed to load pixmap for" << fileName;
    return result;
}

QImage drawSvgWithCustomFillColor(const QString &svgPath, const QColor &color, QSize *svgSize, const QSize &targetSize)
{
    QSvgRenderer renderer;
    if (!renderer.load(svgPath)) {
        qCWarning(lcIconUtils) << "Could no load initial SVG image";
        return QImage();
    }
    const QSize size = isValidSize(targetSize) ? targetSize : renderer.defaultSize();
    if (svgSize)
        *svgSize = renderer.defaultSize();

    QImage shape(size, QImage::Format_ARGB32);
    shape.fill(Qt::transparent);
    {
        // The block ends this painter before shape is read as a source below.
        QPainter painter(&shape);
        renderer.render(&painter);
    }
    QImage result(size, QImage::Format_ARGB32);
    result.fill(color);
    QPainter painter(&result);
    // DestinationIn keeps the solid colour but scales its alpha by the shape's: a half-covered
    // edge pixel ends up half transparent, which preserves smooth edges.
    painter.setCompositionMode(QPainter::CompositionMode_DestinationIn);
    painter.drawImage(0, 0, shape);
    return result;
}

} // namespace IconUtils
} // namespace Ui
} // namespace FHC
