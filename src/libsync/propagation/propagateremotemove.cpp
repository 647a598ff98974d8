/*
 * Carries a local move over to the server with a MOVE request and then brings the local
 * bookkeeping into line. start() works out where the item is on the server now: if that is already
 * the target, finalize() runs without a request, otherwise it runs after a MOVE answered with 201.
 * A moved directory is entered in _renamedDirs near the end of its own job, and the items below it
 * depend on this to find their current path, so it has to finish before they start. A failure
 * before finalize() leaves the item's old journal row in place.
 */
#include "propagation/propagateremotemove.h"

#include "common/asserts.h"
#include "common/journal/syncjournaldb.h"
#include "common/pinstate.h"
#include "config/filesystem.h"
#include "network/account.h"
#include "propagation/farhavenpropagator.h"
#include "propagation/movejob.h"
#include "propagation/networkerrorstatus.h"
#include "propagation/selectivesyncadjust.h"

#include <QDir>
#include <QFileInfo>
#include <QLoggingCategory>

namespace FHC {

Q_LOGGING_CATEGORY(lcPropagateRemoteMove, "tidewell.sync.propagator.remotemove", QtInfoMsg)

PropagateRemoteMove::PropagateRemoteMove(FarhavenPropagator *propagator, const SyncFileItemPtr &item)
    : PropagateItemJob(propagator, item)
{
}

PropagatorJob::JobParallelism PropagateRemoteMove::parallelism()
{
    // Items below a moved directory resolve their paths through the move.
    return _item->isDirectory() ? WaitForFinished : PropagateItemJob::parallelism();
}

void PropagateRemoteMove::start()
{
    FarhavenPropagator *p = propagator();
    if (p->_abortStarted)
        return;

    // The path is resolved through directories moved earlier in the run. After "A" became "B", an
    // item "A/x" with the target "B/x" has the origin "B/x" and needs no request, while one with
    // the target "B/y" is moved from "B/x" to "B/y".
    const QString origin = p->adjustRenamedPath(_item->_file);
    qCDebug(lcPropagateRemoteMove) << origin << _item->_renameTarget;
    if (origin == _item->_renameTarget) {
        // Moved on the server together with its parent.
        if (!_item->_encryptedFileName.isEmpty() && !adjustCarriedEncryptedName())
            return;
        finalize();
        return;
    }

    QString source = p->fullRemotePath(origin);
    // Unlike the source, the destination includes the path of the WebDAV URL. cleanPath() removes
    // a doubled slash where the parts meet: "/dav/u/" and "/B/y" give "/dav/u/B/y".
    QString destination = QDir::cleanPath(p->account()->davUrl().path(QUrl::FullyDecoded) + p->fullRemotePath(_item->_renameTarget));

    // An unexpected type is only logged; the move goes on.
    if (_item->_type == ItemTypeVirtualFileDownload || _item->_type == ItemTypeVirtualFileDehydration)
        qCCritical(lcPropagateRemoteMove) << "MOVE for file" << _item->_file << "had unexpected type" << _item->_type;

    // On false the item has already been finished, so only the return may follow. On true both
    // paths may have become shorter.
    if (!restoreSuffixedTarget(&source, &destination))
        return;

    qCDebug(lcPropagateRemoteMove) << source << destination;
    // "Overwrite: F": a destination created on the server since discovery is not replaced.
    _job = new MoveJob(p->account(), source, destination, { { QByteArrayLiteral("Overwrite"), QByteArrayLiteral("F") } }, this);
    connect(_job.data(), &MoveJob::finishedSignal, this, &PropagateRemoteMove::slotMoveJobFinished);
    p->_activeJobList.append(this);
    _job->start();
}

// Keeps the last part of the encrypted name and replaces the path before it. With "p1/7c" as the
// encrypted name and a parent row that holds "p2", the result is "p2/7c". A name without a slash
// gives an empty leaf and stays as it is.
bool PropagateRemoteMove::adjustCarriedEncryptedName()
{
    const int slash = _item->_file.lastIndexOf(QLatin1Char('/'));
    const QString parentPath = slash < 0 ? QString() : _item->_file.left(slash);
    SyncJournalFileRecord parentRec;
    if (!propagator()->_journal->getFileRecord(parentPath, &parentRec)) {
        done(SyncFileItem::NormalError, tr("Could not read the parent folder's entry from the sync journal."));
        return false;
    }
    const QString remoteParentPath = parentRec._e2eMangledName.isEmpty() ? parentPath : QString::fromUtf8(parentRec._e2eMangledName);
    const int encryptedSlash = _item->_encryptedFileName.lastIndexOf(QLatin1Char('/'));
    const QString leaf = encryptedSlash < 0 ? QString() : _item->_encryptedFileName.mid(encryptedSlash + 1);
    if (!leaf.isEmpty())
        _item->_encryptedFileName = remoteParentPath + QLatin1Char('/') + leaf;
    return true;
}

// Cuts the placeholder suffix off both remote paths, then checks whether the file lies on disk
// under the other form of its name. With the suffix ".v", a virtual file whose target is "b.txt.v"
// but which is found as "b.txt" is renamed to "b.txt.v"; a plain file with the target "b.txt"
// found as "b.txt.v" is renamed to "b.txt".
bool PropagateRemoteMove::restoreSuffixedTarget(QString *source, QString *destination)
{
    FarhavenPropagator *p = propagator();
    Vfs *vfs = p->syncOptions()._vfs.data();
    if (!vfs || vfs->mode() != Vfs::WithSuffix || _item->isDirectory())
        return true;

    // The server never sees the suffix.
    const QString suffix = vfs->fileSuffix();
    // Both answers are taken before the paths are cut, since the type checks below still need
    // them.
    const bool sourceHadSuffix = source->endsWith(suffix);
    const bool destinationHadSuffix = destination->endsWith(suffix);
    if (sourceHadSuffix)
        source->chop(suffix.size());
    if (destinationHadSuffix)
        destination->chop(suffix.size());

    const QString target = _item->_renameTarget;
    // For other item types the alternative stays equal to the target, so the existence test below
    // returns before any rename.
    QString alternative = target;
    if (_item->_type == ItemTypeFile) {
        if (sourceHadSuffix || destinationHadSuffix)
            qCCritical(lcPropagateRemoteMove) << "File" << _item->_file << "unexpectedly had a suffix";
        alternative = target + suffix;
    } else if (_item->_type == ItemTypeVirtualFile) {
        if (!sourceHadSuffix || !destinationHadSuffix)
            qCCritical(lcPropagateRemoteMove) << "Virtual file" << _item->_file << "unexpectedly lacked a suffix";
        alternative = target.left(target.size() - suffix.size());
    }

    const QString localTarget = p->fullLocalPath(target);
    const QString localAlternative = p->fullLocalPath(alternative);
    // The rename needs a missing target and an existing alternative, so a file found under the
    // target name is not replaced.
    if (FileSystem::fileExists(localTarget) || !FileSystem::fileExists(localAlternative))
        return true;

    QString error;
    if (!FileSystem::uncheckedRenameReplace(localAlternative, localTarget, &error)) {
        done(SyncFileItem::NormalError, tr("Could not rename %1 to %2, error: %3").arg(alternative, target, error));
        return false;
    }
    qCInfo(lcPropagateRemoteMove) << "Suffix vfs required local rename of" << alternative << "to" << target;
    return true;
}

void PropagateRemoteMove::abort(PropagatorJob::AbortType abortType)
{
    // An item that sent no request, or whose job is gone, has nothing to stop, but abortFinished
    // is still emitted because the parent job may be waiting for it.
    if (_job && _job->reply())
        _job->reply()->abort();
    if (abortType == AbortType::Asynchronous)
        emit abortFinished();
}

void PropagateRemoteMove::slotMoveJobFinished()
{
    FarhavenPropagator *p = propagator();
    // Done first, so that each way out below leaves the job no longer counted as active.
    p->_activeJobList.removeOne(this);
    FHC_ASSERT(_job);

    QNetworkReply *reply = _job->reply();
    const QNetworkReply::NetworkError err = reply->error();
    const int httpStatus = recordReply(*_job);

    if (err != QNetworkReply::NoError) {
        // The general mapping comes first. A 409 then replaces its result, while a 412 keeps it
        // and only asks for another run.
        SyncFileItem::Status status = networkErrorStatus(err, httpStatus, &p->_resyncNeeded);
        // 412: the destination appeared on the server since discovery; the next run sees it.
        if (httpStatus == 412)
            p->_resyncNeeded = true;
        if (httpStatus == 409) // the destination's folder
            status = p->folderGoneOnServer(QFileInfo(_item->_renameTarget).path());
        done(status, _job->errorString());
        return;
    }

    // A 201 is the answer to a MOVE onto a free path. A 204 would mean that something was
    // replaced, which the Overwrite header forbids, so it fails the item like other codes.
    if (httpStatus != 201) {
        done(SyncFileItem::NormalError,
            tr("Wrong HTTP code returned by server. Expected 201, but received \"%1 %2\".")
                .arg(httpStatus)
                .arg(reply->attribute(QNetworkRequest::HttpReasonPhraseAttribute).toString()));
        return;
    }

    finalize();
}

void PropagateRemoteMove::finalize()
{
    FarhavenPropagator *p = propagator();
    SyncJournalDb *journal = p->_journal;
    Vfs &vfs = *p->syncOptions()._vfs;

    // A failed read only loses the old checksum and size.
    SyncJournalFileRecord oldRecord;
    journal->getFileRecord(_item->_originalFile, &oldRecord);
    // The old row and the pin state are read up here because the steps below delete a file's row
    // and reset the state.
    const auto pinState = vfs.pinState(_item->_originalFile);

    // Rows below a moved directory are moved by their own items. The
    // directory's own old row goes with what is left below it once the
    // directory is done; kept until then, a run that stops halfway leaves the
    // old name for the next discovery to clear.
    if (!_item->isDirectory())
        journal->deleteFileRecord(_item->_originalFile);
    // An explicit pin state left on the old path could apply to whatever appears there next.
    // Failing to reset it does not end the item.
    if (!vfs.setPinState(_item->_originalFile, PinState::Inherited))
        qCWarning(lcPropagateRemoteMove) << "Could not set pin state of" << _item->_originalFile << "to inherited";

    SyncFileItem newItem(*_item);
    // A directory's ETag from the server may already cover changes inside it
    // that its children still have to bring over; the journal keeps the old
    // one until the directory job is done, so a run that stops short of that
    // lists the directory again.
    if (_item->isDirectory())
        newItem._etag = oldRecord.isValid() ? oldRecord._etag : QByteArrayLiteral("_invalid_");
    if (oldRecord.isValid()) {
        newItem._checksumHeader = oldRecord._checksumHeader;
        // The row has to describe the content last synced, which a MOVE does not change. If the
        // item says 120 bytes and the old row 100, then 100 is written, and only the copy is
        // altered.
        if (newItem._size != oldRecord._fileSize) {
            qCWarning(lcPropagateRemoteMove) << "File sizes differ on server vs sync journal: " << newItem._size << oldRecord._fileSize;
            newItem._size = oldRecord._fileSize;
        }
    }

    if (!updateMetadataOrFail(newItem))
        return;

    // Only an explicit state is carried over; an unknown or inherited one needs no entry at the
    // target.
    if (pinState && *pinState != PinState::Inherited && !vfs.setPinState(_item->_renameTarget, *pinState)) {
        done(SyncFileItem::NormalError, tr("Error setting pin state"));
        return;
    }

    if (_item->isDirectory()) {
        // Data kept by path would still point below the old name, so the scheduled discovery, the
        // selective-sync lists and the download infos have to follow the directory.
        p->_renamedDirs.insert(_item->_file, _item->_renameTarget);
        journal->followMoveOfScheduledDiscovery(_item->_file.toUtf8(), _item->_renameTarget.toUtf8());
        // The first failure stops the chain, so the download infos stay untouched when the
        // selective-sync lists cannot be adjusted.
        if (!adjustSelectiveSync(journal, _item->_file, _item->_renameTarget)
            || !journal->moveDownloadInfos(_item->_file, _item->_renameTarget)) {
            done(SyncFileItem::FatalError, tr("Error writing metadata to the database"));
            return;
        }
    }

    // Committed before done(), so the changes are handed to the database before the item is
    // reported as finished.
    journal->commit(QStringLiteral("Remote Rename"));
    done(SyncFileItem::Success);
}

bool PropagateRemoteMove::adjustSelectiveSync(SyncJournalDb *journal, const QString &from_, const QString &to_)
{
    // The FHC:: qualifier picks the free function; without it the name would resolve to this
    // member and call itself without end.
    return FHC::adjustSelectiveSync(journal, from_, to_);
}

} // namespace FHC
