/*
 * Gives the setup pages a common look: theme media, a busy spinner, coloured title templates and
 * label styles. The functions keep no state; they act on the widgets passed in and read the
 * current theme, and the last two simply forward to LabelStyle.
 */
#include "wizard/wizardcommon.h"

#include "config/theme.h"

#include "desktop/labelstyle.h"
#include "desktop/qprogressindicator.h"

#include <QLabel>
#include <QLayout>
#include <QPixmap>
#include <QVariant>

namespace FHC {

void WizardCommon::setupCustomMedia(const QVariant &media, QLabel *label)
{
    if (!label)
        return;

    // A variant that holds text yields a null pixmap, which leads on to the text case below.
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
    // Hidden first, since setupCustomMedia() only ever shows a label. Both pointers must be valid
    // here, although that function accepts null.
    topLabel->hide();
    bottomLabel->hide();
    Theme *theme = Theme::instance();
    setupCustomMedia(theme->customMedia(Theme::fHSetupTop), topLabel);
    setupCustomMedia(theme->customMedia(Theme::fHSetupBottom), bottomLabel);
}

void WizardCommon::setSpinnerRunning(QLayout *layout, QProgressIndicator *spinner, bool running)
{
    // A disabled layout stops arranging its widgets, so the layout is active only while the
    // spinner runs.
    layout->setEnabled(running);
    spinner->setVisible(running);
    if (running)
        spinner->startAnimation();
    else
        spinner->stopAnimation();
}

QString WizardCommon::titleTemplate()
{
    // The colour is filled in before the second part is joined on. On the whole string, arg()
    // would replace both "%1" marks with the colour and leave no place for the title.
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
    LabelStyle::initErrorLabel(errorLabel);
}

void WizardCommon::customizeHintLabel(QLabel *label)
{
    LabelStyle::customizeHintLabel(label);
}

} // namespace FHC
