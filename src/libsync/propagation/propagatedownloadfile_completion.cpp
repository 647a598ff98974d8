// The end of a download: checksums, putting the file in place, the journal.

#include "propagation/propagatedownloadfile.h"

#include "common/asserts.h"
#include "common/checksums/checksums.h"
#include "common/checksums/computechecksum.h"
#include "common/filesystembase.h"
#include "common/journal/syncjournaldb.h"
#include "config/filesystem.h"
#include "network/account.h"
#include "network/capabilities.h"
#include "propagation/farhavenpropagator.h"
#include "propagation/propagatedownloadencrypted.h"

#include <QDir>
#include <QFileInfo>
#include <QLoggingCategory>

#include <sys/stat.h>
#include <unistd.h>

namespace FHC {

Q_DECLARE_LOGGING_CATEGORY(lcPropagateDownload)

namespace {

    /// The replaced file's group stays with its content's successor; the owner is left alone.
    void preserveGroupOwnership(const QString &fileName, const QFileInfo &existing)
    {
        const QByteArray name = fileName.toUtf8();
        const int result = ::chown(name.constData(), static_cast<uid_t>(-1), static_cast<gid_t>(existing.groupId()));
        if (result != 0) {
            qCWarning(lcPropagateDownload) << QStringLiteral("preserveGroupOwnership: chown error %1: setting group %2 failed on file %3")
                                                  .arg(result)
                                                  .arg(existing.groupId())
                                                  .arg(fileName);
        }
    }

} // namespace

void PropagateDownloadFile::transmissionChecksumValidated(const QByteArray &checksumType, const QByteArray &checksum)
{
    const QByteArray contentType = propagator()->account()->capabilities().preferredUploadChecksumType();
    if (contentType.isEmpty() || contentType == checksumType) {
        contentChecksumComputed(checksumType, checksum);
        return;
    }
    auto *computation = new ComputeChecksum(this);
    computation->setChecksumType(contentType);
    connect(computation, &ComputeChecksum::done, this, &PropagateDownloadFile::contentChecksumComputed);
    connect(computation, &ComputeChecksum::done, computation, &QObject::deleteLater);
    computation->start(_tmpFile.fileName());
}

void PropagateDownloadFile::slotChecksumFail(const QString &errMsg)
{
    FileSystem::remove(_tmpFile.fileName());
    propagator()->_resyncNeeded = true;
    done(SyncFileItem::SoftError, errMsg);
}

void PropagateDownloadFile::contentChecksumComputed(const QByteArray &checksumType, const QByteArray &checksum)
{
    _item->_checksumHeader = makeChecksumHeader(checksumType, checksum);
    if (_isEncrypted && !_downloadEncryptedHelper->decryptFile(_tmpFile)) {
        done(SyncFileItem::NormalError, _downloadEncryptedHelper->errorString());
        return;
    }
    downloadFinished();
}

void PropagateDownloadFile::downloadFinished()
{
    FHC_ASSERT(!_tmpFile.isOpen());
    FarhavenPropagator *p = propagator();
    const QString target = p->fullLocalPath(_item->_file);
    const QString tmpName = _tmpFile.fileName();

    if (p->localFileNameClash(_item->_file)) {
        done(SyncFileItem::NormalError,
            tr("File %1 cannot be saved because of a local file name clash!").arg(QDir::toNativeSeparators(_item->_file)));
        return;
    }

    if (_item->_modtime > 0) {
        FileSystem::setModTime(tmpName, _item->_modtime);
        _item->_modtime = FileSystem::getModTime(tmpName);
    }
    if (_item->_modtime <= 0) {
        FileSystem::remove(tmpName);
        done(SyncFileItem::NormalError,
            tr("File %1 has invalid modified time reported by server. Do not save it.").arg(QDir::toNativeSeparators(_item->_file)));
        return;
    }

    const QFileInfo existingInfo(target);
    bool existingFile = FileSystem::fileExists(target, existingInfo);
    if (existingFile) {
        const QFileInfo tmpInfo(tmpName);
        if (existingInfo.permissions() != tmpInfo.permissions())
            QFile::setPermissions(tmpName, existingInfo.permissions());
        preserveGroupOwnership(tmpName, existingInfo);
        if (const auto &vfs = p->syncOptions()._vfs) {
            const auto result = vfs->convertToPlaceholder(tmpName, *_item, target);
            if (!result) {
                done(SyncFileItem::NormalError, result.error());
                return;
            }
        }
    }

    const bool readOnly = !_item->_remotePerm.isNull() && !_item->_remotePerm.hasPermission(RemotePermissions::MayWrite);
    FileSystem::setFileReadOnlyWeak(tmpName, readOnly);

    bool isConflict = false;
    if (_item->_instruction == TREELAY_INSTRUCTION_CONFLICT && (QFileInfo(target).isDir() || !FileSystem::fileEquals(target, tmpName))) {
        isConflict = true;
        QString error;
        if (!p->createConflict(_item, _parentComposite, &error)) {
            done(SyncFileItem::SoftError, error);
            return;
        }
        existingFile = false;
    }

    const auto &vfs = p->syncOptions()._vfs;
    if (existingFile && (_item->_type != ItemTypeVirtualFileDownload || (vfs && vfs->mode() == Vfs::WindowsCfApi))) {
        if (!FileSystem::verifyFileUnchanged(target, _item->_previousSize, _item->_previousModtime)) {
            p->_resyncNeeded = true;
            done(SyncFileItem::SoftError, tr("File has changed since discovery"));
            return;
        }
    }

    emit p->touchedFile(target);
    QString error;
    if (!FileSystem::uncheckedRenameReplace(tmpName, target, &error)) {
        qCWarning(lcPropagateDownload) << QStringLiteral("Rename failed: %1 => %2").arg(tmpName, target);
        if (FileSystem::isFileLocked(target))
            emit p->seenLockedFile(target);
        else
            p->_resyncNeeded = true;
        done(SyncFileItem::SoftError, error);
        return;
    }
    FileSystem::setFileHidden(target, false);
    _item->_size = FileSystem::getSize(target);

    if (!_conflictRecord._path.isEmpty())
        p->_journal->setConflictRecord(_conflictRecord);

    updateMetadata(isConflict);
}

void PropagateDownloadFile::updateMetadata(bool isConflict)
{
    if (!updateMetadataOrFail(*_item))
        return;
    FarhavenPropagator *p = propagator();
    p->_journal->setDownloadInfo(_item->_file, SyncJournalDb::DownloadInfo());
    p->_journal->commit(QStringLiteral("download file start2"));
    const qint64 elapsed = _stopwatch.isValid() ? _stopwatch.elapsed() : 0;
    const qint64 transferred = _item->_size - _resumeStart;
    const QString file = _item->_file;
    const bool quick = isExpectedToFinishQuickly();
    done(isConflict ? SyncFileItem::Conflict : SyncFileItem::Success);
    if (elapsed > 5000 && quick) {
        qCWarning(lcPropagateDownload) << "WARNING: Unexpectedly slow connection, took" << elapsed << "msec for" << transferred << "bytes for"
                                       << file;
    }
}

} // namespace FHC
