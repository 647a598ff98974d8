// The folder tree's clicks and menus, and the folder actions behind them.

#include "settings/accountsettings.h"

#include "common/utility.h"
#include "common/vfs/plugin.h"
#include "config/configfile.h"
#include "config/theme.h"
#include "desktop/guiutility.h"
#include "folders/folder.h"
#include "folders/folderman.h"
#include "network/account.h"
#include "prompt/prompter.h"
#include "settings/foldercreationdialog.h"
#include "settings/folderstatusdelegate.h"
#include "settings/folderstatusview.h"
#include "settings/ignorelisttablewidget.h"

#include <QAction>
#include <QCursor>
#include <QDesktopServices>
#include <QDialog>
#include <QDialogButtonBox>
#include <QDir>
#include <QFile>
#include <QLoggingCategory>
#include <QMenu>
#include <QPushButton>
#include <QToolTip>
#include <QVBoxLayout>

namespace FHC {

// Answers clicks on the folder tree, builds the menus of its rows and carries out the folder
// actions behind them. A click is hit-tested against the add button or the areas of a folder row,
// and the options button leads to the same menu as a context menu request. Entries that act on one
// row carry their own folder, path or persistent index, while the slots for the current row look
// it up in the selection model; several of both end in the same helpers. Questions are answered in
// callbacks, so the folder asked about is held in a guarded pointer until then.
Q_DECLARE_LOGGING_CATEGORY(lcAccountSettings)

QString AccountSettings::selectedFolderAlias() const
{
    // Goes by the current index, not by the set of selected rows. Without a current row the alias
    // is empty, which the callers take as nothing to act on.
    const QModelIndex selected = _ui->folderList->selectionModel()->currentIndex();
    if (!selected.isValid())
        return QString();
    return _model->data(selected, FolderStatusModel::AliasRole).toString();
}

// Null when there is no current row, when the row yields no alias or when the folder manager
// doesn't exist, so callers must test the result.
Folder *AccountSettings::selectedFolder() const
{
    const QString alias = selectedFolderAlias();
    return alias.isEmpty() || !FolderMan::instance() ? nullptr : FolderMan::instance()->folder(alias);
}

void AccountSettings::slotFolderListClicked(const QModelIndex &indx)
{
    // The recorded release point serves one click and is then cleared, so a later click is never
    // tested against an old position. Without one, the cursor position is mapped into the
    // viewport.
    const QPoint pos = _clickPos ? *_clickPos : _ui->folderList->viewport()->mapFromGlobal(QCursor::pos());
    _clickPos.reset();
    if (indx.data(FolderStatusModel::AddFolderButtonRole).toBool()) {
        QStyleOptionViewItem opt;
        opt.initFrom(_ui->folderList);
        const QRect btnRect = _ui->folderList->visualRect(indx);
        // The button covers only part of its row, and visualRect mirrors it for right-to-left
        // layouts. In a row 400 wide starting at x 0, a button 120 wide begins at 0, or at 280
        // when mirrored.
        const QSize btnSize = _ui->folderList->itemDelegate(indx)->sizeHint(opt, indx);
        const QRect actual = QStyle::visualRect(opt.direction, btnRect, QRect(btnRect.topLeft(), btnSize));
        if (!actual.contains(pos))
            return;
        // On a disabled button the click doesn't open the wizard but shows the row's tooltip text
        // at that point.
        if (indx.flags() & Qt::ItemIsEnabled) {
            slotAddFolder();
        } else {
            QToolTip::showText(_ui->folderList->viewport()->mapToGlobal(pos), _model->data(indx, Qt::ToolTipRole).toString(), this);
        }
        return;
    }
    if (_model->classify(indx) == FolderStatusModel::FolderRow) {
        const QRect rect = _ui->folderList->visualRect(indx);
        // The special areas are tested first and each returns, so a click on the options button or
        // the error list doesn't also expand or collapse the row.
        if (FolderStatusDelegate::optionsButtonRect(rect, layoutDirection()).contains(pos)) {
            slotCustomContextMenuRequested(pos);
            return;
        }
        if (FolderStatusDelegate::errorsListRect(rect).contains(pos)) {
            emit showIssuesList(_accountState);
            return;
        }
        // Unless the account is connected, a click on the rest of the row leaves its expansion as
        // it is.
        if (_accountState && _accountState->state() == AccountState::Connected)
            _ui->folderList->setExpanded(indx, !_ui->folderList->isExpanded(indx));
    }
}

void AccountSettings::slotCustomContextMenuRequested(const QPoint &pos)
{
    QTreeView *tv = _ui->folderList;
    // The position is in viewport coordinates, which indexAt expects and the click handler passes
    // too.
    const QModelIndex index = tv->indexAt(pos);
    if (!index.isValid())
        return;
    if (_model->classify(index) == FolderStatusModel::SubfolderRow) {
        slotSubfolderContextMenuRequested(index, pos);
        return;
    }
    // Rows that are neither folder nor subfolder get null here and so no menu. popup() returns at
    // once, which is why the menu deletes itself on closing and isn't deleted here.
    if (QMenu *menu = createFolderMenu(index))
        menu->popup(tv->viewport()->mapToGlobal(pos));
}

QMenu *AccountSettings::createFolderMenu(const QModelIndex &index)
{
    if (_model->classify(index) != FolderStatusModel::FolderRow)
        return nullptr;
    QTreeView *tv = _ui->folderList;
    // Makes this row the current one, so the slots that go by the current index mean the same
    // folder as the menu.
    tv->setCurrentIndex(index);
    const QString alias = _model->data(index, FolderStatusModel::AliasRole).toString();
    const bool folderPaused = _model->data(index, FolderStatusModel::PausedRole).toBool();
    const bool folderConnected = _model->data(index, FolderStatusModel::ConnectedRole).toBool();
    QPointer<Folder> folder = FolderMan::instance()->folder(alias);
    if (!folder)
        return nullptr;

    auto menu = new QMenu(tv);
    menu->setAttribute(Qt::WA_DeleteOnClose);
    // Each entry acts on this row's folder, whatever is selected when it fires.
    auto onFolder = [this, folder](void (AccountSettings::*action)(Folder *)) {
        // Holds copies of the guarded pointer and the method pointer, so it stays valid after this
        // function returns. If the folder is deleted while the menu is open, the entry does
        // nothing.
        return [this, folder, action] {
            if (folder)
                (this->*action)(folder);
        };
    };

    connect(menu->addAction(tr("Open folder")), &QAction::triggered, this, [this, folder] {
        if (folder)
            emit openFolderAlias(folder->alias());
    });
    connect(menu->addAction(tr("Edit Ignored Files")), &QAction::triggered, this, [this, folder] {
        if (folder)
            openIgnoredFilesDialog(folder->path());
    });
    QAction *createFolder = menu->addAction(tr("Create new folder"));
    connect(createFolder, &QAction::triggered, this, [this, folder] {
        if (folder)
            openMakeFolderDialog(folder->path());
    });
    // Tested once while the menu is built; a directory that appears or disappears afterwards
    // doesn't change the entry.
    createFolder->setEnabled(QFile::exists(folder->path()));

    // Offered only on a collapsed row, as the action consists of expanding. doExpand opens the
    // other top-level rows as well, not just this one.
    if (!tv->isExpanded(index) && folder->supportsSelectiveSync()) {
        QAction *ac = menu->addAction(tr("Choose what to sync"));
        ac->setEnabled(folderConnected);
        connect(ac, &QAction::triggered, this, &AccountSettings::doExpand);
    }
    // A paused folder gets no entry to sync now and has to be resumed first. The wording depends
    // on whether a sync is running at this moment, but both wordings lead to forceSync.
    if (!folderPaused) {
        QAction *ac = menu->addAction(folder->isSyncRunning() ? tr("Restart sync") : tr("Force sync now"));
        ac->setEnabled(folderConnected);
        connect(ac, &QAction::triggered, this, onFolder(&AccountSettings::forceSync));
    }
    connect(menu->addAction(folderPaused ? tr("Resume sync") : tr("Pause sync")), &QAction::triggered, this, [this, folder] {
        if (folder)
            enableFolder(folder, false);
    });
    connect(menu->addAction(tr("Remove folder sync connection")), &QAction::triggered, this, onFolder(&AccountSettings::removeFolder));

    if (folder->virtualFilesEnabled()) {
        auto availabilityMenu = menu->addMenu(tr("Availability"));
        QAction *pin = availabilityMenu->addAction(Utility::vfsPinActionText());
        connect(pin, &QAction::triggered, this, [this, folder] {
            if (folder)
                setFolderAvailability(folder, PinState::AlwaysLocal);
        });
        // Where the theme enforces virtual files, both keeping the whole folder local and
        // switching the support off are greyed out, while freeing up space stays possible.
        pin->setDisabled(Theme::instance()->enforceVirtualFilesSyncFolder());
        connect(availabilityMenu->addAction(Utility::vfsFreeSpaceActionText()), &QAction::triggered, this, [this, folder] {
            if (folder)
                setFolderAvailability(folder, PinState::OnlineOnly);
        });
        QAction *disable = menu->addAction(tr("Disable virtual file support …"));
        connect(disable, &QAction::triggered, this, onFolder(&AccountSettings::disableVfs));
        disable->setDisabled(Theme::instance()->enforceVirtualFilesSyncFolder());
    }

    const auto mode = bestAvailableVfsMode();
    // WindowsCfApi is offered whenever the theme and the path allow it. Another mode also needs
    // the experimental options: with them off there is no entry, with them on it is marked as
    // experimental.
    if (Theme::instance()->showVirtualFilesOption(ConfigFile().showExperimentalOptions()) && !folder->virtualFilesEnabled()
        && Vfs::checkAvailability(folder->path()) && (mode == Vfs::WindowsCfApi || ConfigFile().showExperimentalOptions())) {
        QAction *enable = menu->addAction(tr("Enable virtual file support %1 …").arg(mode == Vfs::WindowsCfApi ? QString() : tr("(experimental)")));
        // The entry stays visible but disabled when the sync folder is the root of a Windows
        // drive.
        enable->setEnabled(!Utility::isPathWindowsDrivePartitionRoot(folder->path()));
        connect(enable, &QAction::triggered, this, onFolder(&AccountSettings::enableVfs));
    }
    return menu;
}

QMenu *AccountSettings::createSubfolderMenu(const QModelIndex &index)
{
    if (_model->classify(index) != FolderStatusModel::SubfolderRow)
        return nullptr;
    // This pointer belongs to the model and is used only while the menu is built. The entries
    // capture the path, a guarded folder or the persistent index below, and look the info up again
    // when needed.
    FolderStatusModel::SubFolderInfo *info = _model->infoForIndex(index);
    if (!info)
        return nullptr;
    auto menu = new QMenu;
    const QString localPath = _model->data(index, FolderStatusModel::LocalPathRole).toString();
    const bool exists = !localPath.isEmpty() && QFile::exists(localPath);
    const QPersistentModelIndex row(index);

    QAction *open = menu->addAction(tr("Open folder"));
    open->setEnabled(exists);
    connect(open, &QAction::triggered, this, [localPath] { QDesktopServices::openUrl(QUrl::fromLocalFile(localPath)); });

    // Encrypting is offered only if the server supports it and neither this folder nor one above
    // it is encrypted already.
    if (_accountState && _accountState->account()->capabilities().clientSideEncryptionAvailable() && !info->_encrypted
        && !_model->isAnyAncestorEncrypted(index)) {
        connect(menu->addAction(tr("Encrypt")), &QAction::triggered, this, [this, row] {
            // The row may have gone while the menu was open.
            if (FolderStatusModel::SubFolderInfo *current = row.isValid() ? _model->infoForIndex(row) : nullptr)
                slotMarkSubfolderEncrypted(current);
        });
    }
    connect(menu->addAction(tr("Edit Ignored Files")), &QAction::triggered, this, [this, localPath] { openIgnoredFilesDialog(localPath); });
    QAction *createFolder = menu->addAction(tr("Create new folder"));
    createFolder->setEnabled(exists);
    connect(createFolder, &QAction::triggered, this, [this, localPath] { openMakeFolderDialog(localPath); });

    if (info->_syncFolder && info->_syncFolder->virtualFilesEnabled()) {
        QPointer<Folder> folder = info->_syncFolder;
        QString remotePath = info->_relativePath;
        // Drops the last character, which has to be the trailing slash: Docs/Work/ becomes
        // Docs/Work, the form used for the journal lookup.
        remotePath.chop(1);
        SyncJournalFileRecord record;
        // An encrypted folder has a mangled name on the server. If the journal knows a record
        // under that name, the record's own path is used for the availability; otherwise the
        // remote path serves unchanged.
        folder->journal()->getFileRecordByE2eMangledName(remotePath, &record);
        const QString path = record.isValid() ? QString::fromUtf8(record._path) : remotePath;
        auto availabilityMenu = menu->addMenu(tr("Availability"));
        connect(availabilityMenu->addAction(Utility::vfsPinActionText()), &QAction::triggered, this, [this, folder, path] {
            if (folder)
                slotSetSubFolderAvailability(folder, path, PinState::AlwaysLocal);
        });
        connect(availabilityMenu->addAction(Utility::vfsFreeSpaceActionText()), &QAction::triggered, this, [this, folder, path] {
            if (folder)
                slotSetSubFolderAvailability(folder, path, PinState::OnlineOnly);
        });
    }
    return menu;
}

void AccountSettings::slotSubfolderContextMenuRequested(const QModelIndex &index, const QPoint &)
{
    // The menu has no parent, so this slot must see to its deletion. The callback does that
    // whichever action it is given, and deleteLater puts it off until control is back in the event
    // loop.
    QMenu *menu = createSubfolderMenu(index);
    if (!menu)
        return;
    // The menu runs the chosen entry itself.
    Prompter::instance()->askMenu(menu, QCursor::pos(), this, [menu](QAction *) { menu->deleteLater(); });
}

void AccountSettings::slotOpenCurrentFolder()
{
    const QString alias = selectedFolderAlias();
    if (!alias.isEmpty())
        emit openFolderAlias(alias);
}

void AccountSettings::slotOpenCurrentLocalSubFolder()
{
    const QModelIndex selected = _ui->folderList->selectionModel()->currentIndex();
    // Only subfolder rows are handled here; for a sync folder row slotOpenCurrentFolder is the
    // counterpart.
    if (!selected.isValid() || _model->classify(selected) != FolderStatusModel::SubfolderRow)
        return;
    const QString fileName = _model->data(selected, FolderStatusModel::LocalPathRole).toString();
    QDesktopServices::openUrl(QUrl::fromLocalFile(fileName));
}

void AccountSettings::slotEditCurrentIgnoredFiles()
{
    if (Folder *folder = selectedFolder())
        openIgnoredFilesDialog(folder->path());
}

void AccountSettings::slotEditCurrentLocalIgnoredFiles()
{
    const QModelIndex selected = _ui->folderList->selectionModel()->currentIndex();
    if (!selected.isValid() || _model->classify(selected) != FolderStatusModel::SubfolderRow)
        return;
    openIgnoredFilesDialog(_model->data(selected, FolderStatusModel::LocalPathRole).toString());
}

void AccountSettings::openIgnoredFilesDialog(const QString &absFolderPath)
{
    // The file name is appended without a separator, so the path must end in a slash to name a
    // file inside the folder: /home/me/Sync/ gives /home/me/Sync/.sync-exclude.lst.
    const QString ignoreFile = absFolderPath + QStringLiteral(".sync-exclude.lst");
    // Created without a parent, so nothing deletes it automatically. The callback does so after an
    // answer, and the connection at the end covers the page being destroyed while the dialog is
    // open.
    auto dialog = new QDialog;
    dialog->setObjectName(QStringLiteral("ignoredFilesDialog"));
    auto layout = new QVBoxLayout(dialog);
    auto ignoreListWidget = new IgnoreListTableWidget(dialog);
    ignoreListWidget->readIgnoreFile(ignoreFile, false);
    layout->addWidget(ignoreListWidget);
    auto buttonBox = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, dialog);
    layout->addWidget(buttonBox);
    connect(buttonBox, &QDialogButtonBox::accepted, dialog, &QDialog::accept);
    connect(buttonBox, &QDialogButtonBox::rejected, dialog, &QDialog::reject);
    // Deleted once closed, whichever way.
    Prompter::instance()->askDialog(dialog, this, [dialog, ignoreListWidget, ignoreFile](int result) {
        // The edited list exists only in the widget, so it is written before the dialog is
        // deleted. Any result other than Accepted leaves the file as it was.
        if (result == QDialog::Accepted)
            ignoreListWidget->slotWriteIgnoreFile(ignoreFile);
        dialog->deleteLater();
    });
    connect(this, &QObject::destroyed, dialog, &QObject::deleteLater);
}

void AccountSettings::slotOpenMakeFolderDialog()
{
    const QModelIndex selected = _ui->folderList->selectionModel()->currentIndex();
    if (!selected.isValid()) {
        qCWarning(lcAccountSettings) << "Selection model current folder index is not valid.";
        return;
    }
    const auto kind = _model->classify(selected);
    if (kind != FolderStatusModel::FolderRow && kind != FolderStatusModel::SubfolderRow)
        return;
    QString fileName;
    if (kind == FolderStatusModel::FolderRow) {
        // If the manager no longer knows the folder, the name stays empty and openMakeFolderDialog
        // returns without a dialog.
        if (Folder *folder = FolderMan::instance()->folder(_model->data(selected, FolderStatusModel::AliasRole).toString()))
            fileName = folder->path();
    } else {
        fileName = _model->data(selected, FolderStatusModel::LocalPathRole).toString();
    }
    openMakeFolderDialog(fileName);
}

void AccountSettings::openMakeFolderDialog(const QString &basePath)
{
    QString path = basePath;
    // Turns /srv/data/ into /srv/data. A lone slash becomes empty and is then turned away like an
    // empty path.
    if (path.endsWith(QLatin1Char('/')))
        path.chop(1);
    if (path.isEmpty())
        return;
    auto dialog = new FolderCreationDialog(path, this);
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    dialog->open();
}

void AccountSettings::doExpand()
{
    // Runs over the top-level rows only; subfolders below them keep their state.
    for (int i = 0; i < _model->rowCount(); ++i) {
        const QModelIndex index = _model->index(i);
        if (!_ui->folderList->isExpanded(index))
            _ui->folderList->setExpanded(index, true);
    }
}

void AccountSettings::slotScheduleCurrentFolder()
{
    if (Folder *folder = selectedFolder())
        FolderMan::instance()->scheduleFolder(folder);
}

void AccountSettings::slotScheduleCurrentFolderForceRemoteDiscovery()
{
    if (Folder *folder = selectedFolder())
        scheduleWithRemoteDiscovery(folder);
}

void AccountSettings::scheduleWithRemoteDiscovery(Folder *folder)
{
    // Wiping the error blacklist and marking the journal come before the scheduling, so that the
    // sync started by it already finds both changes.
    folder->slotWipeErrorBlacklist();
    folder->journal()->forceRemoteDiscoveryNextSync();
    FolderMan::instance()->scheduleFolder(folder);
}

void AccountSettings::slotForceSyncCurrentFolder()
{
    if (Folder *folder = selectedFolder())
        forceSync(folder);
}

// Works across the folders of all accounts, not just this page's. If A is syncing and B is chosen,
// A is terminated and queued again, then B is scheduled as next. If B itself is running, it is
// terminated too and so starts over.
void AccountSettings::forceSync(Folder *selectedFolder)
{
    FolderMan *folderMan = FolderMan::instance();
    // Terminate and reschedule whatever runs, so the chosen folder goes first.
    for (Folder *folder : folderMan->map()) {
        if (folder->isSyncRunning()) {
            folder->slotTerminateSync();
            folderMan->scheduleFolder(folder);
        }
    }
    selectedFolder->slotWipeErrorBlacklist();
    folderMan->scheduleFolderNext(selectedFolder);
}

void AccountSettings::slotEnableCurrentFolder(bool terminate)
{
    const QString alias = selectedFolderAlias();
    if (alias.isEmpty())
        return;
    qCInfo(lcAccountSettings) << "Application: enable folder with alias " << alias;
    if (Folder *folder = FolderMan::instance()->folder(alias))
        enableFolder(folder, terminate);
}

// Toggles the pause state, despite the name: a paused folder is resumed, an unpaused one paused.
// Pausing a busy folder asks first, unless terminate is set.
void AccountSettings::enableFolder(Folder *folder, bool terminate)
{
    const bool currentlyPaused = folder->syncPaused();
    if (!currentlyPaused && !terminate && folder->isBusy()) {
        Prompter::ChoiceRequest request;
        request.title = tr("Sync Running");
        request.text = tr("The syncing operation is running.<br/>Do you want to terminate it?");
        request.richText = true;
        request.buttons = QStringList { tr("Yes"), tr("No") };
        request.acceptButton = 0;
        // The answer applies to the folder asked about, not to whatever is selected then.
        QPointer<Folder> asked(folder);
        Prompter::instance()->askChoice(request, this, [this, asked](int button) {
            // Yes enters the method again with terminate set, which skips the question and goes on
            // to the toggle. No changes nothing, and the same holds if the folder has been deleted
            // meanwhile.
            if (button == 0 && asked)
                enableFolder(asked, true);
        });
        return;
    }
    // Asks for the busy state again, because the sync may have ended while the question was open.
    if (terminate && folder->isBusy())
        folder->slotTerminateSync();
    folder->setSyncPaused(!currentlyPaused);
    // The row is refreshed here so that the tree shows the new pause state.
    _model->slotUpdateFolderState(folder);
}

void AccountSettings::slotRemoveCurrentFolder()
{
    const QModelIndex selected = _ui->folderList->selectionModel()->currentIndex();
    Folder *folder = selectedFolder();
    if (!selected.isValid() || !folder)
        return;
    removeFolder(folder);
}

// Only asks and returns; the removal happens in the callback, once the first button has been
// chosen.
void AccountSettings::removeFolder(Folder *folder)
{
    qCInfo(lcAccountSettings) << "Remove Folder alias " << folder->alias();
    Prompter::ChoiceRequest request;
    request.title = tr("Confirm Folder Sync Connection Removal");
    // The text is shown as rich text, so the path is escaped: a folder called a<b would otherwise
    // be read as markup.
    request.text = tr("<p>Do you really want to stop syncing the folder <i>%1</i>?</p>"
                      "<p><b>Note:</b> This will <b>not</b> delete any files.</p>")
                       .arg(Utility::escape(folder->shortGuiLocalPath()));
    request.richText = true;
    request.buttons = QStringList { tr("Remove Folder Sync Connection"), tr("Cancel") };
    request.acceptButton = 0;
    QPointer<Folder> asked(folder);
    Prompter::instance()->askChoice(request, this, [this, asked](int button) {
        if (button != 0 || !asked)
            return;
        // Needs the folder's path, so it has to run before the manager removes the folder. The
        // signal follows last, when the removal has been carried out.
        Utility::removeFavLink(asked->path());
        FolderMan::instance()->removeFolder(asked);
        emit folderChanged();
    });
}

} // namespace FHC
