#pragma once

#include "network/account.h"

#include <QWizardPage>

class QCheckBox;

namespace FHC {

class SelectiveSyncWidget;

/**
 * The folder wizard's last page: which remote subfolders to leave out, or
 * virtual files instead where the build and the theme offer them.
 */
class FolderWizardSelectiveSync : public QWizardPage
{
    Q_OBJECT
public:
    explicit FolderWizardSelectiveSync(const AccountPtr &account);

    void initializePage() override;
    void cleanupPage() override;
    bool validatePage() override;

    SelectiveSyncWidget *selectiveSyncWidget() const { return _selectiveSyncWidget; }
    QCheckBox *virtualFilesCheckBox() const { return _virtualFilesCheckBox; }

private slots:
    void virtualFilesCheckboxClicked();

private:
    static QString virtualFilesCheckBoxText();

    SelectiveSyncWidget *_selectiveSyncWidget = nullptr;
    QCheckBox *_virtualFilesCheckBox = nullptr;
};

} // namespace FHC
