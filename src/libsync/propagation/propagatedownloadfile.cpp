/*
 * Brings one item from the server to the local disk, turns it into a placeholder, or settles a
 * conflict without a transfer. Control runs from start() through an optional encryption lookup to
 * startDownload(), sendGetRequest(), slotGetFinished() and the checksum validation, with the
 * journal commit, the network and the hashing handing on through callbacks. The steps share the
 * temporary file, its resume offset and the journal's download entry, which have to agree because
 * a later run resumes from them. A failed direct download goes back through start(), so state set
 * on the way has to bear a second pass.
 */
#include "propagation/propagatedownloadfile.h"

#include "common/asserts.h"
#include "common/checksums/checksums.h"
#include "common/checksums/checksumstream.h"
#include "common/checksums/computechecksum.h"
#include "common/checksums/validatechecksumheader.h"
#include "common/filesystembase.h"
#include "common/journal/syncjournaldb.h"
#include "common/utility.h"
#include "config/filesystem.h"
#include "e2e/propagatedownloadencrypted.h"
#include "network/account.h"
#include "network/capabilities.h"
#include "propagation/downloadtmpfilename.h"
#include "propagation/farhavenpropagator.h"
#include "propagation/getfilejob.h"
#include "propagation/networkerrorstatus.h"

#include <QDir>
#include <QFileInfo>
#include <QLoggingCategory>
#include <QRegularExpression>
#include <QUrl>

#ifdef Q_OS_UNIX
#include <fcntl.h>
#include <sys/param.h>
#include <sys/stat.h>
#endif

namespace FHC {

Q_LOGGING_CATEGORY(lcPropagateDownload, "tidewell.sync.propagator.download", QtInfoMsg)
Q_LOGGING_CATEGORY(lcPropagateDownloadTrace, "trace.tidewell.sync.propagator.download", QtInfoMsg)

namespace {

    /// Whether `path` names the file open as `file`.
    bool isOpenFileAt(const QFile &file, const QString &path)
    {
#ifdef Q_OS_UNIX
        // Device and inode together identify a file on Unix, so another file created later under
        // the same name does not pass for the open one. A failing call on either side counts as
        // "not the same".
        struct stat open {};
        struct stat named {};
        return ::fstat(file.handle(), &open) == 0 && ::stat(QFile::encodeName(path).constData(), &named) == 0
            && open.st_dev == named.st_dev && open.st_ino == named.st_ino;
#else
        Q_UNUSED(file);
        // Without inodes to compare, the existence of the name is the whole test here.
        return QFileInfo::exists(path);
#endif
    }

    /// Where an open file lives now, asked of its descriptor; empty where the
    /// system cannot tell (Windows refuses to move a folder holding an open file).
    QString currentPathOf(const QFile &file)
    {
#if defined(Q_OS_LINUX)
        // The kernel keeps this link pointing at the file's present path, even after a parent
        // folder was renamed. For a removed file the link text ends in " (deleted)", so callers
        // have to check the result against the descriptor before using it.
        return QFile::symLinkTarget(QStringLiteral("/proc/self/fd/%1").arg(file.handle()));
#elif defined(Q_OS_MACOS)
        char buffer[MAXPATHLEN];
        // F_GETPATH fills at most MAXPATHLEN bytes, which is what the buffer holds; on failure the
        // buffer is not read.
        return ::fcntl(file.handle(), F_GETPATH, buffer) != -1 ? QFile::decodeName(buffer) : QString();
#else
        Q_UNUSED(file);
        return QString();
#endif
    }

    /// How often a fresh temporary name is drawn when the drawn one is taken.
    constexpr int maxTemporaryNameAttempts = 100;

    QString directoryOf(const QString &path)
    {
        // "a/b.txt" gives "a", while "b.txt" and "/b.txt" both give an empty string.
        // isOwnTemporaryName() has to tell those last two apart itself.
        const int slash = path.lastIndexOf(QLatin1Char('/'));
        return slash > 0 ? path.left(slash) : QString();
    }

    /// A 24-character Content-MD5 is base64 (RFC 1864); the validator compares hex.
    QByteArray md5HeaderValue(const QByteArray &value)
    {
        const QByteArray trimmed = value.trimmed();
        // An MD5 is 16 bytes, which base64 writes as 22 characters and two padding signs. A hex
        // digest has 32 characters and so passes through unchanged.
        if (trimmed.size() == 24 && trimmed.endsWith("==")) {
            const QByteArray raw = QByteArray::fromBase64(trimmed, QByteArray::AbortOnBase64DecodingErrors);
            // Text that only looks like base64 decodes to nothing or to another length; it is then
            // handed on as it came, and the comparison decides.
            if (raw.size() == 16)
                return raw.toHex();
        }
        return trimmed;
    }

    /// The strongest checksum the answer names for its body; empty when it names none.
    QByteArray transmissionChecksumHeader(const QNetworkReply &reply)
    {
        // FH-Checksum takes precedence; Content-MD5 is looked at only when no usable checksum was
        // found there.
        const QByteArray header = findBestChecksum(reply.rawHeader("FH-Checksum"));
        if (header.isEmpty() && reply.hasRawHeader("Content-MD5"))
            return QByteArrayLiteral("MD5:") + md5HeaderValue(reply.rawHeader("Content-MD5"));
        return header;
    }

    /// A smaller body is hashed on the main thread as it is written: handing
    /// its pieces to a worker, or reading its file again, costs more.
    constexpr qint64 hashOnPoolMinimum = 1024 * 1024;

} // namespace

PropagateDownloadFile::PropagateDownloadFile(FarhavenPropagator *propagator, const SyncFileItemPtr &item)
    : PropagateItemJob(propagator, item)
{
}

bool PropagateDownloadFile::isExpectedToFinishQuickly()
{
    // Goes by the full listed size, even if part of the file is already on disk from an earlier
    // run.
    return _item->_size < propagator()->smallFileSize();
}

// Tells the disk space accounting how much this job has still to write. Of a 100-byte file resumed
// at 30 with 20 bytes received since, 50 are left. A body longer than listed would make the
// difference negative, so it is held at 0.
qint64 PropagateDownloadFile::committedDiskSpace() const
{
    if (_state != Running)
        return 0;
    return qBound(qint64(0), _item->_size - _resumeStart - _downloadProgress, _item->_size);
}

// Decides whether a name read from the journal may be appended to or deleted. It has to lie in the
// item's own folder and look like ".name.~1f": a leading dot, some text, then ".~" and lowercase
// hex digits up to the end.
bool PropagateDownloadFile::isOwnTemporaryName(const QString &itemPath, const QString &tmpName)
{
    // The journal may be stale or tampered with: a name elsewhere, or of
    // another form, could be the user's file.
    if (tmpName.isEmpty() || tmpName.contains(QChar(0)))
        return false;
    // Comparing the whole folder path also turns away names that climb out with "..", as their
    // folder part differs from the item's.
    if (directoryOf(tmpName) != directoryOf(itemPath))
        return false;
    const int slash = tmpName.lastIndexOf(QLatin1Char('/'));
    // "/.x.~1f" has an empty folder part just like a top-level item, so it would have passed the
    // comparison above.
    if (slash == 0)
        return false;
    const QString fileName = slash > 0 ? tmpName.mid(slash + 1) : tmpName;
    static const QRegularExpression form(QStringLiteral("^\\..+\\.~[0-9a-f]+$"));
    return form.match(fileName).hasMatch() && fileName != QLatin1String("..");
}

// Virtual and apart from the loop in createTemporaryFile(), which calls it again for each attempt;
// a subclass can thus choose the names.
QString PropagateDownloadFile::drawTemporaryName() const
{
    return createDownloadTmpFileName(_item->_file);
}

void PropagateDownloadFile::start()
{
    if (propagator()->_abortStarted)
        return;
    qCDebug(lcPropagateDownloadTrace) << _item->_file << propagator()->_activeJobList.count();

    // Reset because slotGetFinished() calls start() again after a failed direct download; the flag
    // is raised only once this pass has found the file's metadata.
    _isEncrypted = false;
    // Only an account with encryption asks the journal about the parent folder.
    if (propagator()->account()->capabilities().clientSideEncryptionAvailable()) {
        const QString parentPath = directoryOf(_item->_file);
        SyncJournalFileRecord parentRecord;
        // A parent without a valid row, or a failed journal read, is treated as not encrypted.
        // Items at the top level have no parent to ask about.
        if (!parentPath.isEmpty() && propagator()->_journal->getFileRecord(parentPath, &parentRecord) && parentRecord.isValid()
            && parentRecord._isE2eEncrypted) {
            startEncryptedDownload(parentPath);
            return;
        }
    }
    startAfterIsEncryptedIsChecked();
}

// Obtains the file's server-side name before any request is made. The job goes on only when the
// helper emits fileMetadataFound with that name filled in; each other outcome ends it with an
// error.
void PropagateDownloadFile::startEncryptedDownload(const QString &parentPath)
{
    // A second pass through start() would otherwise leave the first helper alive with its
    // connections, and both could continue this job.
    delete _downloadEncryptedHelper;
    _downloadEncryptedHelper = propagator()->encryptionJobFactory().createDownloadEncrypted(propagator(), parentPath, _item, this);
    const auto fail = [this] {
        done(SyncFileItem::NormalError,
            tr("File %1 cannot be downloaded because encryption information is missing.").arg(QDir::toNativeSeparators(_item->_file)));
    };
    connect(_downloadEncryptedHelper, &PropagateDownloadEncrypted::fileMetadataFound, this, [this, fail] {
        // Without its server-side name the GET would fetch the folder itself.
        if (_item->_encryptedFileName.isEmpty())
            return fail();
        // From here sendGetRequest() asks for the encrypted name, and slotGetFinished() skips the
        // comparison with the listed size.
        _isEncrypted = true;
        startAfterIsEncryptedIsChecked();
    });
    connect(_downloadEncryptedHelper, &PropagateDownloadEncrypted::failed, this, fail);
    // Called after both connections are made, so that a helper answering from within start() is
    // heard too.
    _downloadEncryptedHelper->start();
}

// Picks the kind of work by item type. The order matters: the virtual types return before an
// existing folder is touched, and the folder is out of the way before a conflict's local file is
// hashed or a transfer begins.
void PropagateDownloadFile::startAfterIsEncryptedIsChecked()
{
    _stopwatch.start();
    const auto &vfs = propagator()->syncOptions()._vfs;
    if (_item->_type == ItemTypeVirtualFileDehydration) {
        dehydrate();
        return;
    }
    // With virtual files switched off nothing could create a placeholder, so the item is changed
    // to a plain file and its content is fetched.
    if (_item->_type == ItemTypeVirtualFile && (!vfs || vfs->mode() == Vfs::Off)) {
        qCWarning(lcPropagateDownload) << "ignored virtual file type of" << _item->_file;
        _item->_type = ItemTypeFile;
    }
    if (_item->_type == ItemTypeVirtualFile) {
        createPlaceholder();
        return;
    }
    if (_deleteExisting) {
        deleteExistingFolder();
        // deleteExistingFolder() returns nothing; a failure shows only in the job having finished,
        // and going on would download into a place still taken.
        if (_state == Finished)
            return;
    }
    // Only logged at this point, since the answer to the request may still bring a usable time.
    if (_item->_modtime <= 0)
        qCWarning(lcPropagateDownload) << "invalid modified time" << _item->_file << _item->_modtime;

    // A conflict whose local file may already hold the server's content: a
    // strong checksum, or a weak one with equal times, decides without a transfer.
    const QByteArray &header = _item->_checksumHeader;
    // Equal sizes come first because files of different length cannot match, which saves the
    // hashing. A header of another type, such as Adler32, collides too easily to decide alone,
    // hence the equal times asked of it.
    if (_item->_instruction == TREELAY_INSTRUCTION_CONFLICT && _item->_size == _item->_previousSize && !header.isEmpty()
        && (header.startsWith("SHA") || header.startsWith("MD5:") || _item->_modtime == _item->_previousModtime)) {
        qCDebug(lcPropagateDownload) << _item->_file << "may not need download, computing checksum";
        auto *computation = new ComputeChecksum(this);
        computation->setChecksumType(parseChecksumHeaderType(header));
        connect(computation, &ComputeChecksum::done, this, &PropagateDownloadFile::conflictChecksumComputed);
        connect(computation, &ComputeChecksum::done, computation, &QObject::deleteLater);
        // Hashing runs without a network request but still takes a place in the active list;
        // conflictChecksumComputed() gives it back.
        propagator()->_activeJobList.append(this);
        computation->start(propagator()->fullLocalPath(_item->_file));
        return;
    }
    startDownload();
}

// Replaces a local file's content with a placeholder. The content is gone afterwards, so size and
// time are compared with what discovery saw right before.
void PropagateDownloadFile::dehydrate()
{
    FarhavenPropagator *p = propagator();
    if (!FileSystem::verifyFileUnchanged(p->fullLocalPath(_item->_file), _item->_previousSize, _item->_previousModtime)) {
        // The local edit needs a new discovery, which the resync flag asks for; it is set before
        // done() ends the job.
        p->_resyncNeeded = true;
        done(SyncFileItem::SoftError, tr("File has changed since discovery"));
        return;
    }
    qCDebug(lcPropagateDownload) << "dehydrating file" << _item->_file;
    const auto result = p->syncOptions()._vfs->dehydratePlaceholder(*_item);
    if (!result) {
        done(SyncFileItem::NormalError, result.error());
        return;
    }
    // The row under the original name goes first, then placeholderWritten() writes the new one. In
    // the other order, an item whose name did not change would lose the row just written.
    p->_journal->deleteFileRecord(_item->_originalFile);
    placeholderWritten();
}

void PropagateDownloadFile::createPlaceholder()
{
    FarhavenPropagator *p = propagator();
    // A clash is checked before anything is created, so that the placeholder does not land on
    // another local file whose name the file system takes for the same.
    if (p->localFileNameClash(_item->_file)) {
        done(SyncFileItem::NormalError,
            tr("File %1 cannot be downloaded because of a local file name clash!").arg(QDir::toNativeSeparators(_item->_file)));
        return;
    }
    qCDebug(lcPropagateDownload) << "creating virtual file" << _item->_file;
    const auto result = p->syncOptions()._vfs->createPlaceholder(*_item);
    if (!result) {
        done(SyncFileItem::NormalError, result.error());
        return;
    }
    placeholderWritten();
}

void PropagateDownloadFile::placeholderWritten()
{
    // The placeholder stands where the item ends up; set its writability
    // before the journal write ends the job.
    const QString placeholder = propagator()->fullLocalPath(_item->destination());
    // Null permissions mean that the server named none, which is not the same as a missing write
    // permission; the file stays writable then.
    if (!_item->_remotePerm.isNull() && !_item->_remotePerm.hasPermission(RemotePermissions::MayWrite))
        FileSystem::setFileReadOnly(placeholder, true);
    updateMetadata(false);
}

// Ends the shortcut for conflicts: if the local file hashes to the server's checksum, only its
// time and its row are brought up to date; otherwise the normal transfer starts.
void PropagateDownloadFile::conflictChecksumComputed(const QByteArray &checksumType, const QByteArray &checksum)
{
    FarhavenPropagator *p = propagator();
    // Given back before any return, as startDownload() adds the job again and an aborted run must
    // not keep counting it.
    p->_activeJobList.removeOne(this);
    if (p->_abortStarted)
        return;
    // Type and value are compared together, so a failed computation with an empty checksum leads
    // to a download and not to a match.
    if (makeChecksumHeader(checksumType, checksum) != _item->_checksumHeader) {
        startDownload();
        return;
    }
    qCInfo(lcPropagateDownload) << _item->_file << "remote and local checksum match";
    const QString target = p->fullLocalPath(_item->_file);
    const QString invalidTime = tr("File %1 has invalid modified time reported by server. Do not save it.").arg(QDir::toNativeSeparators(_item->_file));
    // Tested before the time is written to the file; a zero or negative time from the server
    // leaves the local file as it is.
    if (_item->_modtime <= 0) {
        qCWarning(lcPropagateDownload) << "invalid modified time" << _item->_file << _item->_modtime;
        done(SyncFileItem::NormalError, invalidTime);
        return;
    }
    if (_item->_modtime != _item->_previousModtime) {
        FileSystem::setModTime(target, _item->_modtime);
        emit p->touchedFile(target);
    }
    // Read back from disk because a file system may store times more coarsely than asked. The
    // journal has to hold what a later discovery will read, or the file would look changed.
    _item->_modtime = FileSystem::getModTime(target);
    if (_item->_modtime <= 0) {
        qCWarning(lcPropagateDownload) << "invalid modified time" << _item->_file << _item->_modtime;
        done(SyncFileItem::NormalError, invalidTime);
        return;
    }
    updateMetadata(false);
}

// Clears a folder standing where the file is to go. An empty one is removed; one with content is
// moved aside as a conflict, so nothing in it is deleted.
void PropagateDownloadFile::deleteExistingFolder()
{
    const QString existing = propagator()->fullLocalPath(_item->_file);
    // Already gone or replaced by a file: only the journal rows are left to clean up.
    if (!QFileInfo(existing).isDir()) {
        forgetReplacedFolder();
        return;
    }
    QDir dir(existing);
    // The listing leaves out hidden entries, but rmdir refuses a folder that still holds some.
    // Such a folder therefore takes the conflict path like any other filled one.
    const bool removed = dir.entryList(QDir::NoDotAndDotDot | QDir::Dirs | QDir::Files | QDir::Drives).isEmpty() && dir.rmdir(existing);
    QString error;
    if (!removed && !propagator()->createConflict(_item, _parentComposite, &error)) {
        done(SyncFileItem::NormalError, error);
        return;
    }
    forgetReplacedFolder();
}

void PropagateDownloadFile::forgetReplacedFolder()
{
    // The folder's records, and those of everything that was in it, describe
    // nothing here any more: a moved-aside copy is new to the next run.
    propagator()->_journal->deleteFileRecord(_item->_file, true);
}

// Opens a new file under a drawn name. On false the job has already been ended with done(), so the
// caller must only return.
bool PropagateDownloadFile::createTemporaryFile()
{
    // Exclusive creation: a file that already has the drawn name is never
    // appended to nor, later, renamed over the target.
    for (int attempt = 0; attempt < maxTemporaryNameAttempts; ++attempt) {
        const QString name = drawTemporaryName();
        _tmpFile.setFileName(propagator()->fullLocalPath(name));
        // NewOnly makes creation fail if the name exists, in one step with the opening; a separate
        // check beforehand would leave a gap for another file to appear.
        if (_tmpFile.open(QIODevice::WriteOnly | QIODevice::Append | QIODevice::Unbuffered | QIODevice::NewOnly))
            return true;
        const QFileInfo taken(_tmpFile.fileName());
        // A dangling link does not "exist" but still blocks the name, hence the second test. If
        // the name is free, the failure has another cause, such as a missing folder or permission,
        // and drawing again would not help.
        if (!taken.exists() && !taken.isSymLink())
            break;
        qCInfo(lcPropagateDownload) << "temporary name taken, drawing another" << name;
    }
    qCWarning(lcPropagateDownload) << "could not open temporary file" << _tmpFile.fileName();
    done(SyncFileItem::NormalError, _tmpFile.errorString());
    return false;
}

// Chooses between resuming a stored temporary file and creating a new one, checks the disk space,
// and records the file in the journal before the request goes out.
void PropagateDownloadFile::startDownload()
{
    FarhavenPropagator *p = propagator();
    if (p->_abortStarted)
        return;
    if (p->localFileNameClash(_item->_file)) {
        done(SyncFileItem::NormalError,
            tr("File %1 cannot be downloaded because of a local file name clash!").arg(QDir::toNativeSeparators(_item->_file)));
        return;
    }
    p->reportProgress(*_item, 0);

    QString tmpName;
    QByteArray expectedEtagForResume;
    const SyncJournalDb::DownloadInfo info = p->_journal->getDownloadInfo(_item->_file);
    if (info._valid) {
        const bool own = isOwnTemporaryName(_item->_file, info._tmpfile);
        if (!own)
            qCWarning(lcPropagateDownload) << "ignoring stored temporary name of foreign form" << info._tmpfile;
        // Appending would follow a link and write the download into whatever it points at.
        const QFileInfo stored(p->fullLocalPath(info._tmpfile));
        const bool plainFile = !stored.isSymLink() && (!stored.exists() || stored.isFile());
        if (own && !plainFile)
            qCWarning(lcPropagateDownload) << "ignoring stored temporary file that is not a plain file" << info._tmpfile;
        // The ETag has to match because the stored bytes belong to one version; appending the rest
        // of another would give a file that never existed on the server.
        if (own && plainFile && info._etag == _item->_etag) {
            tmpName = info._tmpfile;
            expectedEtagForResume = info._etag;
        } else {
            // An outdated partial file is deleted only if it passed both tests. A foreign name
            // just loses its entry, and the file it points at stays.
            if (own && plainFile)
                FileSystem::remove(p->fullLocalPath(info._tmpfile));
            p->_journal->setDownloadInfo(_item->_file, SyncJournalDb::DownloadInfo());
        }
    }

    _resumeStart = 0;
    if (!tmpName.isEmpty()) {
        _tmpFile.setFileName(p->fullLocalPath(tmpName));
        const QFileInfo tmpInfo(_tmpFile.fileName());
        // For a 1000-byte file with 400 bytes already on disk this gives 400, and the request asks
        // for the rest. A stored name whose file is gone gives 0, a full download under the same
        // name.
        _resumeStart = tmpInfo.exists() ? tmpInfo.size() : 0;
        // A range request starting at the very end has nothing to fetch. Zero is excluded, so an
        // empty file still goes through the request.
        if (_resumeStart > 0 && _resumeStart == _item->_size) {
            qCInfo(lcPropagateDownload) << "File is already complete, no need to download";
            decryptAndFinish();
            return;
        }
        if (tmpInfo.exists())
            FileSystem::setFileReadOnly(_tmpFile.fileName(), false);
        // Append mode puts each write behind the bytes already there; Unbuffered keeps the size on
        // disk in step with what was written, which the next resume relies on.
        if (!_tmpFile.open(QIODevice::WriteOnly | QIODevice::Append | QIODevice::Unbuffered)) {
            qCWarning(lcPropagateDownload) << "could not open temporary file" << _tmpFile.fileName();
            done(SyncFileItem::NormalError, _tmpFile.errorString());
            return;
        }
    } else if (!createTemporaryFile()) {
        return;
    } else {
        // The journal holds names relative to the sync folder, so the root's length is cut off;
        // fullLocalPath() puts the root back when the entry is used again.
        tmpName = _tmpFile.fileName().mid(p->fullLocalPath(QString()).size());
    }
    FileSystem::setFileHidden(_tmpFile.fileName(), true);

    const FarhavenPropagator::DiskSpaceResult space = p->diskSpaceCheck();
    if (space != FarhavenPropagator::DiskSpaceOk) {
        // A file without content is removed again, while a partly filled one is kept for a run
        // that finds more space. The two results differ in reach: low space ends this item with a
        // detail error, critically low space is fatal.
        if (_resumeStart == 0) {
            _tmpFile.close();
            FileSystem::remove(_tmpFile.fileName());
        }
        if (space == FarhavenPropagator::DiskSpaceLow) {
            done(SyncFileItem::DetailError, tr("The download would reduce free local disk space below the limit"));
            emit p->insufficientLocalStorage();
        } else {
            done(SyncFileItem::FatalError, tr("Free space on disk is less than %1").arg(Utility::octetsToString(criticalFreeSpaceLimit())));
        }
        return;
    }

    SyncJournalDb::DownloadInfo entry;
    entry._tmpfile = tmpName;
    entry._etag = _item->_etag;
    entry._errorCount = 0;
    entry._valid = true;
    // Written only after the space check, so a new file removed there leaves no entry behind.
    p->_journal->setDownloadInfo(_item->_file, entry);
    // The request goes out once the entry is committed: a run killed from then
    // on finds the temporary file through it.
    p->_activeJobList.append(this);
    p->commitBeforeTransfer(QStringLiteral("download file start"), this,
        [this, expectedEtagForResume] { sendGetRequest(expectedEtagForResume); });
}

// Builds the request from the direct URL if there is a usable one, otherwise from the item's path
// on the account's server, and connects its signals before starting it.
void PropagateDownloadFile::sendGetRequest(const QByteArray &expectedEtagForResume)
{
    FarhavenPropagator *p = propagator();
    // Belongs to the current request only; left over from a failed direct download, it would make
    // committedDiskSpace() too small.
    _downloadProgress = 0;
    QUrl directUrl;
    if (!_item->_directDownloadUrl.isEmpty()) {
        qCInfo(lcPropagateDownload) << "directDownloadUrl given for " << _item->_file << _item->_directDownloadUrl;
        // This call also accepts loose input: a bare host gets http, and an absolute local path
        // becomes a file: URL, which the scheme check below drops.
        directUrl = QUrl::fromUserInput(_item->_directDownloadUrl);
        // A URL from the server may only lead to a web server: file: and the
        // like would copy a local file of this machine into the folder.
        const QString scheme = directUrl.scheme().toLower();
        if (!directUrl.isValid() || (scheme != QLatin1String("https") && scheme != QLatin1String("http"))) {
            qCWarning(lcPropagateDownload) << "Ignoring direct download URL that is not http(s) for" << _item->_file;
            directUrl.clear();
            // Emptied on the item as well, because slotGetFinished() takes a non-empty value as
            // proof that the direct way was tried and would retry for nothing.
            _item->_directDownloadUrl.clear();
        }
    }
    if (directUrl.isEmpty()) {
        const QString remotePath = _isEncrypted ? _item->_encryptedFileName : _item->_file;
        // Offset and expected ETag go together: both come from the resumed entry, and a fresh
        // download passes 0 and an empty ETag.
        _job = new GETFileJob(p->account(), p->fullRemotePath(remotePath), &_tmpFile, {}, expectedEtagForResume, _resumeStart, this);
    } else {
        QMap<QByteArray, QByteArray> headers;
        if (!_item->_directDownloadCookies.isEmpty())
            headers.insert(QByteArrayLiteral("Cookie"), _item->_directDownloadCookies.toUtf8());
        _job = new GETFileJob(p->account(), directUrl, &_tmpFile, headers, expectedEtagForResume, _resumeStart, this);
    }
    _job->setBandwidthManager(&p->_bandwidthManager);
    connect(_job.data(), &GETFileJob::finishedSignal, this, &PropagateDownloadFile::slotGetFinished);
    connect(_job.data(), &GETFileJob::downloadProgress, this, &PropagateDownloadFile::slotDownloadProgress);
    connect(_job.data(), &GETFileJob::answerAccepted, this, &PropagateDownloadFile::hashWhileWriting);
    _job->start();
    // An abort that came while the request waited for the commit ends it as it ends one in flight.
    if (p->_abortStarted && _job->reply())
        _job->reply()->abort();
}

void PropagateDownloadFile::slotDownloadProgress(qint64 received, qint64 total)
{
    Q_UNUSED(total)
    if (!_job)
        return;
    _downloadProgress = received;
    // The request counts from its own start, so the resumed part is added: 400 bytes on disk and
    // 100 received are reported as 500.
    propagator()->reportProgress(*_item, _resumeStart + received);
}

// Sets up hashing of the body while it arrives, once the answer's headers are known. This saves
// reading the finished file again; where it is not possible, validateTransmissionChecksum() hashes
// the file from disk.
void PropagateDownloadFile::hashWhileWriting()
{
    // A stream from an earlier request has seen other bytes, and its results must not be taken for
    // this body's.
    delete _bodyChecksums.data();
    _bodyChecksumValues.clear();
    QNetworkReply *reply = _job ? _job->reply() : nullptr;
    // The part of a resumed file that is already there is read after the transfer, with the rest.
    if (!reply || _job->resumeStart() != 0)
        return;
    // Two types are computed in one go: the one the server named for checking the transfer, and
    // the one the account prefers for content checksums.
    const QByteArray transmissionType = parseChecksumHeaderType(transmissionChecksumHeader(*reply));
    const QByteArray contentType = propagator()->account()->capabilities().preferredUploadChecksumType();
    // A missing Content-Length reads as 0 and so counts as small. From 1048576 bytes on, the work
    // goes to the pool.
    const bool large = reply->header(QNetworkRequest::ContentLengthHeader).toLongLong() >= hashOnPoolMinimum;
    _bodyChecksums = new ChecksumStream({ transmissionType, contentType }, this, large ? ChecksumStream::Hashing::OnPool : ChecksumStream::Hashing::InAdd);
    _job->setBodyChecksums(_bodyChecksums);
}

// Aborting the reply makes the request finish with a cancel error, so slotGetFinished() does the
// clean-up. An asynchronous caller gets abortFinished at once, without waiting for that.
void PropagateDownloadFile::abort(PropagatorJob::AbortType abortType)
{
    if (_job && _job->reply())
        _job->reply()->abort();
    if (abortType == AbortType::Asynchronous)
        emit abortFinished();
}

void PropagateDownloadFile::discardTemporaryFile()
{
    // Closed first because Windows refuses to delete an open file. File and entry go together: an
    // entry left alone would name a file that is gone, a file left alone would be found by no
    // later run.
    _tmpFile.close();
    FileSystem::remove(_tmpFile.fileName());
    propagator()->_journal->setDownloadInfo(_item->_file, SyncJournalDb::DownloadInfo());
}

// Returns true if the temporary file is no longer where it was created; the job has then been
// ended and the caller must stop.
bool PropagateDownloadFile::dropTemporaryFileMovedAway()
{
    if (!_tmpFile.isOpen() || isOpenFileAt(_tmpFile, _tmpFile.fileName()))
        return false;
    // A folder moved (or removed) during the transfer took the temporary file
    // with it: it is ours to remove wherever it went, and its resume entry
    // points nowhere.
    FarhavenPropagator *p = propagator();
    // Asked before the file is closed, as the descriptor is the only thing that still leads to it.
    const QString now = currentPathOf(_tmpFile);
    // The descriptor knows only the resolved path of the file.
    const QString root = QDir(p->localPath()).canonicalPath() + QLatin1Char('/');
    // The slash at the end of the root keeps "/home/sync2" from counting as inside "/home/sync".
    // The last test confirms that the path really names the open file, which fails for one already
    // removed.
    const bool ours = !now.isEmpty() && now.startsWith(root) && isOpenFileAt(_tmpFile, now);
    qCInfo(lcPropagateDownload) << "temporary file moved away during the transfer" << _tmpFile.fileName() << now;
    _tmpFile.close();
    if (ours)
        FileSystem::remove(now);
    p->_journal->setDownloadInfo(_item->_file, SyncJournalDb::DownloadInfo());
    p->_resyncNeeded = true;
    done(SyncFileItem::SoftError, tr("The file could not be downloaded completely."));
    return true;
}

// Judges the finished request: first whether the temporary file is still in place, then network
// errors, then sizes and version, and only then the checksum. Each failing step ends the job or
// starts another request, so the steps after it can rely on what was checked.
void PropagateDownloadFile::slotGetFinished()
{
    FarhavenPropagator *p = propagator();
    p->_activeJobList.removeOne(this);
    GETFileJob *job = _job.data();
    FHC_ASSERT(job);

    QNetworkReply *reply = job->reply();
    const QNetworkReply::NetworkError err = reply->error();
    // Read before the branches below, since a retry or done() may let go of the request.
    const int httpStatus = recordReply(*job);
    // Has to come before the error handling, which removes and measures the file by its path.
    if (dropTemporaryFileMovedAway())
        return;

    if (err != QNetworkReply::NoError) {
        // The stored part did not fit the server's file, for instance because it is longer. It is
        // thrown away below, and a resync fetches the file from the start.
        const bool badRange = job->resumeStart() > 0 && httpStatus == 416;
        if (badRange) {
            qCInfo(lcPropagateDownload) << "server replied 416 to our range request, trying again without";
            p->_resyncNeeded = true;
        }
        if (httpStatus == 404)
            qCInfo(lcPropagateDownload) << "server replied 404, assuming file was deleted";
        else if (httpStatus == 423)
            qCInfo(lcPropagateDownload) << "server replied 423, file is Locked";

        // Other failures with some bytes received keep file and entry, so that the next run can
        // resume.
        if (_tmpFile.exists() && (badRange || _tmpFile.size() == 0 || httpStatus == 404))
            discardTemporaryFile();

        // A cancelled request is left out, because an abort must not start a new one. Clearing the
        // URL first makes this a single retry; bytes already received can be resumed, as the entry
        // is still in the journal.
        if (!_item->_directDownloadUrl.isEmpty() && err != QNetworkReply::OperationCanceledError) {
            qCInfo(lcPropagateDownload) << "Direct download of" << _item->_directDownloadUrl << "failed. Retrying through farhaven.";
            _item->_directDownloadUrl.clear();
            _tmpFile.close();
            start();
            return;
        }

        const QVariant customSoftError = reply->property("farhaven-custom-soft-error-string");
        // A cancel can come from our own code with a reason attached to the reply as a property;
        // that text replaces the bare "cancelled" message.
        if (err == QNetworkReply::OperationCanceledError && customSoftError.isValid()) {
            job->setErrorString(customSoftError.toString());
            job->setErrorStatus(SyncFileItem::SoftError);
        } else if (badRange) {
            job->setErrorStatus(SyncFileItem::SoftError);
        } else if (httpStatus == 404) {
            job->setErrorString(tr("File was deleted from server"));
            job->setErrorStatus(SyncFileItem::SoftError);
            // The listing still named the file, so its path is marked to be looked up on the
            // server again in a later discovery.
            p->_journal->schedulePathForRemoteDiscovery(_item->_file);
        }

        QByteArray errorBody;
        // Only an HTTP error carries a body worth parsing for a message; its bytes are kept for
        // networkErrorStatus().
        const QString errorText = httpStatus >= 400 ? job->errorStringParsingBody(&errorBody) : job->errorString();
        SyncFileItem::Status status = job->errorStatus();
        // A status set above is more specific and wins; the general mapping from error and HTTP
        // code fills in the rest.
        if (status == SyncFileItem::NoStatus)
            status = networkErrorStatus(err, httpStatus, &p->_resyncNeeded, errorBody);
        done(status, errorText);
        return;
    }

    // Kept aside because the answer's ETag replaces the item's just below, and the version check
    // needs both.
    const QByteArray listedEtag = _item->_etag;
    // Normalised as the job read it, as the listing's was: once.
    const QByteArray etag = job->etag();
    if (!etag.isEmpty())
        _item->_etag = etag;
    // The answer describes the body just received, so its time takes precedence over the listed
    // one; 0 stands for no time given.
    if (job->lastModified() != 0) {
        _item->_modtime = job->lastModified();
        if (_item->_modtime <= 0)
            qCWarning(lcPropagateDownload) << "invalid modified time" << _item->_file << _item->_modtime;
    }

    _tmpFile.close();
    const QByteArray sizeHeader = reply->rawHeader("Content-Length");
    const qint64 bodySize = sizeHeader.toLongLong();
    const bool hasSizeHeader = !sizeHeader.isEmpty();
    const QByteArray encoding = reply->rawHeader("Content-Encoding").toLower();
    // The network library unpacks such bodies by itself while Content-Length still counts the
    // packed bytes, so the two sizes cannot be compared.
    const bool compressedOverHttp2 = (encoding == "gzip" || encoding == "deflate")
        && (reply->attribute(QNetworkRequest::Http2WasUsedAttribute).toBool() || reply->attribute(QNetworkRequest::SpdyWasUsedAttribute).toBool());
    const qint64 tmpSize = QFileInfo(_tmpFile.fileName()).size();
    if (!compressedOverHttp2) {
        if (hasSizeHeader && tmpSize > 0 && bodySize == 0) {
            FileSystem::remove(_tmpFile.fileName());
            done(SyncFileItem::SoftError, QStringLiteral("Broken webserver returning empty content length for non-empty file on resume"));
            return;
        }
        // The length covers only this answer: a 1000-byte file resumed at 400 comes with 600, and
        // 1000 - 400 = 600 agrees. If it differs, file and entry stay, and the resync can fetch
        // what is missing.
        if (bodySize > 0 && bodySize != tmpSize - job->resumeStart()) {
            qCInfo(lcPropagateDownload) << bodySize << tmpSize << job->resumeStart();
            p->_resyncNeeded = true;
            done(SyncFileItem::SoftError, tr("The file could not be downloaded completely."));
            return;
        }
    }
    // An empty file that was listed as empty passes and is saved normally.
    if (tmpSize == 0 && _item->_size > 0) {
        FileSystem::remove(_tmpFile.fileName());
        done(SyncFileItem::NormalError,
            tr("The downloaded file is empty, but the server said it should have been %1.").arg(Utility::octetsToString(_item->_size)));
        return;
    }
    // A body of another size than listed for the listed version is not that
    // version, whatever its Content-Length says (a broken proxy or server cut
    // or padded it), and no base to resume from. The size listed for an
    // encrypted file is not its body's; decrypting checks that body whole.
    const bool sameVersion = _item->_etag == listedEtag;
    // An answer without an ETag leaves the listed one in place and so counts as the same version,
    // which means its size is checked too.
    if (sameVersion && !_isEncrypted && _item->_encryptedFileName.isEmpty() && tmpSize != _item->_size) {
        qCWarning(lcPropagateDownload) << "downloaded" << tmpSize << "bytes of" << _item->_file << "listed with" << _item->_size;
        discardTemporaryFile();
        done(SyncFileItem::NormalError, tr("The file could not be downloaded completely."));
        return;
    }
    // A new ETag says the file changed after it was listed, so no listing
    // vouches for the body: cut short, it can even have the listed size. It is
    // kept, but under the listed ETag: the next run sees the server's version
    // differ and fetches it again.
    if (!sameVersion && !listedEtag.isEmpty()) {
        qCInfo(lcPropagateDownload) << _item->_file << "changed on the server since it was listed; its" << tmpSize
                                    << "bytes are checked again by the next run";
        // The item carries this value on into the journal; storing the new ETag would make the
        // next run take an unchecked body for up to date.
        _item->_etag = listedEtag;
    }

    // The server marks the file as a conflict copy and names what it was derived from. The details
    // are only collected here, before validation starts.
    if (reply->rawHeader("FH-Conflict") == "1") {
        _conflictRecord._path = _item->_file.toUtf8();
        _conflictRecord._basePath = reply->rawHeader("FH-ConflictInitialBasePath");
        _conflictRecord._baseFileId = reply->rawHeader("FH-ConflictBaseFileId");
        _conflictRecord._baseEtag = reply->rawHeader("FH-ConflictBaseEtag");
        const QByteArray baseMtime = reply->rawHeader("FH-ConflictBaseMtime");
        // A missing header leaves the record's default instead of turning into time 0.
        if (!baseMtime.isEmpty())
            _conflictRecord._baseModtime = baseMtime.toLongLong();
    }

    validateTransmissionChecksum(transmissionChecksumHeader(*reply), tmpSize);
}

// Compares the body with the checksum from the answer, using the hashes made during the transfer
// if they cover the whole file. Either way the result arrives through the validator's two signals.
void PropagateDownloadFile::validateTransmissionChecksum(const QByteArray &checksumHeader, qint64 fileSize)
{
    auto *validator = new ValidateChecksumHeader(this);
    connect(validator, &ValidateChecksumHeader::validated, this, &PropagateDownloadFile::transmissionChecksumValidated);
    connect(validator, &ValidateChecksumHeader::validationFailed, this, &PropagateDownloadFile::slotChecksumFail);
    // Hashed while written only if every byte of the file went through the hash.
    if (!_bodyChecksums || _bodyChecksums->size() != fileSize) {
        // A resumed or only partly hashed file ends up here; its stream is dropped, and the
        // validator reads the file from disk.
        delete _bodyChecksums.data();
        validator->start(_tmpFile.fileName(), checksumHeader);
        return;
    }
    // Connected before finish() is called, so the result is not missed however soon it comes.
    connect(_bodyChecksums.data(), &ChecksumStream::done, this, [this, validator, checksumHeader](const QMap<QByteArray, QByteArray> &checksums) {
        // Stored because the stream may also hold the preferred content checksum, which would
        // otherwise have to be computed from the file again.
        _bodyChecksumValues = checksums;
        // Brought to one spelling, since the header may write the type differently from the map's
        // keys. A type that was not computed falls back to hashing the file.
        const QByteArray type = canonicalChecksumType(parseChecksumHeaderType(checksumHeader));
        if (checksums.contains(type))
            validator->validateComputed(checksumHeader, type, checksums.value(type));
        else
            validator->start(_tmpFile.fileName(), checksumHeader);
    });
    _bodyChecksums->finish();
}

} // namespace FHC
