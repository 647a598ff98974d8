#include "settings/formatwarningswizardpage.h"

namespace FHC {

QString FormatWarningsWizardPage::formatWarnings(const QStringList &warnings) const
{
    if (warnings.isEmpty())
        return QString();
    if (warnings.count() == 1)
        return tr("<b>Warning:</b> %1").arg(warnings.first());
    QString text = tr("<b>Warning:</b>") + QLatin1String(" <ul>");
    for (const QString &warning : warnings)
        text += QStringLiteral("<li>%1</li>").arg(warning);
    return text + QLatin1String("</ul>");
}

} // namespace FHC
