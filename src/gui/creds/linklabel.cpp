#include "creds/linklabel.h"

#include "desktop/guiutility.h"

namespace FHC {

LinkLabel::LinkLabel(QWidget *parent)
    : QLabel(parent)
{
}

void LinkLabel::setUrl(const QUrl &url)
{
    _url = url;
}

void LinkLabel::setFontUnderline(bool value)
{
    QFont labelFont = font();
    labelFont.setUnderline(value);
    setFont(labelFont);
}

void LinkLabel::enterEvent(QEvent * /*event*/)
{
    setFontUnderline(true);
    setCursor(Qt::PointingHandCursor);
}

void LinkLabel::leaveEvent(QEvent * /*event*/)
{
    setFontUnderline(false);
    setCursor(Qt::ArrowCursor);
}

void LinkLabel::mouseReleaseEvent(QMouseEvent * /*event*/)
{
    // No parent for the error box: a browser that does not open is only logged.
    if (_url.isValid())
        Utility::openBrowser(_url);
    emit clicked();
}

} // namespace FHC
