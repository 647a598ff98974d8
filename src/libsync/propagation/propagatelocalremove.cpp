/*
 * Removes one local entry and then its journal row, in that order, so that a failed removal stays
 * known to the journal. start() turns away name clashes and changed files, and removeLocalEntry()
 * chooses between trash, tree removal and single file removal. For a tree, removeRecursively()
 * consults reasonToKeep() and leaves its outcome in _error, _keptEntries and _removalFailed, from
 * which the status is chosen. When a tree is removed only in part, forgetRemovedEntries() drops
 * the rows of what did go.
 */
#include "propagation/propagatelocalremove.h"

#include "common/journal/syncjournaldb.h"
#include "common/journal/syncjournalfilerecord.h"
#include "config/filesystem.h"
#include "propagation/farhavenpropagator.h"

#include <QDir>
#include <QLoggingCategory>

#include <sys/stat.h>

namespace FHC {

Q_LOGGING_CATEGORY(lcPropagateLocalRemove, "tidewell.sync.propagator.localremove", QtInfoMsg)

namespace {

    // File systems stamp times coarsely (some to two seconds): an entry
    // stamped this little before the run's start may still be the user's.
    constexpr qint64 fileTimeGranularityMs = 2000;

    bool isPlaceholderType(ItemType type)
    {
        return type == ItemTypeVirtualFile || type == ItemTypeVirtualFileDownload;
    }

} // namespace

void PropagateLocalRemove::start()
{
    qCInfo(lcPropagateLocalRemove) << "Start propagate local remove job";
    _moveToTrash = propagator()->syncOptions()._moveToTrash;
    if (propagator()->_abortStarted)
        return;

    const QString fullPath = propagator()->fullLocalPath(_item->_file);
    qCInfo(lcPropagateLocalRemove) << "Going to delete:" << fullPath;

    // With a clash the path may lead to an entry that differs in case, and the wrong one would be
    // deleted.
    if (propagator()->localFileNameClash(_item->_file)) {
        done(SyncFileItem::NormalError,
            tr("Could not remove %1 because of a local file name clash").arg(QDir::toNativeSeparators(fullPath)));
        return;
    }
    // Discovery decided on what it saw; newer content is not ours to drop.
    if (!_item->isDirectory() && FileSystem::fileExists(fullPath) && !isUnchangedSinceDiscovery(fullPath)) {
        // The item fails softly, and the flag asks for another sync to decide again on the new
        // content.
        propagator()->_resyncNeeded = true;
        done(SyncFileItem::SoftError, tr("File has changed since discovery"));
        return;
    }
    removeLocalEntry(fullPath);
}

void PropagateLocalRemove::removeLocalEntry(const QString &fullPath)
{
    SyncJournalDb *journal = propagator()->_journal;
    QString removeError;
    // An entry that is already missing is no failure in these branches: control falls through and
    // its journal row is still deleted.
    if (_moveToTrash) {
        if ((QDir(fullPath).exists() || FileSystem::fileExists(fullPath)) && !FileSystem::moveToTrash(fullPath, &removeError)) {
            done(SyncFileItem::NormalError, removeError);
            return;
        }
    } else if (_item->isDirectory()) {
        if (QDir(fullPath).exists() && !removeRecursively(QString())) {
            // What the removal did is kept even though the item failed.
            journal->commit(QStringLiteral("Local remove"));
            if (_keptEntries)
                propagator()->_resyncNeeded = true;
            // A real failure outranks kept entries: one undeletable file beside two kept ones
            // gives NormalError, kept ones alone give SoftError.
            done(_removalFailed ? SyncFileItem::NormalError : SyncFileItem::SoftError, _error);
            return;
        }
    } else if (FileSystem::fileExists(fullPath) && !FileSystem::remove(fullPath, &removeError)) {
        done(SyncFileItem::NormalError, removeError);
        return;
    }

    propagator()->reportProgress(*_item, 0);
    // For a directory the second argument takes the rows below it along.
    journal->deleteFileRecord(_item->_originalFile, _item->isDirectory());
    journal->commit(QStringLiteral("Local remove"));
    done(SyncFileItem::Success);
}

bool PropagateLocalRemove::isUnchangedSinceDiscovery(const QString &fullPath) const
{
    // A placeholder holds no content of the user's, and its size is the server's.
    SyncJournalFileRecord record;
    if (isPlaceholderType(_item->_type)
        || (propagator()->_journal->getFileRecord(_item->_originalFile, &record) && record.isValid() && isPlaceholderType(record._type)))
        return true;
    return FileSystem::verifyFileUnchanged(fullPath, _item->_previousSize, _item->_previousModtime);
}

QString PropagateLocalRemove::reasonToKeep(const QString &absolutePath, bool isDir) const
{
    const FarhavenPropagator *p = propagator();
    // Journal rows are keyed by the path below the sync root, so the root is cut off: with
    // "/data/sync/" as root, "/data/sync/a/b.txt" is looked up as "a/b.txt".
    SyncJournalFileRecord record;
    // An entry the journal cannot answer for is treated as unknown.
    const bool known = p->_journal->getFileRecord(absolutePath.mid(p->localPath().size()), &record) && record.isValid();
    const QString nativePath = QDir::toNativeSeparators(absolutePath);
    if (known) {
        if (isDir || isPlaceholderType(record._type) || FileSystem::verifyFileUnchanged(absolutePath, record._fileSize, record._modtime))
            return QString();
        return tr("\"%1\" has changed since discovery and was kept").arg(nativePath);
    }
    struct stat st;
    // lstat() judges a symbolic link itself, not its target. If it fails, no reason is given and
    // the removal goes ahead, to meet any error itself.
    if (::lstat(QFile::encodeName(absolutePath).constData(), &st) != 0)
        return QString();
    // The change time is used because programs can set the modification time freely: a file
    // unpacked during the run may carry a date years old.
    const qint64 changedMs = qint64(st.st_ctim.tv_sec) * 1000 + st.st_ctim.tv_nsec / 1000000;
    // With a start at 10000 ms, an entry changed at 7999 gives 9999 and may go, while one changed
    // at 8000 gives 10000, which is not smaller, and stays.
    if (changedMs + fileTimeGranularityMs < p->startTime().toMSecsSinceEpoch())
        return QString();
    return tr("\"%1\" appeared after the sync started and was kept").arg(nativePath);
}

bool PropagateLocalRemove::removeRecursively(const QString &path)
{
    // `path` is appended without a separator, so one that is not empty needs its own leading "/".
    const QString absolute = propagator()->fullLocalPath(_item->_file + path);
    RemovedEntries removed; // outer directories before what they held
    QStringList errors;
    QStringList keptMessages;
    // A directory can only be deleted after its contents, so prepending turns "a/x", "a" into "a",
    // "a/x", the order forgetRemovedEntries() relies on.
    const auto onDeleted = [&removed](const QString &entry, bool isDir) { removed.prepend({ entry, isDir }); };
    const auto keep = [this, &keptMessages](const QString &entry, bool isDir) {
        const QString reason = reasonToKeep(entry, isDir);
        if (reason.isEmpty())
            return false;
        qCInfo(lcPropagateLocalRemove) << "Keeping" << entry << "which is newer than the run's decision";
        keptMessages.append(reason);
        return true;
    };
    // On full success the list is not needed: removeLocalEntry() deletes the rows of the whole
    // tree in one call.
    if (FileSystem::removeRecursively(absolute, onDeleted, &errors, keep))
        return true;

    forgetRemovedEntries(removed);
    _keptEntries = !keptMessages.isEmpty();
    _removalFailed = !errors.isEmpty();
    _error = (errors + keptMessages).join(QStringLiteral(", "));
    return false;
}

void PropagateLocalRemove::forgetRemovedEntries(const RemovedEntries &removed)
{
    const QString root = propagator()->localPath();
    SyncJournalDb *journal = propagator()->_journal;
    QString removedDirectory; // with a trailing "/": its rows went with it
    for (const auto &entry : removed) {
        if (!entry.first.startsWith(root))
            continue;
        // After directory "a/b" the entry "a/b/x" is skipped, as its row is already gone. The
        // trailing "/" keeps a sibling such as "a/bc" from being skipped too.
        if (!removedDirectory.isEmpty() && entry.first.startsWith(removedDirectory))
            continue;
        if (entry.second)
            removedDirectory = entry.first + QLatin1Char('/');
        journal->deleteFileRecord(entry.first.mid(root.size()), entry.second);
    }
}

} // namespace FHC
