#pragma once

#include "network/account.h"
#include "settings/formatwarningswizardpage.h"

class QLabel;
class QLineEdit;
class QPushButton;

namespace FHC {

/// The folder wizard's first page: the local directory of the new sync folder.
class FolderWizardLocalPath : public FormatWarningsWizardPage
{
    Q_OBJECT
public:
    explicit FolderWizardLocalPath(const AccountPtr &account);

    void initializePage() override;
    void cleanupPage() override;
    bool isComplete() const override;

    QLineEdit *localFolderLineEdit() const { return _ui.localFolderLineEdit; }
    QLabel *warnLabel() const { return _ui.warnLabel; }

protected slots:
    void slotChooseLocalFolder();

private:
    /// The account's address with the login user, as the folder manager compares folders.
    QUrl serverUrl() const;

    struct Ui
    {
        QLineEdit *localFolderLineEdit = nullptr;
        QPushButton *localFolderChooseBtn = nullptr;
        QLabel *warnLabel = nullptr;
    };
    Ui _ui;
    AccountPtr _account;
};

} // namespace FHC
