/*
 * Settles names that cannot simply be synced as they stand: matched by an exclusion rule, left out
 * by selective sync, or with whitespace at either end. Outcomes leave through the discovery
 * phase's signals, except that a deselected directory due for removal becomes a queued sub-job
 * first. The two boolean methods answer in opposite senses: true from handleExcluded means the
 * name is dealt with, while true from checkForInvalidFileName means processing can go on.
 */
#include "engine/processdirectoryjob.h"

#include "engine/discoveryphase.h"
#include "treelay/excludedfiles.h"

namespace FHC {

namespace {
    // Picks the most specific explanation first, so the order of the tests matters: a name with a
    // trailing period gets that message even if it also holds a listed character.
    QString invalidCharacterText(const QString &file, bool serverPatternMatched)
    {
        if (file.endsWith(QLatin1Char('.')))
            return ProcessDirectoryJob::tr("File names ending with a period are not supported on this file system.");
        // The search follows the order of this list, not of the name: for "a|b:c" the message
        // names the colon. The slash is absent because `file` is a whole relative path.
        for (const QChar c : QStringLiteral("\\:?*\"<>|")) {
            if (file.contains(c))
                return ProcessDirectoryJob::tr("File names containing the character \"%1\" are not supported on this file system.").arg(c);
        }
        if (serverPatternMatched)
            return ProcessDirectoryJob::tr("File name contains at least one invalid character");
        // Reached when nothing in the name itself explains the refusal and the server's pattern
        // was not the cause.
        return ProcessDirectoryJob::tr("The file name is a reserved name on this file system.");
    }
}

bool ProcessDirectoryJob::handleExcluded(const QString &path, const QString &localName, bool isDirectory, bool isHidden, bool isSymlink)
{
    TREELAY_EXCLUDE_TYPE kind = TREELAY_NOT_EXCLUDED;
    if (_discovery->_excludes)
        kind = _discovery->_excludes->traversalPatternMatch(path, isDirectory ? ItemTypeDirectory : ItemTypeFile);

    bool serverPatternMatched = false;
    // An empty pattern would match every path, so it has to be ruled out before the match. The
    // pattern sees the whole relative path, not just the last name.
    if (kind == TREELAY_NOT_EXCLUDED && !_discovery->_invalidFilenameRegex.pattern().isEmpty()
        && path.contains(_discovery->_invalidFilenameRegex)) {
        kind = TREELAY_FILE_EXCLUDE_INVALID_CHAR;
        serverPatternMatched = true;
    } else if (kind == TREELAY_NOT_EXCLUDED) {
        // Hidden wins over the server's blacklist when both apply.
        if (_discovery->_ignoreHiddenFiles && isHidden)
            kind = TREELAY_FILE_EXCLUDE_HIDDEN;
        else if (!localName.isEmpty() && _discovery->_serverBlacklistedFiles.contains(localName))
            kind = TREELAY_FILE_EXCLUDE_SERVER_BLACKLISTED;
    }
    // Names are stored as UTF-8 whatever the locale, so every name can be encoded.

    if (kind == TREELAY_NOT_EXCLUDED && !isSymlink)
        return false;
    // Silent kinds create no item and leave _hasIgnoredChild alone. This comes before the symlink
    // case, so a silently excluded link raises no message either.
    if (kind == TREELAY_FILE_SILENTLY_EXCLUDED || kind == TREELAY_FILE_EXCLUDE_AND_REMOVE) {
        emit _discovery->silentlyExcluded(path);
        return true;
    }

    auto item = SyncFileItemPtr::create();
    item->_file = path;
    item->_originalFile = path;
    item->_instruction = TREELAY_INSTRUCTION_IGNORE;
    // A link gets this text whatever pattern it also matched, and its status stays at the default.
    if (isSymlink) {
        item->_errorString = tr("Symbolic links are not supported in syncing.");
    } else {
        switch (kind) {
        case TREELAY_FILE_EXCLUDE_LIST:
            item->_errorString = tr("File is listed on the ignore list.");
            break;
        case TREELAY_FILE_EXCLUDE_INVALID_CHAR:
            item->_errorString = invalidCharacterText(item->_file, serverPatternMatched);
            item->_status = SyncFileItem::FileNameInvalid;
            break;
        case TREELAY_FILE_EXCLUDE_LONG_FILENAME:
            item->_errorString = tr("Filename is too long.");
            item->_status = SyncFileItem::FileNameInvalid;
            break;
        case TREELAY_FILE_EXCLUDE_HIDDEN:
            item->_errorString = tr("File/Folder is ignored because it's hidden.");
            break;
        case TREELAY_FILE_EXCLUDE_CONFLICT:
            item->_errorString = tr("Conflict: Server version downloaded, local copy renamed and not uploaded.");
            item->_status = SyncFileItem::Conflict;
            break;
        case TREELAY_FILE_EXCLUDE_CANNOT_ENCODE:
            item->_errorString = tr("The filename cannot be encoded on your file system.");
            break;
        case TREELAY_FILE_EXCLUDE_SERVER_BLACKLISTED:
            item->_errorString = tr("The filename is blacklisted on the server.");
            break;
        default:
            break;
        }
    }
    _hasIgnoredChild = true;
    emit _discovery->itemDiscovered(item);
    return true;
}

// Removes locally what the last run left untouched and keeps anything else on disk as ignored. A
// name that is absent locally needs no item.
void ProcessDirectoryJob::processBlacklisted(const PathTuple &path, const LocalInfo &localEntry, const SyncJournalFileRecord &dbEntry)
{
    if (!localEntry.isValid())
        return;

    auto item = SyncFileItem::fromSyncJournalFileRecord(dbEntry);
    item->_file = path._targetPath;
    item->_originalFile = path._originalPath;
    item->_inode = localEntry.inode;
    item->_isSelectiveSync = true;
    // What is on disk now: a removal goes ahead only while the file still matches it.
    item->_previousSize = localEntry.size;
    item->_previousModtime = localEntry.modtime;
    // A file must match in both time and size: recorded with 10 bytes and now 12, it is kept. For
    // a directory the kind is enough, because its own job looks at the content.
    const bool leftByLastRun = dbEntry.isValid()
        && ((dbEntry._modtime == localEntry.modtime && dbEntry._fileSize == localEntry.size)
            || (localEntry.isDirectory && dbEntry.isDirectory()));
    if (leftByLastRun) {
        item->_instruction = TREELAY_INSTRUCTION_REMOVE;
        item->_direction = SyncFileItem::Down;
    } else {
        item->_instruction = TREELAY_INSTRUCTION_IGNORE;
        item->_status = SyncFileItem::FileIgnored;
        item->_errorString = tr("Ignored because of the \"choose what to sync\" blacklist");
        _hasIgnoredChild = true;
    }
    qCInfo(lcDisco) << "Discovered (blacklisted) " << item->_file << item->_instruction << item->_direction << item->isDirectory();

    // Returning without the signal keeps the directory's item from being reported ahead of its
    // content. InBlackList carries the deselection down to the children.
    if (item->isDirectory() && item->_instruction != TREELAY_INSTRUCTION_IGNORE) {
        auto job = new ProcessDirectoryJob(path, item, NormalQuery, InBlackList, _lastSyncTime, this);
        connect(job, &ProcessDirectoryJob::finished, this, [this, job] { subJobFinished(job); });
        _queuedSubJobs.enqueue(job);
        return;
    }
    emit _discovery->itemDiscovered(item);
}

// Plans a rename to the trimmed name, or reports an error and returns false if that name is taken.
// Leading whitespace counts too: " a.txt " becomes "a.txt".
bool ProcessDirectoryJob::checkForInvalidFileName(const PathTuple &path, const std::map<QString, Entries> &entries, Entries &entry)
{
    const QString &name = entry.localEntry.name;
    const QString trimmed = name.trimmed();
    if (trimmed == name)
        return true;

    QString message;
    // An entry known only from the journal does not block the rename. With both sides present, the
    // local message replaces the server one.
    const auto other = entries.find(trimmed);
    if (other != entries.end()) {
        if (other->second.serverEntry.isValid())
            message = tr("File contains trailing spaces and could not be renamed, because a file with the same name already exists on the server.");
        if (other->second.localEntry.isValid())
            message = tr("File contains trailing spaces and could not be renamed, because a file with the same name already exists locally.");
    }
    if (message.isEmpty()) {
        entry.localEntry.renameName = trimmed;
        return true;
    }

    auto item = SyncFileItemPtr::create();
    item->_type = entry.localEntry.isDirectory ? ItemTypeDirectory : ItemTypeFile;
    item->_file = path._targetPath;
    item->_originalFile = path._targetPath;
    item->_instruction = TREELAY_INSTRUCTION_ERROR;
    item->_status = SyncFileItem::NormalError;
    item->_errorString = message;
    emit _discovery->itemDiscovered(item);
    return false;
}

} // namespace FHC
