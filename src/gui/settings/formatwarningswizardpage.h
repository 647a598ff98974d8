#pragma once

#include <QPalette>
#include <QStringList>
#include <QWizardPage>

namespace FHC {

/// A wizard page that shows its warnings as one rich-text block.
class FormatWarningsWizardPage : public QWizardPage
{
    Q_OBJECT
public:
    using QWizardPage::QWizardPage;

    /// The warnings are HTML: the caller escapes what came from outside.
    QString formatWarnings(const QStringList &warnings) const;

    /// The palette of a warning box: `background` behind dark text, in a dark palette too.
    static QPalette warningPalette(const QPalette &base, const QColor &background);
};

} // namespace FHC
