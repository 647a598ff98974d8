/*
 * Paints a fixed postfix inside a line edit without making it part of the editable text.
 * setPostfix widens the right text margin so that typed text stops before the postfix, and
 * paintEvent draws into that reserved strip. fullText and setFullText convert between the whole
 * address and the typed part.
 */
#include "wizard/postfixlineedit.h"

#include <QPainter>
#include <QStyle>
#include <QStyleOptionFrame>

#include <cmath>

namespace FHC {

namespace {
    constexpr int horizontalMargin = 4;
    constexpr int verticalMargin = 3;
}

PostfixLineEdit::PostfixLineEdit(QWidget *parent)
    : QLineEdit(parent)
{
}

void PostfixLineEdit::setPostfix(const QString &postfix)
{
    _postfix = postfix;
    QMargins margins = textMargins();
    margins.setRight(margins.right() + postfixWidth() + horizontalMargin);
    setTextMargins(margins);
}

QString PostfixLineEdit::postfix() const
{
    return _postfix;
}

QString PostfixLineEdit::fullText() const
{
    return text() + _postfix;
}

void PostfixLineEdit::setFullText(const QString &text)
{
    QString prefix = text;
    // With the postfix "/cloud", "host/cloud" becomes "host"; a text with another ending is kept
    // whole.
    if (!_postfix.isEmpty() && prefix.endsWith(_postfix))
        prefix.chop(_postfix.length());
    setText(prefix);
}

int PostfixLineEdit::postfixWidth() const
{
    // Rounded to whole pixels, since margins are integers: 40.6 gives 41.
    return static_cast<int>(std::lround(QFontMetricsF(font()).horizontalAdvance(_postfix)));
}

void PostfixLineEdit::paintEvent(QPaintEvent *event)
{
    QLineEdit::paintEvent(event);
    if (_postfix.isEmpty())
        return;

    QPainter painter(this);
    painter.setPen(palette().color(QPalette::Disabled, QPalette::Text));
    // In an edit 300 wide, rect().right() is 299; a postfix of 50 gives start 249, and the text
    // begins at 245 and may run to the right edge of the contents.
    const int start = rect().right() - postfixWidth();
    QStyleOptionFrame option;
    initStyleOption(&option);
    const QRect r = style()->subElementRect(QStyle::SE_LineEditContents, &option, this);
    const QRectF postfixRect(start - horizontalMargin, r.top() + verticalMargin, r.right() - start + horizontalMargin + 1,
        r.bottom() - r.top() - 2);
    painter.drawText(postfixRect, _postfix, QTextOption());
}

} // namespace FHC
