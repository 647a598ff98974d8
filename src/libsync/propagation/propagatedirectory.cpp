#include "propagation/propagatedirectory.h"

#include "common/journal/syncjournaldb.h"
#include "common/vfs/vfs.h"
#include "config/filesystem.h"
#include "propagation/farhavenpropagator.h"
#include "propagation/itempath.h"
#include "propagation/propagateitemjob.h"

#include <QFileInfo>
#include <QLoggingCategory>

namespace FHC {

Q_DECLARE_LOGGING_CATEGORY(lcPropagator)

PropagateDirectory::PropagateDirectory(FarhavenPropagator *propagator, const SyncFileItemPtr &item)
    : PropagatorJob(propagator)
    , _item(item)
    , _firstJob(propagator->createJob(item))
    , _subJobs(propagator)
{
    if (_firstJob) {
        connect(_firstJob.get(), &PropagatorJob::finished, this, &PropagateDirectory::slotFirstJobFinished);
        _firstJob->_parentComposite = &_subJobs;
    }
    connect(&_subJobs, &PropagatorJob::finished, this, &PropagateDirectory::slotSubJobsFinished);
}

PropagateDirectory::~PropagateDirectory() = default;

void PropagateDirectory::increaseAffectedCount()
{
    if (_firstJob)
        ++_firstJob->_item->_affectedItems;
}

PropagatorJob::JobParallelism PropagateDirectory::parallelism()
{
    if (_firstJob && _firstJob->parallelism() != FullParallelism)
        return WaitForFinished;
    if (_subJobs.parallelism() != FullParallelism)
        return WaitForFinished;
    return FullParallelism;
}

qint64 PropagateDirectory::committedDiskSpace() const
{
    return _subJobs.committedDiskSpace();
}

bool PropagateDirectory::scheduleSelfOrChild()
{
    if (_state == Finished)
        return false;
    if (_state == NotYetStarted)
        _state = Running;

    if (_firstJob && _firstJob->_state == NotYetStarted)
        return _firstJob->scheduleSelfOrChild();
    if (_firstJob && _firstJob->_state == Running)
        return false; // the children wait for the directory itself
    return _subJobs.scheduleSelfOrChild();
}

void PropagateDirectory::slotFirstJobFinished(SyncFileItem::Status status)
{
    _firstJob.release()->deleteLater();
    continueAfter(status, "PropagateDirectory::slotFirstJobFinished");
}

void PropagateDirectory::continueAfter(SyncFileItem::Status status, const char *where)
{
    if (status == SyncFileItem::Success || status == SyncFileItem::Conflict || status == SyncFileItem::Restoration) {
        propagator()->scheduleNextJob();
        return;
    }
    if (_state == Finished)
        return;
    abort(Synchronous);
    finishWith(status, where);
}

void PropagateDirectory::finishWith(SyncFileItem::Status status, const char *where)
{
    _state = Finished;
    qCInfo(lcPropagator) << where << "emit finished" << status;
    emit finished(status);
}

void PropagateDirectory::slotSubJobsFinished(SyncFileItem::Status status)
{
    if (!_item->_file.isEmpty() && status == SyncFileItem::Success)
        status = writeDirectoryRecord(status);
    else if (isMovedAway())
        leaveOldName(true);
    finishWith(status, "PropagateDirectory::slotSubJobsFinished");
}

void PropagateDirectory::leaveOldName(bool childFailed)
{
    // Nothing exists under the old name any more on either side. A child not
    // done yet (an upload waiting for its batch) or one that failed still has
    // its row there, the only word of the server's item it stands for: it
    // goes to the new name, or the next run would take a changed file for a
    // new one and a folder made in its place for one the server already has.
    // The directory's own row goes too: rows below a path without one are
    // reached by no listing, and would stay for good once the folder is gone.
    SyncJournalDb *journal = propagator()->_journal;
    const QByteArray oldName = _item->_originalFile.toUtf8();
    const QByteArray from = oldName + '/';
    const QByteArray to = _item->_renameTarget.toUtf8() + '/';
    QVector<SyncJournalFileRecord> left;
    SyncJournalFileRecord own;
    if (journal->getFileRecord(oldName, &own) && own.isValid())
        left.append(own);
    journal->getFilesBelowPath(oldName, [&](const SyncJournalFileRecord &rec) {
        if (rec._path.startsWith(from))
            left.append(rec);
    });
    for (SyncJournalFileRecord rec : qAsConst(left)) {
        rec._path = rec._path == oldName ? _item->_renameTarget.toUtf8() : to + rec._path.mid(from.size());
        SyncJournalFileRecord there;
        if (!journal->getFileRecord(rec._path, &there) || there.isValid())
            continue;
        if (isBelowFileRecord(journal, rec._path, to.size())) {
            qCInfo(lcPropagator) << "Not keeping the row of a child whose folder became a file:" << rec._path;
            continue;
        }
        qCInfo(lcPropagator) << "Keeping the row under the new name:" << rec._path;
        if (!journal->setFileRecord(rec))
            qCWarning(lcPropagator) << "Could not keep the row of" << rec._path;
    }
    journal->deleteFileRecord(_item->_originalFile, true);
    // The rows at the new name took the server's ETags from before the
    // failed child's work: a change it was to bring down would go unseen.
    if (childFailed)
        journal->schedulePathForRemoteDiscovery(_item->_renameTarget.toUtf8());
}

bool PropagateDirectory::isBelowFileRecord(SyncJournalDb *journal, const QByteArray &path, int from)
{
    // A folder below the new name that became a file in this run was
    // replaced without a look inside it; the rows of its content, still under
    // the old name, stand for nothing on either side.
    for (int slash = path.indexOf('/', from); slash >= 0; slash = path.indexOf('/', slash + 1)) {
        SyncJournalFileRecord above;
        if (journal->getFileRecord(path.left(slash), &above) && above.isValid() && !above.isDirectory())
            return true;
    }
    return false;
}

bool PropagateDirectory::isMovedAway() const
{
    // The own job is let go once it succeeded; one still held never got that far.
    return _item->_instruction == TREELAY_INSTRUCTION_RENAME && !_item->_originalFile.isEmpty()
        && _item->_originalFile != _item->_renameTarget && !_firstJob && _item->_status == SyncFileItem::Success;
}

SyncFileItem::Status PropagateDirectory::writeDirectoryRecord(SyncFileItem::Status status)
{
    FarhavenPropagator *p = propagator();
    const SyncInstructions instruction = _item->_instruction;
    // Made here by a local mkdir, which marked the row "_invalid_": its parents'
    // rows get the server's ETags in this run, so no later discovery would
    // look at that mark; the real ETag has to be written now.
    const bool madeLocally = _item->_direction != SyncFileItem::Up
        && (instruction == TREELAY_INSTRUCTION_NEW || instruction == TREELAY_INSTRUCTION_TYPE_CHANGE
            || instruction == TREELAY_INSTRUCTION_CONFLICT);
    const bool takesServerTime = _item->_direction == SyncFileItem::Down
        && (instruction == TREELAY_INSTRUCTION_NEW || instruction == TREELAY_INSTRUCTION_TYPE_CHANGE);
    const bool writesRecord = instruction == TREELAY_INSTRUCTION_RENAME || instruction == TREELAY_INSTRUCTION_NEW
        || instruction == TREELAY_INSTRUCTION_UPDATE_METADATA || madeLocally;
    // A directory whose only work is its record has no job that would have refused its path.
    const QString problem = writesRecord ? ItemPath::problem(*_item) : QString();
    if (!problem.isEmpty()) {
        _item->_status = SyncFileItem::NormalError;
        if (_item->_errorString.isEmpty())
            _item->_errorString = problem;
        qCWarning(lcPropagator) << "Not writing the record of" << _item->_file << problem;
        return SyncFileItem::NormalError;
    }

    if (instruction == TREELAY_INSTRUCTION_RENAME && _item->_originalFile != _item->_renameTarget)
        leaveOldName(false);

    if (takesServerTime) {
        if (_item->_modtime <= 0) {
            status = _item->_status = SyncFileItem::NormalError;
            _item->_errorString = tr("Error updating metadata due to invalid modified time");
            qCWarning(lcPropagator) << "Error writing to the database for file" << _item->_file;
        }
        // The person may have put a file in the folder's place meanwhile: the
        // folder's time is not that file's, and would make it look just written.
        const QString path = p->fullLocalPath(_item->destination());
        const QFileInfo info(path);
        if (info.isDir() && !info.isSymLink())
            FileSystem::setModTime(path, _item->_modtime);
    }

    if (writesRecord) {
        SyncFileItem record(*_item);
        if (_markForNextRun)
            record._etag = "_invalid_";
        const auto result = p->updateMetadata(record);
        if (!result) {
            status = _item->_status = SyncFileItem::FatalError;
            _item->_errorString = tr("Error updating metadata: %1").arg(result.error());
            qCWarning(lcPropagator) << "Error writing to the database for file" << _item->_file << "with" << result.error();
        } else if (*result == Vfs::ConvertToPlaceholderResult::Locked) {
            _item->_status = SyncFileItem::SoftError;
            _item->_errorString = tr("File is currently in use");
        }
    }
    return status;
}

void PropagateDirectory::abort(PropagatorJob::AbortType abortType)
{
    if (_firstJob)
        _firstJob->abort(Synchronous);
    if (abortType == Asynchronous)
        connect(&_subJobs, &PropagatorJob::abortFinished, this, &PropagatorJob::abortFinished);
    _subJobs.abort(abortType);
}

} // namespace FHC
