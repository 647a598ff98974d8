// Adding, removing and wiping folders, and questions about local paths.

#include "folders/folderman.h"

#include "common/filesystembase.h"
#include "common/utility.h"
#include "common/vfs/plugin.h"
#include "config/filesystem.h"
#include "creds/abstractcredentials.h"
#include "engine/syncfilestatustracker.h"
#include "prompt/prompter.h"
#include "socketapi/socketapi.h"

#include <QDir>
#include <QEventLoop>
#include <QFileInfo>
#include <QLoggingCategory>
#include <QUuid>

// Creates Folder objects, keeps them in _folderMap and takes them out again, and answers questions
// about local paths. addFolder clears an old journal and loads the vfs plugin before
// addFolderInternal picks a free alias and connects the signals. Removing one folder and wiping an
// account both end in deleteFolder, which waits if a sync run still has to finish. Path
// comparisons add a trailing slash to both sides, so "/a/Sync" is not taken for a prefix of
// "/a/Sync2".
Q_DECLARE_LOGGING_CATEGORY(lcFolderMan)

namespace FHC {

// Returns null with nothing registered if the old journal stays or the plugin does not load, as
// both are tried before a Folder exists. The new folder is saved and announced, but not queued for
// a sync here.
Folder *FolderMan::addFolder(AccountState *accountState, const FolderDefinition &folderDefinition)
{
    FolderDefinition definition = folderDefinition;
    definition.journalPath = definition.defaultJournalPath(accountState->account());
    if (!ensureJournalGone(definition.absoluteJournalPath()))
        return nullptr;

    auto vfs = createVfsFromPlugin(definition.virtualFilesMode);
    if (!vfs) {
        qCWarning(lcFolderMan) << "Could not load plugin for mode" << Vfs::modeToString(definition.virtualFilesMode);
        return nullptr;
    }

    Folder *f = addFolderInternal(definition, accountState, std::move(vfs));
    bool shared = false;
    // Two folders may share a local directory, as checkPathValidityForNewFolder allows for
    // different accounts. The new folder is already in the map, so it has to be left out or it
    // would count as sharing with itself.
    for (Folder *other : _folderMap) {
        if (other != f && other->cleanPath() == f->cleanPath())
            shared = true;
    }
    f->setSaveBackwardsCompatible(!shared);
    f->saveToSettings();
    emit folderSyncStateChange(f);
    emit folderListChanged(_folderMap);
    _navigationPaneHelper.scheduleUpdateCloudStorageRegistry();
    return f;
}

Folder *FolderMan::addFolderInternal(FolderDefinition definition, AccountState *accountState, std::unique_ptr<Vfs> vfs)
{
    const QString base = definition.alias;
    int count = 0;
    // Counts up until the alias is free: with "Docs" and "Docs1" taken, "Docs" becomes "Docs2",
    // and an empty alias becomes "1". Blocked aliases belong to settings entries that
    // setupFoldersHelper skipped as too new.
    while (definition.alias.isEmpty() || _folderMap.contains(definition.alias)
        || _additionalBlockedFolderAliases.contains(definition.alias)) {
        definition.alias = base + QString::number(++count);
    }

    auto f = new Folder(definition, accountState, std::move(vfs), this);

    if (_navigationPaneHelper.showInExplorerNavigationPane() && definition.navigationPaneClsid.isNull()) {
        f->setNavigationPaneClsid(QUuid::createUuid());
        f->saveToSettings();
    }

    qCInfo(lcFolderMan) << "Adding folder to Folder Map " << f << f->alias();
    _folderMap[f->alias()] = f;
    // runEtagJobIfPossible looks in this set, so a folder that starts paused must be in it from
    // the beginning.
    if (f->syncPaused())
        _disabledFolders.insert(f);

    connect(f, &Folder::syncStarted, this, &FolderMan::slotFolderSyncStarted);
    connect(f, &Folder::syncFinished, this, &FolderMan::slotFolderSyncFinished);
    connect(f, &Folder::syncStateChange, this, &FolderMan::slotForwardFolderSyncStateChange);
    connect(f, &Folder::syncPausedChanged, this, &FolderMan::slotFolderSyncPaused);
    connect(f, &Folder::canSyncChanged, this, &FolderMan::slotFolderCanSyncChanged);
    connect(&f->engine().syncFileStatusTracker(), &SyncFileStatusTracker::fileStatusChanged,
        _socketApi.get(), &SocketApi::broadcastStatusPushMessage);
    connect(f, &Folder::watchedFileChangedExternally,
        &f->engine().syncFileStatusTracker(), &SyncFileStatusTracker::slotPathTouched);

    f->registerFolderWatcher();
    registerFolderWithSocketApi(f);
    armTimeScheduler();
    return f;
}

bool FolderMan::ensureJournalGone(const QString &journalDbFile)
{
    while (QFile::exists(journalDbFile) && !QFile::remove(journalDbFile)) {
        qCWarning(lcFolderMan) << "Could not remove old db file at" << journalDbFile;
        Prompter::ChoiceRequest request;
        request.title = tr("Could not reset folder state");
        request.text = tr("An old sync journal \"%1\" was found, but could not be removed. "
                          "Please make sure that no application is currently using it.")
                           .arg(QDir::fromNativeSeparators(QDir::cleanPath(journalDbFile)));
        request.buttons = QStringList { tr("Retry"), tr("Abort") };
        request.acceptButton = 0;
        request.warning = true;

        // Callers need the answer before they go on.
        QEventLoop loop;
        // Button 0 is Retry and 1 is Abort, by their place in the list. An answer other than 1
        // goes round the loop and tries the removal again.
        int answer = -1;
        QObject context;
        Prompter::instance()->askChoice(request, &context, [&](int button) {
            answer = button;
            loop.quit();
        });
        // Timers and queued calls still run in here, so folders can change while the caller waits.
        // The answer has to arrive inside exec(), because a quit() called before it has no effect.
        loop.exec(QEventLoop::ExcludeUserInputEvents);
        if (answer == 1)
            return false;
    }
    return true;
}

void FolderMan::removeFolder(Folder *f)
{
    if (!f) {
        qCCritical(lcFolderMan) << "Can not remove null folder";
        return;
    }
    qCInfo(lcFolderMan) << "Removing " << f->alias();

    // Read before the sync is told to stop, since it decides below whether the object can go now
    // or must live until syncFinished.
    const bool currentlyRunning = f->isSyncRunning();
    if (currentlyRunning)
        f->slotTerminateSync();
    if (_scheduledFolders.removeAll(f) > 0)
        emit scheduleQueueChanged();

    f->setSyncPaused(true);
    f->wipeForRemoval();
    f->removeFromSettings();
    Utility::removeFavLink(f->path());
    unloadFolder(f);
    // For a running folder the pointer stays set until slotFolderSyncFinished clears it at the end
    // of the run.
    if (_currentSyncFolder == f && !currentlyRunning)
        _currentSyncFolder = nullptr;

    deleteFolder(f, currentlyRunning);
    emit folderListChanged(_folderMap);
}

// Pass true only if syncFinished is still to come. Without that signal the object would stay alive
// and _currentSyncFolder would stay set. With false, f is gone when this returns.
void FolderMan::deleteFolder(Folder *f, bool whenItsRunEnds)
{
    if (whenItsRunEnds) {
        // Lets slotFolderSyncFinished release the queue for a folder that has already been
        // unloaded. deleteLater waits for the event loop, so the object outlives the slots called
        // by this signal.
        connect(f, &Folder::syncFinished, this, &FolderMan::slotFolderSyncFinished);
        connect(f, &Folder::syncFinished, f, &QObject::deleteLater);
    } else {
        delete f;
    }
    _navigationPaneHelper.scheduleUpdateCloudStorageRegistry();
}

// With another folder at "/data/sync", "/data/sync/a" gives true and "/data/sync2" gives false.
// Another folder inside dir is not reported; the keep filter in slotWipeFolderForAccount deals
// with that case.
bool FolderMan::isUsedByOtherFolder(const QString &dir, const QList<Folder *> &wiped) const
{
    const QString withSlash = dir + QLatin1Char('/');
    for (Folder *other : _folderMap) {
        // The list can hold folders that are already deleted, so its pointers may be compared but
        // not dereferenced.
        if (wiped.contains(other))
            continue;
        const QString otherWithSlash = other->cleanPath() + QLatin1Char('/');
        if (withSlash.startsWith(otherWithSlash))
            return true; // the same directory, or inside the other folder
    }
    return false;
}

// Removes the account's folders with their local directories and reports through wipeDone. The
// result is false if the account has no folders, a directory is used by a folder that stays, or a
// removal fails. One failure does not stop the rest, and a directory that is already missing is no
// failure.
void FolderMan::slotWipeFolderForAccount(AccountState *accountState)
{
    QList<Folder *> folders;
    for (Folder *f : _folderMap) {
        if (f->accountState() == accountState)
            folders.append(f);
    }

    // Directories of folders that stay (other accounts' folders) are never touched.
    QStringList keptDirs;
    for (Folder *other : _folderMap) {
        if (!folders.contains(other))
            keptDirs.append(other->cleanPath() + QLatin1Char('/'));
    }
    // With "/a" being wiped and a staying folder at "/a/b", this is true for "/a/b". Cleaning the
    // path and adding the slash gives it the same form as the entries of keptDirs.
    const auto keep = [&keptDirs](const QString &path, bool isDir) {
        return isDir && keptDirs.contains(QDir::cleanPath(path) + QLatin1Char('/'));
    };

    bool success = !folders.isEmpty();
    for (Folder *f : folders) {
        qCInfo(lcFolderMan) << "Removing " << f->alias();
        const bool isCurrent = f == _currentSyncFolder;
        // Only a run under way reports its end; a folder whose run has not
        // started yet must not hold the queue while waiting for one.
        const bool waitForEnd = isCurrent && f->isSyncRunning();
        if (isCurrent)
            f->slotTerminateSync();
        if (isCurrent && !waitForEnd)
            _currentSyncFolder = nullptr;
        if (_scheduledFolders.removeAll(f) > 0)
            emit scheduleQueueChanged();
        f->wipeForRemoval();

        const QString dir = f->cleanPath();
        if (isUsedByOtherFolder(dir, folders)) {
            qCWarning(lcFolderMan) << "wipe: not removing" << dir << "- another sync folder uses it";
            success = false;
        } else if (QFileInfo::exists(dir)) {
            QStringList errors;
            const bool removed = FileSystem::removeRecursively(dir, nullptr, &errors, keep);
            if (removed) {
                qCInfo(lcFolderMan) << "wipe: Removed  file " << dir;
            } else {
                qCWarning(lcFolderMan) << "Failed to remove existing folder " << dir << errors;
                success = false;
            }
        } else {
            qCWarning(lcFolderMan) << "folder does not exist, can not remove.";
        }

        f->setSyncPaused(true);
        f->removeFromSettings();
        unloadFolder(f);
        deleteFolder(f, waitForEnd);
    }

    emit folderListChanged(_folderMap);
    emit wipeDone(accountState, success);
}

// Returns the first folder in map order whose directory is the path or contains it, or null. The
// path is only compared as text, so it need not exist.
Folder *FolderMan::folderForPath(const QString &path)
{
    const QString absolutePath = QDir::cleanPath(path) + QLatin1Char('/');
    const auto cs = Utility::fsCasePreserving() ? Qt::CaseInsensitive : Qt::CaseSensitive;
    for (Folder *f : _folderMap) {
        if (absolutePath.startsWith(f->cleanPath() + QLatin1Char('/'), cs))
            return f;
    }
    return nullptr;
}

// Gives the existing local counterparts of a server path; a null account means folders of all
// accounts. For the remote path "/Docs", "Docs/a.txt" becomes "/Docs/a.txt", and skipping the 6
// characters of "/Docs/" leaves "a.txt" for the local directory.
QStringList FolderMan::findFileInLocalFolders(const QString &relPath, AccountPtr account)
{
    QStringList result;
    QString serverPath = relPath;
    if (!serverPath.startsWith(QLatin1Char('/')))
        serverPath.prepend(QLatin1Char('/'));

    for (Folder *f : _folderMap) {
        if (account && f->accountState()->account() != account)
            continue;
        // Whole path components: "/Docs" is no prefix of "/Documents".
        if (serverPath != f->remotePath() && !serverPath.startsWith(f->remotePathTrailingSlash()))
            continue;
        QString path = f->cleanPath() + QLatin1Char('/');
        // If the server path is the remote path itself, mid() starts past its end and gives an
        // empty string, so the result is the folder's own directory.
        path += serverPath.mid(f->remotePathTrailingSlash().length());
        if (QFile::exists(path))
            result.append(path);
    }
    return result;
}

namespace {
    // Returns an error text, or an empty string if the path will do. A missing path is judged by
    // its nearest existing ancestor: if only "/home/u" exists, "/home/u/a/b" passes when "/home/u"
    // is a writable directory.
    QString checkPathLocally(const QString &path)
    {
        if (path.isEmpty())
            return FolderMan::tr("No valid folder selected!");
        const QFileInfo info(path);
        if (!info.exists()) {
            const QString parent = info.dir().path();
            if (parent != path)
                return checkPathLocally(parent);
            return FolderMan::tr("The selected path does not exist!");
        }
        if (!info.isDir())
            return FolderMan::tr("The selected path is not a folder!");
        if (!info.isWritable())
            return FolderMan::tr("You have no permission to write to the selected folder!");
        return QString();
    }

    // Resolves symbolic links in the existing part and appends the missing names: if "/link"
    // points to "/data", "/link/new" becomes "/data/new". canonicalFilePath() alone gives an empty
    // string for a missing path.
    QString canonicalPathOfMaybeMissing(const QString &path)
    {
        const QFileInfo info(path);
        if (info.exists())
            return info.canonicalFilePath();
        const QString parent = info.dir().path();
        if (parent == path)
            return path;
        return canonicalPathOfMaybeMissing(parent) + QLatin1Char('/') + info.fileName();
    }
}

QString FolderMan::checkPathValidityForNewFolder(const QString &path, const QUrl &serverUrl) const
{
    const QString localError = checkPathLocally(path);
    if (!localError.isEmpty()) {
        qCDebug(lcFolderMan) << path << localError;
        return localError;
    }

    const auto cs = Utility::fsCasePreserving() ? Qt::CaseInsensitive : Qt::CaseSensitive;
    // Both sides are canonical, so a link cannot hide an overlap. With a folder at "/home/u/Sync",
    // picking "/home/u" meets the first test below and picking "/home/u/Sync/a" the second.
    const QString userDir = QDir::cleanPath(canonicalPathOfMaybeMissing(path)) + QLatin1Char('/');
    for (Folder *f : _folderMap) {
        const QString folderDir = QDir::cleanPath(canonicalPathOfMaybeMissing(f->path())) + QLatin1Char('/');
        const bool differ = QString::compare(folderDir, userDir, cs) != 0;
        if (differ && folderDir.startsWith(userDir, cs))
            return tr("The local folder %1 already contains a folder used in a folder sync connection. "
                      "Please pick another one!")
                .arg(QDir::toNativeSeparators(path));
        if (differ && userDir.startsWith(folderDir, cs))
            return tr("The local folder %1 is already contained in a folder used in a folder sync connection. "
                      "Please pick another one!")
                .arg(QDir::toNativeSeparators(path));
        if (!differ && serverUrl.isValid()) {
            // The user name becomes part of the comparison, so two users of one server may share a
            // directory. serverUrl has to carry the user name too, or it will not match.
            QUrl folderUrl = f->accountState()->account()->url();
            if (auto creds = f->accountState()->account()->credentials())
                folderUrl.setUserName(creds->user());
            if (folderUrl == serverUrl)
                return tr("There is already a sync from the server to this local folder. "
                          "Please pick another local folder!");
        }
    }
    return QString();
}

// Tries basePath, then basePath2 up to basePath100. If none fits, basePath comes back unchanged,
// so a returned path has not necessarily passed the check.
QString FolderMan::findGoodPathForNewSyncFolder(const QString &basePath, const QUrl &serverUrl) const
{
    const QString parentCanonical = QFileInfo(QFileInfo(basePath).dir().path()).canonicalFilePath();
    // If the parent lies in a sync folder, the numbered names would as well, so there is no use in
    // trying them.
    if (!parentCanonical.isEmpty() && const_cast<FolderMan *>(this)->folderForPath(parentCanonical))
        return basePath;
    for (int attempt = 1; attempt <= 100; ++attempt) {
        const QString candidate = attempt == 1 ? basePath : basePath + QString::number(attempt);
        if (!QFileInfo::exists(candidate) && checkPathValidityForNewFolder(candidate, serverUrl).isEmpty())
            return candidate;
    }
    return basePath;
}

// "/home/u/Sync/" gives "/home/u/Sync (backup)", then "/home/u/Sync (backup 2)" and so on. A lone
// "/" is cut to nothing and gives an empty result.
QString FolderMan::getBackupName(QString fullPathName) const
{
    if (fullPathName.endsWith(QLatin1Char('/')))
        fullPathName.chop(1);
    if (fullPathName.isEmpty())
        return QString();
    QString candidate = fullPathName + tr(" (backup)");
    int i = 2;
    while (QFileInfo::exists(candidate)) {
        candidate = fullPathName + tr(" (backup %1)").arg(i);
        ++i;
    }
    return candidate;
}

bool FolderMan::startFromScratch(const QString &localFolder)
{
    if (localFolder.isEmpty())
        return false;
    const QFileInfo info(localFolder);
    const QDir parentDir(QDir::cleanPath(localFolder + QStringLiteral("/..")));
    const QString folderName = QDir(localFolder).dirName();
    if (info.exists()) {
        // Hidden and system entries count as content, so a directory holding nothing but dot files
        // is backed up and not taken as empty.
        if (info.isDir() && QDir(localFolder).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System).isEmpty()) {
            qCDebug(lcFolderMan) << "startFromScratch: Directory is empty!";
            return true;
        }
        if (Folder *f = folderForPath(localFolder)) {
            if (localFolder.startsWith(f->path()))
                _socketApi->slotUnregisterPath(f->alias());
            f->journal()->close();
            f->slotTerminateSync();
        }
        const QString backup = getBackupName(parentDir.filePath(folderName));
        QString error;
        if (!FileSystem::rename(QDir::cleanPath(localFolder), backup, &error)) {
            qCWarning(lcFolderMan) << "startFromScratch: Could not rename" << localFolder << "to" << backup << "error:" << error;
            return false;
        }
    }
    // mkdir makes one level, so the parent must exist. If it fails after the rename, the old
    // content is found under the backup name.
    if (!parentDir.mkdir(folderName)) {
        qCWarning(lcFolderMan) << "startFromScratch: Could not mkdir" << localFolder;
        return false;
    }
    return true;
}

} // namespace FHC
