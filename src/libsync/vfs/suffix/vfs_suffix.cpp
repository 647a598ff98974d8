/*
 * Represents a file that is not held locally by a one-byte regular file and keeps pin states in
 * the journal. Item paths pass through localPathInFolder before createPlaceholder or
 * dehydratePlaceholder act on them. Dehydration writes the placeholder first, then removes the
 * real file, then hands over the pin state. The methods share _setupParams, whose folder path must
 * end in "/" because item paths are appended to it directly.
 */
#include "vfs/suffix/vfs_suffix.h"

#include "common/journal/syncjournaldb.h"
#include "config/filesystem.h"
#include "engine/syncfileitem.h"
#include "treelay/vio/treelay_file_stat.h"

#include <QFileInfo>
#include <QLoggingCategory>
#include <QVector>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

Q_LOGGING_CATEGORY(lcVfsSuffix, "tidewell.sync.vfs.suffix", QtInfoMsg)

namespace FHC {

namespace {

    const char placeholderSuffix[] = ".quaystone";

    QString errnoText(int error) { return QString::fromLocal8Bit(std::strerror(error)); }

    // File names are UTF-8 whatever the locale says.
    QByteArray encoded(const QString &path) { return path.toUtf8(); }

    // The status of the name itself, never of what a symlink points to.
    bool lstatPath(const QString &path, struct stat *sb) { return ::lstat(encoded(path).constData(), sb) == 0; }

    // Looks at the text alone and leaves symlinks to localPathInFolder. "docs/a.txt" and
    // "docs/..b" pass; "/a", "a//b", "docs/" and "docs/../a" do not. A zero character is refused
    // because system calls would take the path as ending there.
    bool isPlainRelativePath(const QString &path)
    {
        if (path.isEmpty() || path.startsWith(QLatin1Char('/')) || path.contains(QChar(0)))
            return false;
        const auto components = path.split(QLatin1Char('/'));
        for (const QString &component : components) {
            if (component.isEmpty() || component == QLatin1String(".") || component == QLatin1String(".."))
                return false;
        }
        return true;
    }

    bool isInsideOrSame(const QString &path, const QString &root)
    {
        // The added slash keeps "/data/sync2" from counting as inside "/data/sync"; a root of "/"
        // already has it.
        return path == root || path.startsWith(root.endsWith(QLatin1Char('/')) ? root : root + QLatin1Char('/'));
    }

    QString invalidModtimeText() { return VfsSuffix::tr("Error updating metadata due to invalid modified time"); }

} // namespace

VfsSuffix::VfsSuffix(QObject *parent)
    : Vfs(parent)
{
}

VfsSuffix::~VfsSuffix() = default;

Vfs::Mode VfsSuffix::mode() const
{
    return WithSuffix;
}

QString VfsSuffix::fileSuffix() const
{
    return QString::fromLatin1(placeholderSuffix);
}

void VfsSuffix::stop()
{
}

void VfsSuffix::unregisterFolder()
{
}

bool VfsSuffix::socketApiPinStateActionsShown() const
{
    return true;
}

bool VfsSuffix::isHydrating() const
{
    return false;
}

Result<void, QString> VfsSuffix::updateMetadata(const QString &filePath, qint64 modtime, qint64 size, const QByteArray &fileId)
{
    Q_UNUSED(size)
    Q_UNUSED(fileId)
    if (modtime <= 0)
        return invalidModtimeText();
    // Never through a symlink put in the placeholder's place; and a
    // placeholder that vanished meanwhile must not be recorded as up to date.
    struct timespec times[2];
    // Index 0 is the access time and index 1 the modification time; both get the whole second
    // without a fraction.
    times[0].tv_sec = times[1].tv_sec = modtime;
    times[0].tv_nsec = times[1].tv_nsec = 0;
    if (::utimensat(AT_FDCWD, encoded(filePath).constData(), times, AT_SYMLINK_NOFOLLOW) != 0) {
        // Copied at once, because the logging below may overwrite errno.
        const int savedErrno = errno;
        qCWarning(lcVfsSuffix) << "Error setting mtime for" << filePath << ", errno:" << savedErrno;
        return tr("Could not set the modification time of %1").arg(filePath);
    }
    return {};
}

// Checks the text of the path first, then the real location of its parent directory. If "docs" is
// a symlink to "/other", "docs/a.txt" passes the first check and fails the second. The returned
// path is the unresolved one, so callers still have to examine the last component themselves.
Result<QString, QString> VfsSuffix::localPathInFolder(const QString &relativePath) const
{
    using PathResult = Result<QString, QString>;
    const QString root = _setupParams.localFolderPath;
    const QString outside = tr("The path %1 is not inside the sync folder").arg(relativePath);
    if (root.isEmpty() || !isPlainRelativePath(relativePath))
        return PathResult::fromError(outside);

    const QString fullPath = root + relativePath;
    // A symlinked directory on the way could lead anywhere: the directory that
    // holds the name must resolve into the folder itself.
    const QString canonicalRoot = QFileInfo(root).canonicalFilePath();
    const QString canonicalParent = QFileInfo(QFileInfo(fullPath).path()).canonicalFilePath();
    // canonicalFilePath() is empty for a directory that does not exist; that case gets the
    // system's own error text instead of a claim that the path lies outside.
    if (canonicalParent.isEmpty())
        return PathResult::fromError(errnoText(ENOENT));
    if (canonicalRoot.isEmpty() || !isInsideOrSame(canonicalParent, canonicalRoot))
        return PathResult::fromError(outside);
    return fullPath;
}

Result<void, QString> VfsSuffix::createPlaceholder(const SyncFileItem &item)
{
    if (item._modtime <= 0)
        return invalidModtimeText();

    const QString path = _setupParams.localFolderPath + item._file;
    if (!path.endsWith(fileSuffix())) {
        qCCritical(lcVfsSuffix, "ASSERT: \"%s\"", "vfs file isn't ending with suffix");
        return QStringLiteral("vfs file isn't ending with suffix");
    }
    const auto fullPath = localPathInFolder(item._file);
    if (!fullPath)
        return fullPath.error();

    struct stat sb;
    if (lstatPath(*fullPath, &sb)) {
        if (!S_ISREG(sb.st_mode))
            return tr("Cannot create a placeholder because a directory or link with the placeholder name already exists");
        // Files of 0 or 1 byte are overwritten without a further look, 1 byte being the size of a
        // placeholder. From 2 bytes on there may be content to lose, so the file must still match
        // the item's size and modification time.
        if (sb.st_size >= 2 && !FileSystem::verifyFileUnchanged(*fullPath, item._size, item._modtime))
            return tr("Cannot create a placeholder because a file with the placeholder name already exist");
    }

    // O_NOFOLLOW: a symlink put there since the check is not written through.
    const int fd = ::open(encoded(*fullPath).constData(), O_RDWR | O_CREAT | O_TRUNC | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0666);
    if (fd < 0)
        return errnoText(errno);

    // From here on an error is collected instead of returned, so that the descriptor is closed on
    // every path.
    QString error;
    // Asks the descriptor, since the name may have come to stand for something else after
    // lstatPath.
    struct stat opened;
    if (::fstat(fd, &opened) != 0) {
        error = errnoText(errno);
    } else if (!S_ISREG(opened.st_mode)) {
        error = tr("Cannot create a placeholder because a directory or link with the placeholder name already exists");
    } else if (::write(fd, " ", 1) != 1) {
        error = errnoText(errno);
    } else {
        // On the open file: the time lands on the placeholder just written.
        struct timespec times[2];
        // Set after the write, which would itself move the modification time to the present.
        times[0].tv_sec = times[1].tv_sec = item._modtime;
        times[0].tv_nsec = times[1].tv_nsec = 0;
        if (::futimens(fd, times) != 0) {
            const int savedErrno = errno;
            qCWarning(lcVfsSuffix) << "Error setting mtime for" << *fullPath << ", errno:" << savedErrno;
            error = tr("Could not set the modification time of %1").arg(*fullPath);
        }
    }
    // close can report a write error that surfaced late; an earlier error is kept as the cause.
    if (::close(fd) != 0 && error.isEmpty())
        error = errnoText(errno);
    if (!error.isEmpty())
        return error;
    return {};
}

Result<void, QString> VfsSuffix::removeRealFile(const QString &fullPath) const
{
    // A file that is already gone counts as removed, since that is the state the caller wants.
    if (::unlink(encoded(fullPath).constData()) != 0 && errno != ENOENT)
        return errnoText(errno);
    return {};
}

// item._file is the present name, item._renameTarget the placeholder's. If they are equal, the
// placeholder is written and nothing is removed. Otherwise, say for "a.txt" and "a.txt.quaystone",
// the second is written before the first is deleted, so a failure in between does not lose both.
Result<void, QString> VfsSuffix::dehydratePlaceholder(const SyncFileItem &item)
{
    const bool replacesFile = item._file != item._renameTarget;
    QString realFile;
    if (replacesFile) {
        // Checked before anything is written: the file to replace must be a
        // regular file inside the folder.
        const auto fullPath = localPathInFolder(item._file);
        if (!fullPath)
            return fullPath.error();
        struct stat sb;
        // A missing file passes here, and removeRealFile accepts it too; a directory or symlink
        // ends the work before anything has changed.
        if (lstatPath(*fullPath, &sb) && !S_ISREG(sb.st_mode))
            return tr("Cannot replace %1 by a placeholder: it is not a file").arg(item._file);
        realFile = *fullPath;
    }

    SyncFileItem placeholderItem(item);
    placeholderItem._file = item._renameTarget;
    const auto created = createPlaceholder(placeholderItem);
    if (!created)
        return created.error();

    if (replacesFile) {
        const auto removed = removeRealFile(realFile);
        if (!removed) {
            // Never both files: the real one stays, so the placeholder goes.
            qCWarning(lcVfsSuffix) << "Could not remove" << realFile << "after writing its placeholder:" << removed.error();
            // createPlaceholder has already accepted this path, so it is put together without a
            // second check.
            const QString placeholder = _setupParams.localFolderPath + item._renameTarget;
            if (::unlink(encoded(placeholder).constData()) != 0)
                qCWarning(lcVfsSuffix) << "Could not remove the placeholder" << placeholder << "again:" << errnoText(errno);
            return removed.error();
        }
    }

    // Reached only when the files are in their final state; a dehydration that failed earlier
    // leaves the pins as they were.
    movePinStateToPlaceholder(item._file, item._renameTarget);
    return {};
}

void VfsSuffix::movePinStateToPlaceholder(const QString &file, const QString &placeholder)
{
    if (!_setupParams.journal)
        return;
    const auto pin = _setupParams.journal->internalPinStates().rawForPath(file.toUtf8());
    if (pin && *pin != PinState::Inherited) {
        setPinState(placeholder, *pin);
        setPinState(file, PinState::Inherited);
    }
    // A placeholder that is wanted locally would be hydrated again at once.
    const auto effective = pinState(placeholder);
    if (effective && *effective == PinState::AlwaysLocal)
        setPinState(placeholder, PinState::Unspecified);
}

bool VfsSuffix::needsMetadataUpdate(const SyncFileItem &item)
{
    Q_UNUSED(item)
    return false;
}

Result<Vfs::ConvertToPlaceholderResult, QString> VfsSuffix::convertToPlaceholder(
    const QString &filename, const SyncFileItem &item, const QString &replacesFile)
{
    Q_UNUSED(filename)
    Q_UNUSED(item)
    Q_UNUSED(replacesFile)
    return ConvertToPlaceholderResult::Ok;
}

// Among names with the suffix, a regular file of 1 byte qualifies; an empty one, one of 2 bytes or
// a symlink does not.
bool VfsSuffix::isDehydratedPlaceholder(const QString &filePath)
{
    if (!filePath.endsWith(fileSuffix()))
        return false;
    struct stat sb;
    return lstatPath(filePath, &sb) && S_ISREG(sb.st_mode) && sb.st_size == 1;
}

// Goes by type and name without the size, unlike isDehydratedPlaceholder: a suffixed regular file
// of 3000 bytes is reported as virtual too. True means that stat->type was changed.
bool VfsSuffix::statTypeVirtualFile(treelay_file_stat_t *stat, void *statData)
{
    Q_UNUSED(statData)
    // Only a regular file can be a placeholder: a directory or symlink that
    // happens to carry the suffix keeps its type.
    if (stat->type == ItemTypeFile && stat->path.endsWith(placeholderSuffix)) {
        stat->type = ItemTypeVirtualFile;
        return true;
    }
    return false;
}

bool VfsSuffix::setPinState(const QString &relativePath, PinState state)
{
    return setPinStateInDb(relativePath, state);
}

Optional<PinState> VfsSuffix::pinState(const QString &relativePath)
{
    return pinStateInDb(relativePath);
}

Vfs::AvailabilityResult VfsSuffix::availability(const QString &relativePath)
{
    return availabilityInDb(relativePath);
}

void VfsSuffix::fileStatusChanged(const QString &systemFileName, SyncFileStatus fileStatus)
{
    Q_UNUSED(systemFileName)
    Q_UNUSED(fileStatus)
}

void VfsSuffix::startImpl(const VfsSetupParams &params)
{
    if (!params.journal)
        return;
    // A suffixed row that is not a virtual file stood for a real file whose
    // name merely ends with the suffix; in this mode that name is a placeholder.
    QVector<QByteArray> stale;
    // Paths are collected first and deleted after the query has returned, so rows are not removed
    // while they are being read.
    params.journal->getFilesBelowPath(QByteArray(), [&stale](const SyncJournalFileRecord &record) {
        if (record._type != ItemTypeVirtualFile && record._type != ItemTypeVirtualFileDownload && record._path.endsWith(placeholderSuffix))
            stale.append(record._path);
    });
    for (const QByteArray &path : qAsConst(stale))
        params.journal->deleteFileRecord(QString::fromUtf8(path.constData(), qstrnlen(path.constData(), path.size())));
}

} // namespace FHC
