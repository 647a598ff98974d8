#pragma once

#include "network/account.h"

#include <QWizard>

namespace FHC {

class FolderWizardLocalPath;
class FolderWizardRemotePath;
class FolderWizardSelectiveSync;

/**
 * Adds one sync folder to an account that is set up: the local directory,
 * the server folder (unless the theme allows a single folder only) and the
 * subfolders to leave out or virtual files. The caller reads the answers
 * after `accepted`: the field "sourceFolder" and the properties
 * "targetPath", "useVirtualFiles" and "selectiveSyncBlackList".
 */
class FolderWizard : public QWizard
{
    Q_OBJECT
public:
    enum PageId {
        PageLocalFolder,
        PageRemoteFolder,
        PageSelectiveSync,
    };

    explicit FolderWizard(AccountPtr account, QWidget *parent = nullptr);
    ~FolderWizard() override;

    FolderWizardLocalPath *localFolderPage() const { return _localFolderPage; }
    FolderWizardRemotePath *remoteFolderPage() const { return _remoteFolderPage; }
    FolderWizardSelectiveSync *selectiveSyncPage() const { return _selectiveSyncPage; }

    bool eventFilter(QObject *watched, QEvent *event) override;

protected:
    void resizeEvent(QResizeEvent *event) override;

private:
    FolderWizardLocalPath *_localFolderPage;
    FolderWizardRemotePath *_remoteFolderPage = nullptr;
    FolderWizardSelectiveSync *_selectiveSyncPage;
};

} // namespace FHC
