#include "propagation/propagatelocalrename.h"

#include "common/journal/syncjournaldb.h"
#include "common/journal/syncjournalfilerecord.h"
#include "common/vfs/vfs.h"
#include "config/filesystem.h"
#include "propagation/farhavenpropagator.h"
#include "propagation/selectivesyncadjust.h"

#include <QDir>
#include <QLoggingCategory>

namespace FHC {

Q_LOGGING_CATEGORY(lcPropagateLocalRename, "tidewell.sync.propagator.localrename", QtInfoMsg)

void PropagateLocalRename::start()
{
    if (propagator()->_abortStarted)
        return;
    // An entry carried along inside a moved directory is already in place.
    if (_item->_file != _item->_renameTarget && !moveOnDisk())
        return;

    SyncJournalDb *journal = propagator()->_journal;
    SyncJournalFileRecord oldRecord;
    journal->getFileRecord(_item->_originalFile, &oldRecord);
    // A directory's row goes with the rows below it once the directory is
    // done; kept until then, a run that stops halfway leaves the old name for
    // the next discovery to clear instead of rows that no run visits again.
    if (!_item->isDirectory())
        journal->deleteFileRecord(_item->_originalFile);

    Vfs *vfs = propagator()->syncOptions()._vfs.data();
    const auto pinState = vfs->pinState(_item->_originalFile);
    if (!vfs->setPinState(_item->_originalFile, PinState::Inherited))
        qCWarning(lcPropagateLocalRename) << "Could not set pin state of" << _item->_originalFile << "to inherited";

    const QString oldPath = _item->_file;
    if (!_item->isDirectory()) {
        SyncFileItem newItem(*_item);
        if (oldRecord.isValid())
            newItem._checksumHeader = oldRecord._checksumHeader;
        if (!updateMetadataOrFail(newItem))
            return;
    } else if (!recordMove(oldPath)) {
        return;
    }

    if (pinState && *pinState != PinState::Inherited && !vfs->setPinState(_item->_renameTarget, *pinState)) {
        done(SyncFileItem::NormalError, tr("Error setting pin state"));
        return;
    }
    journal->commit(QStringLiteral("localRename"));
    done(SyncFileItem::Success);
}

bool PropagateLocalRename::moveOnDisk()
{
    FarhavenPropagator *p = propagator();
    // The server may have moved it out of a folder that was moved aside here.
    const QString existingFile = p->fullLocalPath(p->currentLocalPath(_item->_file));
    const QString targetFile = p->fullLocalPath(_item->_renameTarget);

    p->reportProgress(*_item, 0);
    qCDebug(lcPropagateLocalRename) << "MOVE " << existingFile << " => " << targetFile;

    // A move that only changes case cannot clash with itself.
    if (QString::compare(_item->_file, _item->_renameTarget, Qt::CaseInsensitive) != 0 && p->localFileNameClash(_item->_renameTarget)) {
        done(SyncFileItem::NormalError,
            tr("File %1 cannot be renamed to %2 because of a local file name clash")
                .arg(QDir::toNativeSeparators(_item->_file), QDir::toNativeSeparators(_item->_renameTarget)));
        return false;
    }
    emit p->touchedFile(existingFile);
    emit p->touchedFile(targetFile);
    QString renameError;
    // Never onto an existing entry: what stands there may be the user's.
    if (!FileSystem::rename(existingFile, targetFile, &renameError)) {
        done(SyncFileItem::NormalError, renameError);
        return false;
    }
    return true;
}

bool PropagateLocalRename::recordMove(const QString &oldPath)
{
    // Items inside find their source under the new name; the directory's own row is written when its children are done.
    propagator()->_renamedDirs.insert(oldPath, _item->_renameTarget);
    if (!adjustSelectiveSync(propagator()->_journal, oldPath, _item->_renameTarget)
        || !propagator()->_journal->moveDownloadInfos(oldPath, _item->_renameTarget)) {
        done(SyncFileItem::FatalError, tr("Failed to rename file"));
        return false;
    }
    return true;
}

} // namespace FHC
