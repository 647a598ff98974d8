// Virtual files, availability and folder encryption on the account page.

#include "settings/accountsettings.h"

#include "common/asserts.h"
#include "e2e/encryptfolderjob.h"
#include "folders/folder.h"
#include "folders/folderman.h"
#include "network/account.h"
#include "prompt/prompter.h"
#include "settings/folderstatusview.h"
#include "wizard/farhavenwizard.h"

#include <QCoreApplication>
#include <QDir>
#include <QLoggingCategory>
#include <QMetaEnum>

#include <memory>

namespace FHC {

Q_DECLARE_LOGGING_CATEGORY(lcAccountSettings)

void showEnableE2eeWithVirtualFilesWarningDialog(std::function<void()> onAccept)
{
    // A free function has no tr() of its own, so the lookup names the class as context and finds
    // the strings translated for AccountSettings.
    const auto tr = [](const char *text) { return QCoreApplication::translate("FHC::AccountSettings", text); };
    Prompter::ChoiceRequest request;
    request.title = tr("End-to-End Encryption with Virtual Files");
    request.text = tr("You seem to have the Virtual Files feature enabled on this folder. At the moment, it is not possible to implicitly download virtual files that are End-to-End encrypted. To get the best experience with Virtual Files and End-to-End Encryption, make sure the encrypted folder is marked with \"Make always available locally\".");
    // The callback receives the position in this list: 0 leaves the folder unencrypted, 1 encrypts
    // it. acceptButton and the test in the callback have to follow if the order changes.
    request.buttons = QStringList { tr("Don't encrypt folder"), tr("Encrypt folder") };
    request.acceptButton = 1;
    request.warning = true;
    // With qApp as context the question can outlive the account page, so onAccept has to check for
    // itself that what it uses still exists.
    Prompter::instance()->askChoice(request, qApp, [onAccept](int button) {
        if (button == 1)
            onAccept();
    });
}

// Runs the step at once when no sync is running; otherwise asks the sync to stop and runs the step
// when syncFinished arrives. A caller cannot tell which of the two happened, so its step checks
// the folder again and clears the pending flag, which is set here only on the second path.
void AccountSettings::afterRunningSync(Folder *folder, std::function<void()> step)
{
    if (!folder->isSyncRunning()) {
        step();
        return;
    }
    // One-shot: the step runs on the first syncFinished only.
    auto connection = std::make_shared<QMetaObject::Connection>();
    *connection = connect(folder, &Folder::syncFinished, this, [connection, step] {
        // The lambda needs the handle of its own connection, but connect() returns that only after
        // the lambda was made. The shared pointer lets the handle be filled in afterwards.
        QObject::disconnect(*connection);
        step();
    });
    folder->setVfsSwitchPending(true);
    // Has to come after the connect: if terminating ended the sync at once, the signal would be
    // missed and the step would not run.
    folder->slotTerminateSync();
    _ui->folderList->doItemsLayout();
}

void AccountSettings::slotEnableVfsCurrentFolder()
{
    if (Folder *folder = selectedFolder())
        enableVfs(folder);
}

// Turns the selective sync black list into pin states: what was excluded before becomes online
// only. The list is read before anything is changed, so a failed read leaves the folder as it was.
void AccountSettings::enableVfs(Folder *folder)
{
    QPointer<Folder> guarded(folder);
    FarhavenWizard::askExperimentalVirtualFilesFeature(this, [this, guarded](bool enable) {
        if (!enable || !guarded)
            return;
        // Switching throws the black list away: without it the user's exclusions would be lost.
        bool ok = false;
        const QStringList oldBlacklist = guarded->journal()->getSelectiveSyncList(SyncJournalDb::SelectiveSyncBlackList, &ok);
        if (!ok) {
            qCWarning(lcAccountSettings) << "Could not read the selective sync list of" << guarded->path() << ", not enabling vfs";
            Prompter::instance()->askChoice(Prompter::warning(tr("Virtual files not enabled"),
                                                tr("The list of folders that are not synchronized could not be read, so virtual files were not enabled for %1.")
                                                    .arg(guarded->shortGuiLocalPath())),
                this, [](int) {});
            return;
        }
        FolderMan::instance()->navigationPaneHelper()->scheduleUpdateCloudStorageRegistry();
        afterRunningSync(guarded, [this, guarded, oldBlacklist] {
            // The step may run well after the question was answered, once the old sync has ended.
            // If the folder was deleted meanwhile, the QPointer is null.
            if (!guarded)
                return;
            Folder *folder = guarded;
            qCInfo(lcAccountSettings) << "Enabling vfs support for folder" << folder->path();
            // From here on oldBlacklist is the copy of the exclusions that the loop below depends
            // on.
            folder->journal()->setSelectiveSyncList(SyncJournalDb::SelectiveSyncBlackList, {});
            folder->setVirtualFilesEnabled(true);
            folder->setVfsSwitchPending(false);
            folder->setRootPinState(PinState::Unspecified);
            for (const QString &entry : oldBlacklist) {
                // Queued with the entry as the list had it; without this the next sync could take
                // the path as unchanged and not ask the server about it.
                folder->journal()->schedulePathForRemoteDiscovery(entry);
                // Pins are kept per path without the list's trailing '/'.
                QString path = entry;
                // For example "Photos/Raw/" is pinned as "Photos/Raw", while an entry without the
                // slash is used as it stands.
                if (path.endsWith(QLatin1Char('/')))
                    path.chop(1);
                // A pin that cannot be set is only logged, so one bad path does not keep the
                // remaining entries from being handled.
                if (!folder->vfs()->setPinState(path, PinState::OnlineOnly))
                    qCWarning(lcAccountSettings) << "Could not set pin state of" << entry << "to online only";
            }
            // Requested before scheduling, so that the sync scheduled next is the one that does
            // the full local discovery.
            folder->slotNextSyncFullLocalDiscovery();
            FolderMan::instance()->scheduleFolder(folder);
            _ui->folderList->doItemsLayout();
            _ui->selectiveSyncStatus->setVisible(false);
        });
    });
}

void AccountSettings::slotDisableVfsCurrentFolder()
{
    if (Folder *folder = selectedFolder())
        disableVfs(folder);
}

// The way back from enableVfs, but without carrying anything over: the root is pinned AlwaysLocal
// and the black list emptied, so no former exclusion or online-only root setting holds content
// back.
void AccountSettings::disableVfs(Folder *folder)
{
    Prompter::ChoiceRequest request;
    request.title = tr("Disable virtual file support?");
    request.text = tr("This action will disable virtual file support. As a consequence contents of folders that are currently marked as \"available online only\" will be downloaded.\n\n"
                      "The only advantage of disabling virtual file support is that the selective sync feature will become available again.\n\n"
                      "This action will abort any currently running synchronization.");
    // The confirming button is number 0 here, whereas in the encryption warning it is number 1.
    request.buttons = QStringList { tr("Disable support"), tr("Cancel") };
    request.acceptButton = 0;
    QPointer<Folder> guarded(folder);
    Prompter::instance()->askChoice(request, this, [this, guarded](int button) {
        if (button != 0 || !guarded)
            return;
        FolderMan::instance()->navigationPaneHelper()->scheduleUpdateCloudStorageRegistry();
        afterRunningSync(guarded, [this, guarded] {
            if (!guarded)
                return;
            Folder *folder = guarded;
            qCInfo(lcAccountSettings) << "Disabling vfs support for folder" << folder->path();
            folder->setVirtualFilesEnabled(false);
            folder->setVfsSwitchPending(false);
            folder->setRootPinState(PinState::AlwaysLocal);
            folder->journal()->setSelectiveSyncList(SyncJournalDb::SelectiveSyncBlackList, {});
            folder->slotNextSyncFullLocalDiscovery();
            FolderMan::instance()->scheduleFolder(folder);
            _ui->folderList->doItemsLayout();
        });
    });
}

void AccountSettings::slotSetCurrentFolderAvailability(PinState state)
{
    // Only these two states are accepted from the page; Unspecified, which enableVfs gives the
    // root, is not a choice here.
    FHC_ASSERT(state == PinState::OnlineOnly || state == PinState::AlwaysLocal);
    if (Folder *folder = selectedFolder())
        setFolderAvailability(folder, state);
}

void AccountSettings::setFolderAvailability(Folder *folder, PinState state)
{
    folder->setRootPinState(state);
    folder->scheduleThisFolderSoon();
}

void AccountSettings::slotSetSubFolderAvailability(Folder *folder, const QString &path, PinState state)
{
    // A failure is logged with the state's name, and the sync is scheduled all the same.
    if (!folder->vfs()->setPinState(path, state)) {
        qCWarning(lcAccountSettings) << "Could not set pin state of" << path << "to"
                                     << QMetaEnum::fromType<PinState>().valueToKey(int(state));
    }
    // A pin change need not alter anything on disk, so the path is named explicitly for the next
    // local discovery.
    folder->schedulePathForLocalDiscovery(path);
    folder->scheduleThisFolderSoon();
}

// Both refusals show their own message, so a caller simply stops on false. Neither info nor its
// _syncFolder may be null; slotMarkSubfolderEncrypted tests both earlier in the same condition.
bool AccountSettings::canEncryptOrDecrypt(const FolderStatusModel::SubFolderInfo *info)
{
    if (info->_syncFolder->syncResult().status() != SyncResult::Success) {
        Prompter::instance()->askChoice(Prompter::warning(tr("Encrypt folder"),
                                            QStringLiteral("Please wait for the folder to sync before trying to encrypt it.")),
            this, [](int) {});
        return false;
    }
    const QDir folderDir(info->_syncFolder->path() + info->_relativePath);
    // Hidden and system entries count as contents too, so a folder holding nothing but a dot file
    // is refused. Without NoDotAndDotDot the list would hold "." and ".." and no folder would pass
    // as empty.
    if (!folderDir.entryList(QDir::AllEntries | QDir::System | QDir::Hidden | QDir::NoDotAndDotDot).isEmpty()) {
        Prompter::instance()->askChoice(Prompter::warning(tr("Encrypt folder"),
                                            tr("You cannot encrypt a folder with contents, please remove the files.\nWait for the new sync, then encrypt it.")),
            this, [](int) {});
        return false;
    }
    return true;
}

void AccountSettings::slotMarkSubfolderEncrypted(FolderStatusModel::SubFolderInfo *folderInfo)
{
    if (!folderInfo || !folderInfo->_syncFolder || !canEncryptOrDecrypt(folderInfo))
        return;
    // Plain copies, because encrypt may run only after the warning was answered, and by then the
    // model may have dropped the row that folderInfo points to.
    const QString alias = folderInfo->_syncFolder->alias();
    const QString path = folderInfo->_relativePath;
    const QByteArray fileId = folderInfo->_serverFileId;
    QPointer<AccountSettings> page(this);
    auto encrypt = [page, alias, path, fileId] {
        if (!page)
            return;
        // Looked up again by alias, since the folder can be removed while the warning is open.
        Folder *folder = FolderMan::instance()->folder(alias);
        if (!folder) {
            qCWarning(lcAccountSettings) << "Could not encrypt folder because folder" << alias << "does not exist anymore";
            Prompter::instance()->askChoice(Prompter::warning(tr("Encryption failed"),
                                                tr("Could not encrypt folder because the folder does not exist anymore")),
                page, [](int) {});
            return;
        }
        QString jobPath = path;
        // Cuts the last character without looking at it, so _relativePath has to end in '/':
        // "Docs/" becomes "Docs" for the job. The "path" property keeps the uncut form, which
        // slotEncryptFolderFinished passes to the model.
        jobPath.chop(1);
        auto job = new EncryptFolderJob(page->_accountState->account(), folder->journal(), jobPath, fileId, page);
        job->setProperty("folder", QVariant::fromValue(folder));
        job->setProperty("path", QVariant::fromValue(path));
        connect(job, &EncryptFolderJob::finished, page, &AccountSettings::slotEncryptFolderFinished);
        job->start();
    };
    // Only the Windows Cloud Files mode gets the warning first; with other modes, or without
    // virtual files, encryption starts directly.
    if (folderInfo->_syncFolder->virtualFilesEnabled() && folderInfo->_syncFolder->vfs()->mode() == Vfs::WindowsCfApi)
        showEnableE2eeWithVirtualFilesWarningDialog(encrypt);
    else
        encrypt();
}

void AccountSettings::slotEncryptFolderFinished(int status)
{
    qCInfo(lcAccountSettings) << "Current folder encryption status code:" << status;
    // Works only as a slot of the job's signal: called directly, sender() is null and nothing
    // happens.
    auto job = qobject_cast<EncryptFolderJob *>(sender());
    if (!job)
        return;
    // Every failure is shown: the job leaves its text empty on some refusals.
    if (status != EncryptFolderJob::Success || !job->errorString().isEmpty()) {
        const QString text = job->errorString().isEmpty() ? tr("Could not encrypt folder") : job->errorString();
        Prompter::instance()->askChoice(Prompter::warning(tr("Warning"), text), this, [](int) {});
    }
    auto folder = job->property("folder").value<Folder *>();
    const QString path = job->property("path").toString();
    // The folder may have been removed while the job ran. Only one that the manager still lists
    // has its rows refreshed, by fetching the parent of the encrypted row again.
    const bool folderExists = folder && FolderMan::instance()->map().values().contains(folder);
    if (folderExists) {
        const QModelIndex index = _model->indexForPath(folder, path);
        if (index.isValid())
            _model->resetAndFetch(index.parent());
    }
    // Last, because the error text and both properties are read from the job above, and deferred,
    // because the job is still emitting its signal.
    job->deleteLater();
}

} // namespace FHC
