/*
 * Creates one local directory in three steps: clear a file standing in its place, make the path,
 * write the journal row. A step that fails has already called done(), so its caller only returns.
 * Calling startLocalMkdir() directly skips the abort check that start() makes.
 */
#include "propagation/propagatelocalmkdir.h"

#include "common/journal/syncjournaldb.h"
#include "common/utility.h"
#include "config/filesystem.h"
#include "propagation/farhavenpropagator.h"

#include <QDir>
#include <QFileInfo>
#include <QLoggingCategory>

namespace FHC {

Q_LOGGING_CATEGORY(lcPropagateLocalMkdir, "tidewell.sync.propagator.localmkdir", QtInfoMsg)

void PropagateLocalMkdir::start()
{
    if (propagator()->_abortStarted)
        return;
    startLocalMkdir();
}

void PropagateLocalMkdir::startLocalMkdir()
{
    const QString dirPath = QDir::toNativeSeparators(propagator()->fullLocalPath(_item->_file));
    const QFileInfo info(dirPath);
    if (FileSystem::fileExists(dirPath, info) && !info.isDir() && !clearFileInTheWay(dirPath))
        return;

    // Where names differing only in case mean the same entry, mkpath() for "docs" would succeed on
    // an existing "Docs" and mix the contents of two directories.
    if (Utility::fsCasePreserving() && propagator()->localFileNameClash(_item->_file)) {
        qCWarning(lcPropagateLocalMkdir) << "New folder to create locally already exists with different case:" << _item->_file;
        done(SyncFileItem::NormalError, tr("Attention, possible case sensitivity clash with %1").arg(dirPath));
        return;
    }
    emit propagator()->touchedFile(dirPath);
    // mkpath() also creates missing parents, and succeeds when the directory already exists.
    if (!QDir(propagator()->localPath()).mkpath(_item->_file)) {
        done(SyncFileItem::NormalError, tr("Could not create folder %1").arg(dirPath));
        return;
    }
    writeDirectoryRecord();
}

// True does not promise a free place: without the delete flag or a conflict the file stays, and
// mkpath() then fails and ends the item with NormalError.
bool PropagateLocalMkdir::clearFileInTheWay(const QString &dirPath)
{
    if (_deleteExistingFile) {
        // The server's directory replaces the file discovery saw, not newer content.
        if (!FileSystem::verifyFileUnchanged(dirPath, _item->_previousSize, _item->_previousModtime)) {
            propagator()->_resyncNeeded = true;
            done(SyncFileItem::SoftError, tr("File has changed since discovery"));
            return false;
        }
        QString removeError;
        if (!FileSystem::remove(dirPath, &removeError)) {
            done(SyncFileItem::NormalError, tr("could not delete file %1, error: %2").arg(dirPath, removeError));
            return false;
        }
    } else if (_item->_instruction == TREELAY_INSTRUCTION_CONFLICT) {
        QString error;
        if (!propagator()->createConflict(_item, _parentComposite, &error)) {
            done(SyncFileItem::SoftError, error);
            return false;
        }
    }
    return true;
}

void PropagateLocalMkdir::writeDirectoryRecord()
{
    // The real ETag is written when the directory's children are done.
    SyncFileItem record(*_item);
    // Only the copy carries the marker, so _item still has the real ETag for that later write.
    record._etag = "_invalid_";
    if (!updateMetadataOrFail(record))
        return;
    propagator()->_journal->commit(QStringLiteral("localMkdir"));
    done(_item->_instruction == TREELAY_INSTRUCTION_CONFLICT ? SyncFileItem::Conflict : SyncFileItem::Success);
}

} // namespace FHC
