#pragma once

#include <QQuickImageProvider>

namespace FHC {
namespace Ui {

/** "svgimage-custom-color": a theme icon in any colour, asked for as "<file>/<colour>". */
class SvgImageProvider : public QQuickImageProvider
{
public:
    SvgImageProvider();
    QImage requestImage(const QString &id, QSize *size, const QSize &requestedSize) override;
};

} // namespace Ui
} // namespace FHC
