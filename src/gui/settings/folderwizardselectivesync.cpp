/*
 * Settles what part of the chosen server folder is synced: either a list of subfolders to leave
 * out, or virtual files, which make that list unnecessary. initializePage() sets the page up from
 * the wizard property "targetPath", so the remote folder has to be decided before it runs.
 * validatePage() checks the choice and publishes it as the properties "useVirtualFiles" and
 * "selectiveSyncBlackList". The checkbox may not exist, so its pointer is tested before use.
 */
#include "settings/folderwizardselectivesync.h"

#include "common/vfs/plugin.h"
#include "config/configfile.h"
#include "config/theme.h"
#include "prompt/prompter.h"
#include "settings/selectivesyncwidget.h"
#include "wizard/farhavenwizard.h"

#include <QCheckBox>
#include <QFileInfo>
#include <QVBoxLayout>
#include <QWizard>

namespace FHC {

FolderWizardSelectiveSync::FolderWizardSelectiveSync(const AccountPtr &account)
{
    auto layout = new QVBoxLayout(this);
    _selectiveSyncWidget = new SelectiveSyncWidget(account, this);
    layout->addWidget(_selectiveSyncWidget);

    if (Theme::instance()->showVirtualFilesOption(ConfigFile().showExperimentalOptions()) && bestAvailableVfsMode() != Vfs::Off) {
        _virtualFilesCheckBox = new QCheckBox(virtualFilesCheckBoxText());
        // clicked comes from the user alone, so setChecked() calls in the code do not open the
        // question about the experimental feature.
        connect(_virtualFilesCheckBox, &QCheckBox::clicked, this, &FolderWizardSelectiveSync::virtualFilesCheckboxClicked);
        // Connected before setChecked() below, so a preselected checkbox also disables the folder
        // selection.
        connect(_virtualFilesCheckBox, &QCheckBox::stateChanged, this, [this](int state) {
            _selectiveSyncWidget->setEnabled(state == Qt::Unchecked);
        });
        _virtualFilesCheckBox->setChecked(bestAvailableVfsMode() == Vfs::WindowsCfApi);
        layout->addWidget(_virtualFilesCheckBox);
    }
}

QString FolderWizardSelectiveSync::virtualFilesCheckBoxText()
{
    return tr("Use virtual files instead of downloading content immediately %1")
        .arg(bestAvailableVfsMode() == Vfs::WindowsCfApi ? QString() : tr("(experimental)"));
}

void FolderWizardSelectiveSync::initializePage()
{
    QString targetPath = wizard()->property("targetPath").toString();
    if (targetPath.startsWith(QLatin1Char('/')))
        targetPath = targetPath.mid(1);
    // "/Photos/2020" gives the path "Photos/2020" and the alias "2020". The root, like an unset
    // property, leaves an empty name, and the application's name is used.
    QString alias = QFileInfo(targetPath).fileName();
    if (alias.isEmpty())
        alias = Theme::instance()->appName();
    QStringList initialBlacklist;
    if (Theme::instance()->wizardSelectiveSyncDefaultNothing())
        initialBlacklist = QStringList { QStringLiteral("/") };
    _selectiveSyncWidget->setFolderInfo(targetPath, alias, initialBlacklist);

    if (_virtualFilesCheckBox) {
        // Entering the page resets the checkbox to its default and drops an earlier choice. A
        // theme that enforces virtual files then overrides this with a checked box the user cannot
        // change.
        _virtualFilesCheckBox->setChecked(bestAvailableVfsMode() == Vfs::WindowsCfApi);
        _virtualFilesCheckBox->setEnabled(true);
        _virtualFilesCheckBox->setText(virtualFilesCheckBoxText());
        if (Theme::instance()->enforceVirtualFilesSyncFolder()) {
            _virtualFilesCheckBox->setChecked(true);
            _virtualFilesCheckBox->setDisabled(true);
        }
    }
    QWizardPage::initializePage();
}

bool FolderWizardSelectiveSync::validatePage()
{
    const bool useVirtualFiles = _virtualFilesCheckBox && _virtualFilesCheckBox->isChecked();
    if (useVirtualFiles) {
        // The local directory from the first page decides whether virtual files can work. On
        // failure the user sees the reason and stays on the page, and neither property is written.
        const auto availability = Vfs::checkAvailability(wizard()->field(QStringLiteral("sourceFolder")).toString());
        if (!availability) {
            Prompter::instance()->askChoice(
                Prompter::warning(tr("Virtual files are not available for the selected folder"), availability.error()), this, [](int) {});
            return false;
        }
    }
    // With virtual files the list is an invalid QVariant, not an empty list.
    wizard()->setProperty("selectiveSyncBlackList", useVirtualFiles ? QVariant() : QVariant(_selectiveSyncWidget->createBlackList()));
    wizard()->setProperty("useVirtualFiles", QVariant(useVirtualFiles));
    return true;
}

void FolderWizardSelectiveSync::cleanupPage()
{
    const QString targetPath = wizard()->property("targetPath").toString();
    QString alias = QFileInfo(targetPath).fileName();
    if (alias.isEmpty())
        alias = Theme::instance()->appName();
    _selectiveSyncWidget->setFolderInfo(targetPath, alias);
    QWizardPage::cleanupPage();
}

void FolderWizardSelectiveSync::virtualFilesCheckboxClicked()
{
    // Unchecking asks nothing.
    if (_virtualFilesCheckBox->isChecked()) {
        // The box is already checked when the question is asked. Declining unchecks it, and
        // stateChanged then enables the folder selection again.
        FarhavenWizard::askExperimentalVirtualFilesFeature(this, [this](bool enable) {
            if (!enable)
                _virtualFilesCheckBox->setChecked(false);
        });
    }
}

} // namespace FHC
