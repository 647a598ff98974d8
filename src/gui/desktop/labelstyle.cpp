/*
 * Gives labels their shared looks by changing the widget passed in, which must not be null.
 */
#include "desktop/labelstyle.h"

#include <QLabel>

namespace FHC {

void LabelStyle::initErrorLabel(QLabel *errorLabel)
{
    errorLabel->setStyleSheet(QStringLiteral(
        "border: 1px solid #eed3d7; border-radius: 5px; padding: 3px;background-color: #f2dede; color: #b94a48;"));
    errorLabel->setWordWrap(true);
    QSizePolicy policy = errorLabel->sizePolicy();
    // Without this the layout would close the gap and shift the other widgets each time the banner
    // is shown or hidden.
    policy.setRetainSizeWhenHidden(true);
    errorLabel->setSizePolicy(policy);
    errorLabel->setVisible(false);
}

void LabelStyle::customizeHintLabel(QLabel *label)
{
    QPalette palette = label->palette();
    QColor textColor = palette.color(label->foregroundRole());
    // Alpha runs from 0 to 255, so 128 is about half.
    textColor.setAlpha(128);
    palette.setColor(label->foregroundRole(), textColor);
    label->setPalette(palette);
}

} // namespace FHC
