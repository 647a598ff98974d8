#include "wizard/wizardcommon.h"

#include "config/theme.h"

#include "settings/qprogressindicator.h"

#include <QLabel>
#include <QLayout>
#include <QPixmap>
#include <QVariant>

namespace FHC {

void WizardCommon::setupCustomMedia(const QVariant &media, QLabel *label)
{
    if (!label)
        return;

    const QPixmap pixmap = media.value<QPixmap>();
    if (!pixmap.isNull()) {
        label->setPixmap(pixmap);
        label->setAlignment(Qt::AlignTop | Qt::AlignRight);
        label->setVisible(true);
        return;
    }
    const QString text = media.toString();
    if (!text.isEmpty()) {
        label->setText(text);
        label->setTextFormat(Qt::RichText);
        label->setOpenExternalLinks(true);
        label->setVisible(true);
    }
}

void WizardCommon::setupCustomMediaLabels(QLabel *topLabel, QLabel *bottomLabel)
{
    topLabel->hide();
    bottomLabel->hide();
    Theme *theme = Theme::instance();
    setupCustomMedia(theme->customMedia(Theme::fHSetupTop), topLabel);
    setupCustomMedia(theme->customMedia(Theme::fHSetupBottom), bottomLabel);
}

void WizardCommon::setSpinnerRunning(QLayout *layout, QProgressIndicator *spinner, bool running)
{
    layout->setEnabled(running);
    spinner->setVisible(running);
    if (running)
        spinner->startAnimation();
    else
        spinner->stopAnimation();
}

QString WizardCommon::titleTemplate()
{
    return QStringLiteral("<font color=\"%1\" size=\"5\">").arg(Theme::instance()->wizardHeaderTitleColor().name())
        + QStringLiteral("%1</font>");
}

QString WizardCommon::subTitleTemplate()
{
    return QStringLiteral("<font color=\"%1\">").arg(Theme::instance()->wizardHeaderTitleColor().name())
        + QStringLiteral("%1</font>");
}

void WizardCommon::initErrorLabel(QLabel *errorLabel)
{
    errorLabel->setStyleSheet(QStringLiteral(
        "border: 1px solid #eed3d7; border-radius: 5px; padding: 3px;background-color: #f2dede; color: #b94a48;"));
    errorLabel->setWordWrap(true);
    QSizePolicy policy = errorLabel->sizePolicy();
    policy.setRetainSizeWhenHidden(true);
    errorLabel->setSizePolicy(policy);
    errorLabel->setVisible(false);
}

void WizardCommon::customizeHintLabel(QLabel *label)
{
    QPalette palette = label->palette();
    QColor textColor = palette.color(label->foregroundRole());
    textColor.setAlpha(128);
    palette.setColor(label->foregroundRole(), textColor);
    label->setPalette(palette);
}

} // namespace FHC
