#include "engine/discoverysinglelocaldirectoryjob.h"

#include "common/vfs/vfs.h"
#include "treelay/vio/treelay_file_stat.h"
#include "treelay/vio/treelay_vio_local.h"

#include <QLoggingCategory>
#include <QThread>

#include <cerrno>

namespace FHC {

// The remote listing's category, defined in its file: both listings log to it.
Q_DECLARE_LOGGING_CATEGORY(lcDiscovery)

namespace {

    // Length of the UTF-8 sequence a lead byte announces; 0 when it cannot lead one.
    int sequenceLength(uchar lead)
    {
        if (lead < 0x80)
            return 1;
        if (lead >= 0xC2 && lead <= 0xDF)
            return 2;
        if (lead >= 0xE0 && lead <= 0xEF)
            return 3;
        if (lead >= 0xF0 && lead <= 0xF4)
            return 4;
        return 0;
    }

    /**
     * The name with its valid UTF-8 sequences as text and every other byte as
     * %XX, so that a name Qt cannot hold still shows which entry it is.
     * Validity is Qt's own: what survives a round trip through QString.
     */
    QString nameWithEscapedBytes(const QByteArray &name)
    {
        QString result;
        int pos = 0;
        while (pos < name.size()) {
            const int length = sequenceLength(uchar(name.at(pos)));
            if (length > 0 && pos + length <= name.size()) {
                const QByteArray sequence = name.mid(pos, length);
                const QString decoded = QString::fromUtf8(sequence);
                if (decoded.toUtf8() == sequence) {
                    result += decoded;
                    pos += length;
                    continue;
                }
            }
            result += QStringLiteral("%%1").arg(uchar(name.at(pos)), 2, 16, QLatin1Char('0')).toUpper();
            ++pos;
        }
        return result;
    }

    LocalInfo localInfo(const treelay_file_stat_t &entry)
    {
        LocalInfo info;
        info.name = QString::fromUtf8(entry.path);
        info.modtime = entry.modtime;
        info.size = entry.size;
        info.inode = entry.inode;
        info.type = entry.type;
        info.isDirectory = entry.type == ItemTypeDirectory;
        info.isHidden = entry.is_hidden;
        info.isVirtualFile = entry.type == ItemTypeVirtualFile || entry.type == ItemTypeVirtualFileDownload;
        info.isSymLink = entry.type == ItemTypeSoftLink;
        return info;
    }

    // Only the name is known; the type stays ItemTypeSkip.
    LocalInfo unreadableInfo(const treelay_file_stat_t &entry)
    {
        LocalInfo info;
        info.name = QString::fromUtf8(entry.path);
        info.statErrno = entry.stat_errno;
        return info;
    }

} // namespace

DiscoverySingleLocalDirectoryJob::DiscoverySingleLocalDirectoryJob(const AccountPtr &account, const QString &localPath,
    const QString &relativePath, const QSharedPointer<Vfs> &vfs, QObject *parent)
    : QObject(parent)
    , _localPath(localPath)
    , _relativePath(relativePath)
    , _account(account)
    , _vfs(vfs)
{
    qRegisterMetaType<QVector<LocalInfo>>("QVector<LocalInfo>");
    qRegisterMetaType<SyncFileItemPtr>();
}

DiscoverySingleLocalDirectoryJob::~DiscoverySingleLocalDirectoryJob()
{
    // The pool deletes the job on its own thread; a last reference to the Vfs
    // is handed back, so that the Vfs is destroyed in the thread it lives in.
    if (_vfs && _vfs->thread() != QThread::currentThread()) {
        Vfs *home = _vfs.data();
        QMetaObject::invokeMethod(home, [vfs = std::move(_vfs)] {}, Qt::QueuedConnection);
    }
}

SyncFileItemPtr DiscoverySingleLocalDirectoryJob::invalidNameItem(const QByteArray &name) const
{
    const QString escapedName = nameWithEscapedBytes(name);
    auto item = SyncFileItemPtr::create();
    item->_file = _relativePath.isEmpty() ? escapedName : _relativePath + QLatin1Char('/') + escapedName;
    item->_originalFile = item->_file;
    item->_instruction = TREELAY_INSTRUCTION_IGNORE;
    item->_status = SyncFileItem::NormalError;
    item->_errorString = tr("Filename encoding is not valid");
    return item;
}

void DiscoverySingleLocalDirectoryJob::reportOpenFailure(const QString &localPath, int error)
{
    qCInfo(lcDiscovery) << "Error while opening directory" << localPath << error;
    switch (error) {
    case EACCES:
        emit finishedNonFatalError(tr("Directory not accessible on client, permission denied"));
        break;
    case ENOENT:
        emit finishedFatalError(tr("Directory not found: %1").arg(localPath));
        break;
    case ENOTDIR:
        // Replaced by a file since its parent was listed: leave it for the next run.
        emit finishedNonFatalError(tr("Not a directory: %1").arg(localPath));
        break;
    default:
        emit finishedFatalError(tr("Error while opening directory %1").arg(localPath));
        break;
    }
}

void DiscoverySingleLocalDirectoryJob::readJournalRows(const std::shared_ptr<JournalReadAhead> &readAhead, const QByteArray &directory)
{
    _journalReadAhead = readAhead;
    _journalDirectory = directory;
}

void DiscoverySingleLocalDirectoryJob::run()
{
    QString localPath = _localPath;
    if (localPath.size() > 1 && localPath.endsWith(QLatin1Char('/')))
        localPath.chop(1);

    treelay_vio_handle_t *dh = treelay_vio_local_opendir(localPath);
    if (!dh) {
        reportOpenFailure(localPath, errno);
        return;
    }

    QVector<LocalInfo> results;
    while (true) {
        errno = 0;
        const auto dirent = treelay_vio_local_readdir(dh, _vfs.data());
        if (!dirent)
            break;

        // Reported whatever its type: the user has to rename it to have it synced.
        if (dirent->path.isNull()) {
            emit childIgnored(true);
            const QByteArray &rawPath = dirent->raw_path;
            emit itemDiscovered(invalidNameItem(rawPath.mid(rawPath.lastIndexOf('/') + 1)));
            continue;
        }

        if (dirent->stat_errno == ENOENT)
            continue; // vanished since the directory was read
        if (dirent->stat_errno != 0) {
            // Still there, only unreadable: dropping it would look like a deletion.
            qCWarning(lcDiscovery) << "Could not read the status of" << dirent->path << "in" << localPath
                                   << "- errno:" << dirent->stat_errno;
            results.push_back(unreadableInfo(*dirent));
            continue;
        }
        if (dirent->type == ItemTypeSkip)
            continue;
        results.push_back(localInfo(*dirent));
    }

    if (errno != 0) {
        const int readErrno = errno;
        treelay_vio_local_closedir(dh);
        qCWarning(lcDiscovery) << "readdir failed for file in " << localPath << " - errno: " << readErrno;
        emit finishedFatalError(tr("Error while reading directory %1").arg(localPath));
        return;
    }

    // A failed close loses nothing that was read.
    errno = 0;
    treelay_vio_local_closedir(dh);
    if (errno != 0) {
        const int closeErrno = errno;
        qCWarning(lcDiscovery) << "closedir failed for file in " << localPath << " - errno: " << closeErrno;
    }
    if (_journalReadAhead)
        emit journalRowsRead(_journalReadAhead->read(_journalDirectory));
    emit finished(results);
}

} // namespace FHC
