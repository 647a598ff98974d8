/*
 * Gives wizard pages a common look for warnings: one HTML text and a matching palette.
 */
#include "settings/formatwarningswizardpage.h"

namespace FHC {

QString FormatWarningsWizardPage::formatWarnings(const QStringList &warnings) const
{
    if (warnings.isEmpty())
        return QString();
    // A single warning follows the heading on one line; two or more become list items below it.
    if (warnings.count() == 1)
        return tr("<b>Warning:</b> %1").arg(warnings.first());
    QString text = tr("<b>Warning:</b>") + QLatin1String(" <ul>");
    for (const QString &warning : warnings)
        text += QStringLiteral("<li>%1</li>").arg(warning);
    return text + QLatin1String("</ul>");
}

QPalette FormatWarningsWizardPage::warningPalette(const QPalette &base, const QColor &background)
{
    QPalette palette = base;
    for (auto group : { QPalette::Active, QPalette::Inactive })
        palette.setColor(group, QPalette::Base, Qt::white);
    // Base is white in the active and inactive groups, while the disabled group takes the warning
    // colour.
    palette.setColor(QPalette::Disabled, QPalette::Base, background);
    for (auto group : { QPalette::Active, QPalette::Inactive, QPalette::Disabled }) {
        palette.setColor(group, QPalette::Window, background);
        palette.setColor(group, QPalette::WindowText, Qt::black);
    }
    return palette;
}

} // namespace FHC
