/*
 * Lays out and paints a dialog header. The constructor builds a fixed grid with the title and the
 * logo; setup fills it, takes the margins from the parent's style and settles the height, which
 * depends on whether there is a banner picture. paintEvent then draws the picture and the bottom
 * rule, and the two labels appear on top as child widgets.
 */
#include "wizard/headerbanner.h"

#include <QApplication>
#include <QGridLayout>
#include <QLabel>
#include <QPainter>
#include <QStyle>

namespace FHC {

HeaderBanner::HeaderBanner(QWidget *parent)
    : QWidget(parent)
    , _titleLabel(new QLabel(this))
    , _logoLabel(new QLabel(this))
    , _layout(new QGridLayout(this))
{
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    setBackgroundRole(QPalette::Base);
    _titleLabel->setBackgroundRole(QPalette::Base);
    QFont font = _titleLabel->font();
    font.setWeight(QFont::Bold); // 75
    _titleLabel->setFont(font);

    _layout->setContentsMargins(0, 0, 0, 0);
    // With no spacing, the gaps come from the minimum sizes of rows and columns. Column 2 takes
    // the spare width, which pushes the logo in column 5 to the right.
    _layout->setSpacing(0);
    _layout->setRowMinimumHeight(3, 1);
    _layout->setRowStretch(4, 1);
    _layout->setColumnStretch(2, 1);
    _layout->setColumnMinimumWidth(4, 10);
    _layout->setColumnMinimumWidth(6, 5);
    _layout->addWidget(_titleLabel, 1, 1, 5, 1);
    _layout->addWidget(_logoLabel, 1, 5, 5, 1);
}

void HeaderBanner::setup(const QString &title, const QPixmap &logo, const QPixmap &banner, Qt::TextFormat titleFormat,
    const QString &styleSheet)
{
    QWidget *owner = parentWidget();
    QStyle *style = owner->style();
    const int left = style->pixelMetric(QStyle::PM_LayoutLeftMargin, nullptr, owner);
    const int top = style->pixelMetric(QStyle::PM_LayoutTopMargin, nullptr, owner);
    const int right = style->pixelMetric(QStyle::PM_LayoutRightMargin, nullptr, owner);

    _layout->setRowMinimumHeight(0, 2);
    _layout->setRowMinimumHeight(1, top - 3);
    _layout->setRowMinimumHeight(6, 3);
    _layout->setColumnMinimumWidth(0, left + right);
    _layout->setColumnMinimumWidth(1, left + right + 1);

    _titleLabel->setTextFormat(titleFormat);
    _titleLabel->setText(title);
    if (!styleSheet.isEmpty())
        _titleLabel->setStyleSheet(styleSheet);
    _logoLabel->setPixmap(logo);
    _bannerPixmap = banner;

    // Without a picture the grid's minimum height serves as both minimum and maximum, so the
    // height is fixed by the content. With one, the picture sets the height, plus two pixels for
    // the rule.
    if (_bannerPixmap.isNull()) {
        const QSize minimum = _layout->totalMinimumSize();
        setMinimumSize(minimum);
        setMaximumSize(QWIDGETSIZE_MAX, minimum.height());
    } else {
        setFixedHeight(banner.height() + 2);
    }
    updateGeometry();
}

void HeaderBanner::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.drawPixmap(0, 0, width(), _bannerPixmap.height(), _bannerPixmap);
    // For a 60 pixel high picture in a widget 400 wide, the height is 62: the picture fills rows 0
    // to 59, the darker line runs from x 0 to 398 in row 60, and the base colour fills the pixel
    // at 399 and the whole of row 61.
    const int x = width() - 2;
    const int y = height() - 2;
    const QPalette &palette = QApplication::palette();
    painter.setPen(palette.mid().color());
    painter.drawLine(0, y, x, y);
    painter.setPen(palette.base().color());
    painter.drawPoint(x + 1, y);
    painter.drawLine(0, y + 1, x + 1, y + 1);
}

} // namespace FHC
