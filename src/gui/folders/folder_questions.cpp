// What a folder asks and tells the user around its runs.

#include "folders/folder.h"

#include "common/filesystembase.h"
#include "config/configfile.h"
#include "config/logger.h"
#include "config/theme.h"
#include "folders/folderman.h"
#include "prompt/prompter.h"

#include <QDir>
#include <QFileInfo>
#include <QLoggingCategory>

Q_DECLARE_LOGGING_CATEGORY(lcFolder)

namespace FHC {

// Called by slotSyncFinished() before it settles the final status, so the status logged here is
// the one the run carried until then. One run can post both a conflict and an error message.
void Folder::showSyncResultPopup()
{
    if (const auto &conflict = _syncResult.firstNewConflict())
        createGuiLog(conflict->destination(), LogConflict, _syncResult.newConflictCount());
    if (_syncResult.errorItemCount() != 0 && _syncResult.firstErrorItem())
        createGuiLog(_syncResult.firstErrorItem()->_file, LogError, _syncResult.errorItemCount());
    qCInfo(lcFolder) << "Folder" << _syncResult.folder() << "sync result: " << _syncResult.status();
}

// The count includes the named file, so the text mentions count - 1 others: with "a.txt" and 3
// errors it reads "a.txt and 2 other file(s)". A count below 1 posts nothing.
void Folder::createGuiLog(const QString &fileName, LogStatus status, int count, const QString &renameTarget)
{
    Q_UNUSED(renameTarget)
    if (count < 1)
        return;
    const QString file = QDir::toNativeSeparators(fileName);
    QString text;
    switch (status) {
    case LogError:
        text = count > 1 ? tr("%1 and %n other file(s) could not be synced due to errors. See the log for details.", "", count - 1).arg(file)
                         : tr("%1 could not be synced due to an error. See the log for details.").arg(file);
        break;
    case LogConflict:
        text = count > 1 ? tr("%1 has and %n other file(s) have sync conflicts.", "", count - 1).arg(file)
                         : tr("%1 has a sync conflict. Please check the conflict file!").arg(file);
        break;
    default:
        return;
    }
    Logger::instance()->postOptionalGuiLog(tr("Sync Activity"), text);
}

// The callback takes "cancel": true keeps the files, false lets the deletions go ahead. It is
// called at once when prompting is switched off, otherwise when the question is answered.
void Folder::slotAboutToRemoveAllFiles(SyncFileItem::Direction direction, std::function<void(bool)> callback)
{
    // With the prompt switched off the deletions go ahead unasked.
    if (!ConfigFile().promptDeleteFiles()) {
        callback(false);
        return;
    }
    const QString text = direction == SyncFileItem::Down
        ? tr("All files in the sync folder \"%1\" folder were deleted on the server.\n"
             "These deletes will be synchronized to your local sync folder, making such files "
             "unavailable unless you have a right to restore. \n"
             "If you decide to restore the files, they will be re-synced with the server if you have rights to do so.\n"
             "If you decide to delete the files, they will be unavailable to you, unless you are the owner.")
              .arg(shortGuiLocalPath())
        : tr("All the files in your local sync folder \"%1\" were deleted. These deletes will be "
             "synchronized with your server, making such files unavailable unless restored.\n"
             "Are you sure you want to sync those actions with the server?\n"
             "If this was an accident and you decide to keep your files, they will be re-synced from the server.")
              .arg(shortGuiLocalPath());

    Prompter::ChoiceRequest request;
    request.title = tr("Remove All Files?");
    request.text = text;
    request.buttons = QStringList { tr("Remove all files"), tr("Keep files") };
    // An index into the buttons above: 1 is "Keep files", the same value the answer is compared
    // with below. Reordering the buttons means changing both places.
    request.acceptButton = 1;
    request.warning = true;

    // The question's own context: dropped with the folder, which then undoes the pause.
    delete _removeAllQuestion.data();
    auto question = new QObject(this);
    // Read before the pause below; afterwards it would record the question's own pause as the
    // user's choice.
    question->setProperty("wasPaused", syncPaused());
    _removeAllQuestion = question;
    setSyncPaused(true);

    Prompter::instance()->askChoice(request, question, [this, question, callback](int button) {
        const bool wasPaused = question->property("wasPaused").toBool();
        question->deleteLater();
        const bool cancel = button == 1;
        callback(cancel);
        // With the file table empty, the next run no longer knows the files as synced before, so
        // those left on one side look new there instead of deleted on the other. Clearing the etag
        // makes the next poll report a change too.
        if (cancel) {
            FileSystem::setFolderMinimumPermissions(path());
            _journal.clearFileTable();
            _lastRootEtag.clear();
            if (auto manager = FolderMan::instance())
                manager->scheduleFolder(this);
        }
        // Restores the state from before the question for either answer, so a folder the user had
        // paused stays paused.
        setSyncPaused(wasPaused);
    });
}

// Puts a newly found folder on the blacklist, which keeps it out of the sync, and on the pending
// list, which marks it for the user's decision. A folder already on the blacklist or the allow
// list keeps its place there.
void Folder::slotNewBigFolderDiscovered(const QString &newFolder, bool isExternal)
{
    // The selective sync lists hold folder paths with a trailing slash, so "Photos" has to become
    // "Photos/" before it is compared or stored.
    QString p = newFolder;
    if (!p.endsWith(QLatin1Char('/')))
        p.append(QLatin1Char('/'));

    // Both lists must have been read before one is written: storing a list that came from a failed
    // read could drop the entries already there.
    bool okBlack = false;
    bool okWhite = false;
    auto blackList = _journal.getSelectiveSyncList(SyncJournalDb::SelectiveSyncBlackList, &okBlack);
    const auto whiteList = _journal.getSelectiveSyncList(SyncJournalDb::SelectiveSyncAllowList, &okWhite);
    if (okBlack && okWhite && !blackList.contains(p) && !whiteList.contains(p)) {
        blackList.append(p);
        _journal.setSelectiveSyncList(SyncJournalDb::SelectiveSyncBlackList, blackList);
    }

    bool okUndecided = false;
    auto undecided = _journal.getSelectiveSyncList(SyncJournalDb::SelectiveSyncPendingList, &okUndecided);
    if (!okUndecided)
        return;
    // The signal is tied to the new entry, so finding the same folder again does not announce it
    // twice. The message further down is still posted.
    if (!undecided.contains(p)) {
        undecided.append(p);
        _journal.setSelectiveSyncList(SyncJournalDb::SelectiveSyncPendingList, undecided);
        emit newBigFolderDiscovered(p);
    }

    // The limit is shown in MB as configured; setSyncOptions() multiplies the same value by 1000 *
    // 1000. The text for external storage names neither size nor folder.
    const QString message = isExternal
        ? tr("A folder from an external storage has been added.\n")
        : tr("A new folder larger than %1 MB has been added: %2.\n")
              .arg(ConfigFile().newBigFolderSizeLimit().second)
              .arg(newFolder);
    Logger::instance()->postOptionalGuiLog(Theme::instance()->appNameGUI(),
        message + tr("Please go in the settings to select it if you wish to download it."));
}

// Tells the user that a new item falls under an earlier exclusion. The caller passes the journal
// record it has already looked up; a valid one means the item is known and needs no warning.
void Folder::warnOnNewExcludedItem(const SyncJournalFileRecord &record, const QString &relativePath)
{
    if (record.isValid())
        return;
    const QString fullPath = path() + relativePath;
    // Deletions are reported by the watcher as well, and a path that is gone needs no warning.
    const QFileInfo info(fullPath);
    if (!info.exists())
        return;
    bool ok = false;
    // The comparison is exact: "Photos" finds the entry "Photos/", while "Photos/a.jpg" finds
    // nothing. One warning for the excluded folder itself is thus not followed by one for its
    // contents.
    const auto blackList = _journal.getSelectiveSyncList(SyncJournalDb::SelectiveSyncBlackList, &ok);
    if (!ok || !blackList.contains(relativePath + QLatin1Char('/')))
        return;
    // A plain file can get here too, when it takes the name of a folder that was excluded.
    const QString message = info.isDir()
        ? tr("The folder %1 was created but was excluded from synchronization previously. "
             "Data inside it will not be synchronized.")
              .arg(fullPath)
        : tr("The file %1 was created but was excluded from synchronization previously. "
             "It will not be synchronized.")
              .arg(fullPath);
    Logger::instance()->postOptionalGuiLog(Theme::instance()->appNameGUI(), message);
}

} // namespace FHC
