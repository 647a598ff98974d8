// The end of a download: checksums, putting the file in place, the journal.

#include "propagation/propagatedownloadfile.h"

#include "common/asserts.h"
#include "common/checksums/checksums.h"
#include "common/checksums/computechecksum.h"
#include "common/filesystembase.h"
#include "common/journal/syncjournaldb.h"
#include "common/remotepermissions.h"
#include "common/utility.h"
#include "common/vfs/vfs.h"
#include "config/filesystem.h"
#include "e2e/propagatedownloadencrypted.h"
#include "network/account.h"
#include "network/capabilities.h"
#include "propagation/farhavenpropagator.h"

#include <QDateTime>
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

    QString recallFileName()
    {
        return QStringLiteral(".sys.admin#recall#");
    }

    /// The part of `path` below `dir`, compared at a "/" so that "/a/bc" is not taken for a path in "/a/b"; empty when outside.
    QString pathBelow(const QString &path, const QString &dir)
    {
        if (dir.isEmpty())
            return QString();
        const QString prefix = dir.endsWith(QLatin1Char('/')) ? dir : dir + QLatin1Char('/');
        return path.startsWith(prefix) ? path.mid(prefix.size()) : QString();
    }

    /// The line without its line end; a last line without one keeps all its characters.
    QByteArray withoutLineEnd(QByteArray line)
    {
        if (line.endsWith('\n')) {
            line.chop(1);
            if (line.endsWith('\r'))
                line.chop(1);
        }
        return line;
    }

    /// Only a regular file itself is copied: not a link, whatever it points at.
    bool isRegularFile(const QString &path)
    {
        struct stat info;
        return ::lstat(path.toUtf8().constData(), &info) == 0 && S_ISREG(info.st_mode);
    }

    /// `path` with the recall mark and the UTC time before its extension; a
    /// long name gives way so that the copy can be created.
    QString recallCopyName(const QString &path)
    {
        const QString mark = QStringLiteral("_.sys.admin#recall#-") + QDateTime::currentDateTimeUtc().toString(QStringLiteral("yyyyMMdd-hhmmss"));
        const int slash = path.lastIndexOf(QLatin1Char('/'));
        const int dot = path.lastIndexOf(QLatin1Char('.'));
        return Utility::insertIntoFileName(path, dot > slash + 1 ? dot : path.size(), mark);
    }

    /**
     * A recall file lists paths, relative to its directory, whose local
     * content an administrator wants back as copies beside the originals.
     * The list comes from the server: a line counts only for a regular file
     * with a journal record inside both the folder and the recall file's directory.
     */
    void handleRecallFile(const QString &recallFile, const QString &folderPath, SyncJournalDb &journal)
    {
        qCDebug(lcPropagateDownload) << "handleRecallFile: " << recallFile;
        FileSystem::setFileHidden(recallFile, true);

        QFile file(recallFile);
        if (!file.open(QIODevice::ReadOnly)) {
            qCWarning(lcPropagateDownload) << "Could not open recall file" << file.errorString();
            return;
        }
        const QString folder = QFileInfo(folderPath).canonicalFilePath();
        const QString baseDir = QFileInfo(recallFile).canonicalPath();

        while (!file.atEnd()) {
            const QString line = QString::fromUtf8(withoutLineEnd(file.readLine()));
            const QString listed = QDir::cleanPath(QFileInfo(recallFile).path() + QLatin1Char('/') + line);
            const QString recalled = QFileInfo(listed).canonicalFilePath();
            const QString relative = pathBelow(recalled, folder);
            if (!isRegularFile(listed) || relative.isEmpty() || pathBelow(recalled, baseDir).isEmpty()) {
                qCWarning(lcPropagateDownload) << "Ignoring recall of " << listed;
                continue;
            }
            SyncJournalFileRecord record;
            if (!journal.getFileRecord(relative, &record) || !record.isValid()) {
                qCWarning(lcPropagateDownload) << "No db entry for recall of" << relative;
                continue;
            }
            qCInfo(lcPropagateDownload) << "Recalling" << relative << "Checksum:" << record._checksumHeader;

            const QString copy = recallCopyName(recalled);
            qCDebug(lcPropagateDownload) << "Copy recall file: " << recalled << " -> " << copy;
            FileSystem::remove(copy);
            if (!QFile::copy(recalled, copy))
                qCWarning(lcPropagateDownload) << "Could not copy recalled file" << recalled;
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
    const QByteArray canonicalContentType = canonicalChecksumType(contentType);
    if (_bodyChecksumValues.contains(canonicalContentType)) {
        contentChecksumComputed(canonicalContentType, _bodyChecksumValues.value(canonicalContentType));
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
    decryptAndFinish();
}

void PropagateDownloadFile::decryptAndFinish()
{
    if (_isEncrypted && !_downloadEncryptedHelper->decryptFile(_tmpFile)) {
        // Content that does not decrypt is no base to resume from.
        discardTemporaryFile();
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
    const bool folderInTheWay = QFileInfo(target).isDir();
    if (_item->_instruction == TREELAY_INSTRUCTION_CONFLICT && (folderInTheWay || !FileSystem::fileEquals(target, tmpName))) {
        isConflict = true;
        QString error;
        if (!p->createConflict(_item, _parentComposite, &error)) {
            done(SyncFileItem::SoftError, error);
            return;
        }
        existingFile = false;
        if (folderInTheWay)
            forgetReplacedFolder();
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

    if (vfs && vfs->mode() == Vfs::WithSuffix)
        settleSuffixPlaceholder(*vfs);

    updateMetadata(isConflict);
}

void PropagateDownloadFile::settleSuffixPlaceholder(Vfs &vfs)
{
    FarhavenPropagator *p = propagator();
    if (_item->_type == ItemTypeVirtualFileDownload) {
        // The hydrated file replaces its placeholder, which takes its pin along.
        const QString placeholder = _item->_file + vfs.fileSuffix();
        const QString fullPlaceholder = p->fullLocalPath(placeholder);
        qCDebug(lcPropagateDownload) << "Download of previous virtual file finished" << fullPlaceholder;
        // The user may have put a real file under the placeholder's name since discovery.
        if (vfs.isDehydratedPlaceholder(fullPlaceholder))
            FileSystem::remove(fullPlaceholder);
        else if (QFileInfo::exists(fullPlaceholder) || QFileInfo(fullPlaceholder).isSymLink())
            qCWarning(lcPropagateDownload) << "Keeping" << fullPlaceholder << "after hydration: it is no placeholder any more";
        p->_journal->deleteFileRecord(placeholder);

        const auto pin = p->_journal->internalPinStates().rawForPath(placeholder.toUtf8());
        if (pin && *pin != PinState::Inherited) {
            if (!vfs.setPinState(_item->_file, *pin))
                qCWarning(lcPropagateDownload) << "Could not set pin state of" << _item->_file;
            if (!vfs.setPinState(placeholder, PinState::Inherited))
                qCWarning(lcPropagateDownload) << "Could not set pin state of" << placeholder << " to inherited";
        }
    }

    // A file that is here now is no longer online only.
    const auto pin = vfs.pinState(_item->_file);
    if (pin && *pin == PinState::OnlineOnly && !vfs.setPinState(_item->_file, PinState::Unspecified))
        qCWarning(lcPropagateDownload) << "Could not set pin state of" << _item->_file << "to unspecified";
}

void PropagateDownloadFile::updateMetadata(bool isConflict)
{
    if (!updateMetadataOrFail(*_item))
        return;
    FarhavenPropagator *p = propagator();
    p->_journal->setDownloadInfo(_item->_file, SyncJournalDb::DownloadInfo());
    // A plain download's record rides on the next commit (the next transfer's
    // start, or the run's end): killed before it, the next run finds the file
    // equal to the server's and writes the record without a transfer or a
    // copy. A conflict copy or a placeholder change is committed at once.
    const auto &vfs = p->syncOptions()._vfs;
    if (isConflict || !_conflictRecord._path.isEmpty() || (vfs && vfs->mode() != Vfs::Off))
        p->_journal->commit(QStringLiteral("download file start2"));
    const qint64 elapsed = _stopwatch.isValid() ? _stopwatch.elapsed() : 0;
    const qint64 transferred = _item->_size - _resumeStart;
    const QString file = _item->_file;
    const bool quick = isExpectedToFinishQuickly();
    const bool isRecallFile = !_item->_remotePerm.hasPermission(RemotePermissions::IsShared)
        && (file == recallFileName() || file.endsWith(QLatin1Char('/') + recallFileName()));
    const QString target = p->fullLocalPath(file);
    const QString folder = p->localPath();
    SyncJournalDb *journal = p->_journal;
    done(isConflict ? SyncFileItem::Conflict : SyncFileItem::Success);
    if (isRecallFile)
        handleRecallFile(target, folder, *journal);
    if (elapsed > 5000 && quick) {
        qCWarning(lcPropagateDownload) << "WARNING: Unexpectedly slow connection, took" << elapsed << "msec for" << transferred << "bytes for"
                                       << file;
    }
}

} // namespace FHC
