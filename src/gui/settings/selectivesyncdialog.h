#pragma once

#include "network/account.h"

#include <QDialog>
#include <QPointer>

class QPushButton;

namespace FHC {

class Folder;
class SelectiveSyncWidget;

/**
 * The selective-sync widget with OK and Cancel. For an existing folder it
 * edits the folder's black list in its journal; for a folder still to be
 * made the caller reads the choice back after the dialog finished.
 */
class SelectiveSyncDialog : public QDialog
{
    Q_OBJECT
public:
    /// Edits the black list of an existing folder.
    explicit SelectiveSyncDialog(AccountPtr account, Folder *folder, QWidget *parent = nullptr, Qt::WindowFlags f = {});

    /// Chooses for a folder that does not exist yet.
    SelectiveSyncDialog(AccountPtr account, const QString &folder, const QStringList &blacklist, QWidget *parent = nullptr,
        Qt::WindowFlags f = {});

    void accept() override;

    QStringList createBlackList() const;
    QStringList oldBlackList() const;
    qint64 estimatedSize();

    SelectiveSyncWidget *widget() const { return _syncWidget; }

private:
    void init(const AccountPtr &account);

    SelectiveSyncWidget *_syncWidget = nullptr;
    QPointer<Folder> _folder;
    Folder *_targetFolder = nullptr;
    QPushButton *_acceptButton = nullptr;
};

} // namespace FHC
