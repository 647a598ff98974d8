#pragma once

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
};

} // namespace FHC
