#include "engine/processdirectoryjob.h"

#include "common/asserts.h"
#include "common/journal/syncjournaldb.h"
#include "common/vfs/vfs.h"
#include "engine/discoveryphase.h"
#include "engine/discoverysingledirectoryjob.h"
#include "engine/discoverysinglelocaldirectoryjob.h"
#include "engine/foldermetadatasource.h"

#include <QThreadPool>
#include <QTimer>

#include <cstring>

namespace FHC {

// Debug lines of the per-name decisions are many: off unless asked for.
Q_LOGGING_CATEGORY(lcDisco, "sync.discovery", QtInfoMsg)

QString ProcessDirectoryJob::PathTuple::pathAppend(const QString &base, const QString &name)
{
    return base.isEmpty() ? name : base + QLatin1Char('/') + name;
}

ProcessDirectoryJob::PathTuple ProcessDirectoryJob::PathTuple::addName(const QString &name) const
{
    PathTuple result;
    result._originalPath = pathAppend(_originalPath, name);
    // A path that differs from the original one lies in a moved directory and keeps its own base.
    const auto adjust = [&](const QString &path) { return path == _originalPath ? result._originalPath : pathAppend(path, name); };
    result._targetPath = adjust(_targetPath);
    result._serverPath = adjust(_serverPath);
    result._diskPath = adjust(_diskPath);
    return result;
}

ProcessDirectoryJob::ProcessDirectoryJob(DiscoveryPhase *discovery, PinState rootPinState, qint64 lastSyncTime, QObject *parent)
    : QObject(parent)
    , _lastSyncTime(lastSyncTime)
    , _discovery(discovery)
{
    computePinState(rootPinState);
}

ProcessDirectoryJob::ProcessDirectoryJob(const PathTuple &paths, const SyncFileItemPtr &dirItem, QueryMode localQuery,
    QueryMode serverQuery, qint64 lastSyncTime, ProcessDirectoryJob *parent)
    : QObject(parent)
    , _dirItem(dirItem)
    , _lastSyncTime(lastSyncTime)
    , _serverQuery(serverQuery)
    , _localQuery(localQuery)
    , _discovery(parent->_discovery)
    , _folderPaths(paths)
{
    computePinState(parent->_folderPinState);
}

void ProcessDirectoryJob::start()
{
    const QueryMode askedLocalQuery = _localQuery;
    if (_localQuery == NormalQuery && _discovery->_shouldDiscoverLocally) {
        const bool diskPathWanted = _discovery->_shouldDiscoverLocally(_folderPaths._diskPath);
        if (!diskPathWanted
            && (_folderPaths._diskPath == _folderPaths._originalPath || !_discovery->_shouldDiscoverLocally(_folderPaths._originalPath)))
            _localQuery = ParentNotChanged;
    }
    // A folder walked from the journal alone, as every unchanged folder is in a
    // run that found one saved file, logs at the debug level (off by default for
    // this category): such a run must not write a line per folder.
    if (_serverQuery != NormalQuery && _localQuery != NormalQuery)
        qCDebug(lcDisco) << "STARTING" << _folderPaths._serverPath << _serverQuery << _folderPaths._diskPath << askedLocalQuery;
    else
        qCInfo(lcDisco) << "STARTING" << _folderPaths._serverPath << _serverQuery << _folderPaths._diskPath << askedLocalQuery;

    if (_serverQuery == NormalQuery)
        startAsyncServerQuery();
    else
        _serverQueryDone = true;

    if (_localQuery == NormalQuery)
        startAsyncLocalQuery();
    else
        _localQueryDone = true;

    if (_localQueryDone && _serverQueryDone)
        process();
}

void ProcessDirectoryJob::startAsyncServerQuery()
{
    auto job = new DiscoverySingleDirectoryJob(_discovery->_account, _discovery->_remoteFolder + _folderPaths._serverPath, this);
    if (!_dirItem)
        job->setIsRootPath();
    job->setFolderMetadataSource(_discovery->_folderMetadataSource);
    connect(job, &DiscoverySingleDirectoryJob::etag, this, &ProcessDirectoryJob::etag);
    ++_discovery->_currentlyActiveJobs;
    ++_pendingOperations;
    _serverListingRunning = true;
    connect(job, &DiscoverySingleDirectoryJob::finished, this,
        [this, job](const HttpResult<QVector<RemoteInfo>> &result) { serverListingFinished(job, result); });
    connect(job, &DiscoverySingleDirectoryJob::firstDirectoryPermissions, this,
        [this](RemotePermissions permissions) { _folderPermissions = permissions; });
    _serverListJob = job;
    job->start();
}

void ProcessDirectoryJob::serverListingFinished(DiscoverySingleDirectoryJob *job, const HttpResult<QVector<RemoteInfo>> &result)
{
    if (!_serverListingRunning)
        return; // given up already, through the local side's failure
    _serverListingRunning = false;
    --_discovery->_currentlyActiveJobs;
    --_pendingOperations;

    if (!result) {
        const HttpError &error = result.error();
        qCWarning(lcDisco) << "Server error in directory" << _folderPaths._serverPath << error.code;
        if (_dirItem && error.code >= 403) {
            finishWithIgnoredDirectory(error.message);
            return;
        }
        emit _discovery->fatalError(tr("Server replied with an error while reading directory \"%1\" : %2")
                                        .arg(_folderPaths._serverPath, error.message));
        return;
    }

    _serverListing = result.get();
    _serverQueryDone = true;
    if (!job->_dataFingerprint.isEmpty() && _discovery->_dataFingerprint.isEmpty())
        _discovery->_dataFingerprint = job->_dataFingerprint;
    if (_localQueryDone)
        process();
}

void ProcessDirectoryJob::startAsyncLocalQuery()
{
    const QString localPath = _discovery->_localDir + _folderPaths._diskPath;
    auto job = new DiscoverySingleLocalDirectoryJob(_discovery->_account, localPath, _folderPaths._diskPath,
        _discovery->_syncOptions._vfs);
    ++_discovery->_currentlyActiveJobs;
    ++_pendingOperations;
    _localListingRunning = true;

    // The journal rows are read on the pool too: the main thread, which pairs
    // and decides, is what a run over many unchanged files waits for.
    if (_discovery->_journal) {
        job->readJournalRows(_discovery->journalReadAhead(), _folderPaths._originalPath.toUtf8());
        connect(job, &DiscoverySingleLocalDirectoryJob::journalRowsRead, this, [this](const JournalRows &rows) { _journalRows = rows; });
    }
    connect(job, &DiscoverySingleLocalDirectoryJob::itemDiscovered, _discovery, &DiscoveryPhase::itemDiscovered);
    connect(job, &DiscoverySingleLocalDirectoryJob::childIgnored, this, [this](bool b) { _hasIgnoredChild |= b; });
    connect(job, &DiscoverySingleLocalDirectoryJob::finishedFatalError, this, [this](const QString &message) {
        if (!localListingDone())
            return;
        if (_serverListJob)
            _serverListJob->abort();
        emit _discovery->fatalError(message);
    });
    connect(job, &DiscoverySingleLocalDirectoryJob::finishedNonFatalError, this, [this](const QString &message) {
        if (!localListingDone())
            return;
        if (!_dirItem) {
            emit _discovery->fatalError(message);
            return;
        }
        finishWithIgnoredDirectory(message);
    });
    connect(job, &DiscoverySingleLocalDirectoryJob::finished, this, [this](const QVector<LocalInfo> &entries) {
        if (!localListingDone())
            return;
        _localListing = entries;
        _localQueryDone = true;
        if (_serverQueryDone)
            process();
    });
    QThreadPool::globalInstance()->start(job);
}

bool ProcessDirectoryJob::localListingDone()
{
    if (!_localListingRunning)
        return false; // given up already, through the server side's failure
    _localListingRunning = false;
    --_discovery->_currentlyActiveJobs;
    --_pendingOperations;
    return true;
}

void ProcessDirectoryJob::finishWithIgnoredDirectory(const QString &errorString)
{
    _dirItem->_instruction = TREELAY_INSTRUCTION_IGNORE;
    _dirItem->_errorString = errorString;
    // The other listing may still run. It no longer counts against the run's
    // parallelism, which this job could not give back once deleted, and its
    // result must not process the directory after all.
    if (_serverListingRunning) {
        _serverListingRunning = false;
        --_discovery->_currentlyActiveJobs;
        if (_serverListJob) {
            disconnect(_serverListJob, nullptr, this, nullptr);
            _serverListJob->abort();
        }
    }
    if (_localListingRunning) {
        _localListingRunning = false;
        --_discovery->_currentlyActiveJobs;
    }
    _pendingOperations = -1;
    emit finished();
}

void ProcessDirectoryJob::process()
{
    FHC_ASSERT(_localQueryDone && _serverQueryDone);

    bool ok = true;
    std::map<QString, Entries> entries = pairEntries(&ok);
    if (!ok) {
        dbError();
        return;
    }
    for (auto &entry : entries)
        processEntry(entry.first, entry.second, entries);
    scheduleMoreJobsSoon();
}

std::map<QString, ProcessDirectoryJob::Entries> ProcessDirectoryJob::pairEntries(bool *ok)
{
    // Ordered by UTF-16 code units, case-sensitively: the order of the items.
    std::map<QString, Entries> entries;
    for (auto &serverEntry : _serverListing) {
        if (reportInvalidServerEntry(serverEntry))
            continue;
        entries[serverEntry.name].serverEntry = std::move(serverEntry);
    }
    _serverListing.clear();

    const QByteArray dirPath = _folderPaths._originalPath.toUtf8();
    const int prefixLength = dirPath.isEmpty() ? 0 : dirPath.size() + 1;
    const auto pairRecord = [&](SyncJournalFileRecord &&rec) {
        const char *rawName = rec._path.constData() + prefixLength;
        QString name = QString::fromUtf8(rawName, int(qstrnlen(rawName, uint(rec._path.size() - prefixLength))));
        if (isVfsWithSuffix() && isVirtualType(rec._type))
            chopVirtualFileSuffix(name);
        // The journal lists a directory mostly in name order: the end is the place to look first.
        auto &dbEntry = entries.try_emplace(entries.end(), std::move(name))->second.dbEntry;
        dbEntry = std::move(rec);
        setupDbPinStateActions(dbEntry);
    };
    if (_journalRows) {
        *ok = _journalRows->ok;
        for (SyncJournalFileRecord &rec : _journalRows->records)
            pairRecord(std::move(rec));
        _journalRows.reset();
    } else {
        *ok = _discovery->_journal->listFilesInPath(dirPath, [&](const SyncJournalFileRecord &rec) { pairRecord(SyncJournalFileRecord(rec)); });
    }
    if (!*ok)
        return {};

    for (const auto &localEntry : qAsConst(_localListing))
        entries[localEntry.name].localEntry = localEntry;
    if (isVfsWithSuffix())
        pairVirtualFiles(entries);
    _localListing.clear();

    // A name the server listed as unusable takes no part at all: absent there, it would look deleted.
    for (auto it = entries.begin(); it != entries.end();) {
        if (_invalidServerNames.contains(it->first))
            it = entries.erase(it);
        else
            ++it;
    }
    return entries;
}

void ProcessDirectoryJob::pairVirtualFiles(std::map<QString, Entries> &entries) const
{
    for (const auto &localEntry : qAsConst(_localListing)) {
        if (!localEntry.isVirtualFile)
            continue;
        auto suffixed = entries.find(localEntry.name);
        if (suffixed == entries.end())
            continue;
        const bool hasOtherSource = suffixed->second.serverEntry.isValid() || suffixed->second.dbEntry.isValid();
        QString baseName = localEntry.name;
        chopVirtualFileSuffix(baseName);
        auto &base = entries[baseName];
        if (!base.localEntry.isValid()) {
            base.localEntry = std::move(suffixed->second.localEntry);
            suffixed->second.localEntry = LocalInfo();
            if (!hasOtherSource)
                entries.erase(suffixed);
        } else if (!hasOtherSource) {
            suffixed->second.nameOverride = baseName;
        }
    }
}

void ProcessDirectoryJob::processEntry(const QString &name, Entries &entry, std::map<QString, Entries> &entries)
{
    const LocalInfo &localEntry = entry.localEntry;
    const RemoteInfo &serverEntry = entry.serverEntry;
    const SyncJournalFileRecord &dbEntry = entry.dbEntry;

    PathTuple path = _folderPaths.addName(entry.nameOverride.isEmpty() ? name : entry.nameOverride);
    if (isVfsWithSuffix()) {
        if (dbEntry.isValid())
            path._originalPath = QString::fromUtf8(dbEntry._path);
        else if (localEntry.isVirtualFile)
            path._originalPath = PathTuple::pathAppend(_folderPaths._originalPath, localEntry.name);
        if (localEntry.isValid())
            path._diskPath = PathTuple::pathAppend(_folderPaths._diskPath, localEntry.name);
        else if (isVirtualType(dbEntry._type))
            addVirtualFileSuffix(path._diskPath);
    }
    if (!serverEntry.e2eMangledName.isEmpty())
        path._serverPath = serverEntry.e2eMangledName.mid(_discovery->_remoteFolder.size() - 1);

    const bool isHidden = localEntry.isHidden
        || (name.startsWith(QLatin1Char('.')) && name != QLatin1String(".sys.admin#recall#"));
    if (handleExcluded(path._targetPath, localEntry.name, localEntry.isDirectory || serverEntry.isDirectory, isHidden, localEntry.isSymLink)) {
        // Never looked at again while excluded: a row for what is gone on both sides would stay for good.
        if (dbEntry.isValid() && isGoneOnBothSides(localEntry, serverEntry))
            _discovery->_journal->deleteFileRecord(path._originalPath, true);
        return;
    }
    if (reportUnreadableLocalEntry(path, localEntry))
        return;
    if (_serverQuery == InBlackList || _discovery->isInSelectiveSyncBlackList(path._originalPath)) {
        processBlacklisted(path, localEntry, dbEntry);
        return;
    }
    if (!checkForInvalidFileName(path, entries, entry))
        return;
    processFile(path, entry.localEntry, serverEntry, dbEntry);
}

bool ProcessDirectoryJob::isGoneOnBothSides(const LocalInfo &localEntry, const RemoteInfo &serverEntry) const
{
    // A side that was not listed says nothing about the entry.
    const bool localListed = _localQuery == NormalQuery || _localQuery == ParentDontExist;
    const bool serverListed = _serverQuery == NormalQuery || _serverQuery == ParentDontExist;
    return localListed && serverListed && !localEntry.isValid() && !serverEntry.isValid();
}

bool ProcessDirectoryJob::reportInvalidServerEntry(const RemoteInfo &serverEntry)
{
    if (serverEntry.errorString.isEmpty())
        return false;
    // Reported, but nothing is done locally: the name may not even be a safe path.
    auto item = SyncFileItemPtr::create();
    item->_file = PathTuple::pathAppend(_folderPaths._targetPath, serverEntry.name);
    item->_originalFile = item->_file;
    item->_type = serverEntry.isDirectory ? ItemTypeDirectory : ItemTypeFile;
    item->_instruction = TREELAY_INSTRUCTION_ERROR;
    item->_status = SyncFileItem::NormalError;
    item->_errorString = serverEntry.errorString;
    _invalidServerNames.insert(serverEntry.name);
    _hasIgnoredChild = true;
    qCInfo(lcDisco) << "Invalid server entry" << item->_file << serverEntry.errorString;
    emit _discovery->itemDiscovered(item);
    return true;
}

bool ProcessDirectoryJob::reportUnreadableLocalEntry(const PathTuple &path, const LocalInfo &localEntry)
{
    if (!localEntry.isValid() || (localEntry.statErrno == 0 && localEntry.type != ItemTypeSkip))
        return false;
    emitUnsyncableLocalItem(path, localEntry.statErrno);
    return true;
}

void ProcessDirectoryJob::emitUnsyncableLocalItem(const PathTuple &path, int statErrno)
{
    // It exists: taking it for a deletion would remove it on the server.
    auto item = SyncFileItemPtr::create();
    item->_file = path._targetPath;
    item->_originalFile = path._originalPath;
    item->_instruction = TREELAY_INSTRUCTION_IGNORE;
    item->_status = SyncFileItem::NormalError;
    item->_errorString = statErrno != 0
        ? tr("The file could not be read: %1").arg(QString::fromLocal8Bit(std::strerror(statErrno)))
        : tr("The file type is not supported in syncing.");
    _hasIgnoredChild = true;
    qCInfo(lcDisco) << "Unsyncable local entry" << item->_file << item->_errorString;
    emit _discovery->itemDiscovered(item);
}

int ProcessDirectoryJob::processSubJobs(int maxJobs)
{
    if (_queuedSubJobs.isEmpty() && _runningSubJobs.isEmpty() && _pendingOperations == 0) {
        _pendingOperations = -1;
        adjustDirItemOnFinish();
        emit finished();
        return 0;
    }

    int started = 0;
    const auto running = _runningSubJobs;
    for (ProcessDirectoryJob *job : running) {
        started += job->processSubJobs(maxJobs - started);
        if (started >= maxJobs)
            return started;
    }
    while (started < maxJobs && !_queuedSubJobs.isEmpty()) {
        ProcessDirectoryJob *job = _queuedSubJobs.dequeue();
        _runningSubJobs.append(job);
        job->start();
        ++started;
    }
    return started;
}

void ProcessDirectoryJob::adjustDirItemOnFinish()
{
    if (!_dirItem)
        return;
    // Modified content re-creates the directory instead of losing it; so does
    // content kept here unsynced in a directory the server deleted, which goes
    // back to the server in this run rather than wait here alone for a run
    // that something else starts.
    const bool keptHereGoneThere = _hasIgnoredChild && _serverQuery == ParentDontExist && _dirItem->_direction == SyncFileItem::Down;
    if ((_hasModifiedChild || keptHereGoneThere) && _dirItem->_instruction == TREELAY_INSTRUCTION_REMOVE) {
        _dirItem->_instruction = TREELAY_INSTRUCTION_NEW;
        _dirItem->_direction = _dirItem->_direction == SyncFileItem::Up ? SyncFileItem::Down : SyncFileItem::Up;
    }
    // A local file over a folder goes up by deleting the server's folder; what
    // it holds that this client does not take would go with it.
    const bool serverKeepsContent = _hasIgnoredChild && _dirItem->_direction == SyncFileItem::Up;
    if ((_hasModifiedChild || serverKeepsContent) && _dirItem->_instruction == TREELAY_INSTRUCTION_TYPE_CHANGE
        && _dirItem->_type != ItemTypeDirectory) {
        _dirItem->_instruction = TREELAY_INSTRUCTION_CONFLICT;
        if (_dirItem->_direction == SyncFileItem::Up) {
            _dirItem->_type = ItemTypeDirectory;
            _dirItem->_direction = SyncFileItem::Down;
        }
    }
    if (_hasIgnoredChild && _dirItem->_instruction == TREELAY_INSTRUCTION_REMOVE) {
        // Kept here for what it holds, out of the selection: without the row
        // it is content the next run leaves alone rather than removes again.
        // Not while a folder below waits for its removal: a run that skips it
        // would leave rows below that no later run reaches, while the row kept
        // lets the next run look into this folder again and finish the removal.
        if (_dirItem->_direction == SyncFileItem::Down && !_hasRemovedSubfolder)
            _discovery->_journal->deleteFileRecord(_dirItem->_originalFile);
        _dirItem->_instruction = TREELAY_INSTRUCTION_NONE;
    }
}

void ProcessDirectoryJob::subJobFinished(ProcessDirectoryJob *job)
{
    _hasIgnoredChild |= job->_hasIgnoredChild;
    _hasModifiedChild |= job->_hasModifiedChild;
    if (job->_dirItem && job->_dirItem->_instruction == TREELAY_INSTRUCTION_REMOVE)
        _hasRemovedSubfolder = true;
    if (job->_dirItem)
        emit _discovery->itemDiscovered(job->_dirItem);
    const int count = _runningSubJobs.removeAll(job);
    FHC_ASSERT(count == 1);
    job->deleteLater();
    scheduleMoreJobsSoon();
}

void ProcessDirectoryJob::dbError()
{
    emit _discovery->fatalError(tr("Error while reading the database"));
}

void ProcessDirectoryJob::scheduleMoreJobsSoon()
{
    QTimer::singleShot(0, _discovery, &DiscoveryPhase::scheduleMoreJobs);
}

bool ProcessDirectoryJob::isVfsWithSuffix() const
{
    return _discovery->_syncOptions._vfs->mode() == Vfs::WithSuffix;
}

bool ProcessDirectoryJob::isVirtualType(ItemType type)
{
    return type == ItemTypeVirtualFile || type == ItemTypeVirtualFileDownload;
}

bool ProcessDirectoryJob::hasVirtualFileSuffix(const QString &str) const
{
    return isVfsWithSuffix() && str.endsWith(_discovery->_syncOptions._vfs->fileSuffix());
}

void ProcessDirectoryJob::addVirtualFileSuffix(QString &str) const
{
    str.append(_discovery->_syncOptions._vfs->fileSuffix());
}

void ProcessDirectoryJob::chopVirtualFileSuffix(QString &str) const
{
    if (!isVfsWithSuffix())
        return;
    const bool hasSuffix = hasVirtualFileSuffix(str);
    FHC_ASSERT(hasSuffix);
    if (hasSuffix)
        str.chop(_discovery->_syncOptions._vfs->fileSuffix().size());
}

RemotePermissions ProcessDirectoryJob::effectiveFolderPermissions() const
{
    if (!_folderPermissions.isNull())
        return _folderPermissions;
    return _dirItem ? _dirItem->_remotePerm : RemotePermissions();
}

} // namespace FHC
