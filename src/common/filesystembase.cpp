#include "common/filesystembase.h"

#include "common/asserts.h"

#include <QCoreApplication>
#include <QFile>
#include <QFileInfo>
#include <QDir>

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

namespace FHC {

Q_LOGGING_CATEGORY(lcFileSystemCategory, "tidewell.sync.filesystem", QtInfoMsg)

const QLoggingCategory &lcFileSystem()
{
    return lcFileSystemCategory();
}

namespace FileSystem {

namespace {

    constexpr QFileDevice::Permissions allWritePermissions =
        QFileDevice::WriteOwner | QFileDevice::WriteUser | QFileDevice::WriteGroup | QFileDevice::WriteOther;

    // The file-creation mask as the kernel reports it. Setting the mask to 0 and
    // back to read it would let files created by other threads in that moment
    // come out world-writable, so it is only ever read.
    mode_t readUmask()
    {
        QFile status(QStringLiteral("/proc/self/status"));
        if (status.open(QIODevice::ReadOnly | QIODevice::Text)) {
            const QList<QByteArray> lines = status.readAll().split('\n');
            for (const QByteArray &line : lines) {
                if (!line.startsWith("Umask:"))
                    continue;
                bool ok = false;
                const uint mask = line.mid(6).trimmed().toUInt(&ok, 8);
                if (ok)
                    return static_cast<mode_t>(mask);
            }
        }
        // Assume the common mask: it grants the owner alone write access.
        qCWarning(lcFileSystem) << "Could not read the file-creation mask, assuming 022";
        return 022;
    }

    QFileDevice::Permissions defaultWritePermissions()
    {
        static const QFileDevice::Permissions permissions = [] {
            const mode_t mask = readUmask();
            QFileDevice::Permissions result = QFileDevice::WriteUser;
            if (!(mask & S_IWGRP))
                result |= QFileDevice::WriteGroup;
            if (!(mask & S_IWOTH))
                result |= QFileDevice::WriteOther;
            return result;
        }();
        return permissions;
    }

    QString systemErrorText(int error)
    {
        return QString::fromUtf8(std::strerror(error));
    }

} // namespace

bool rename(const QString &originFileName, const QString &destinationFileName, QString *errorString)
{
    QFile orig(originFileName);
    const bool success = orig.rename(destinationFileName);
    if (!success) {
        const QString error = orig.errorString();
        qCWarning(lcFileSystem) << "Error renaming file" << originFileName << "to" << destinationFileName
                                << "failed: " << error;
        if (errorString)
            *errorString = error;
    }
    return success;
}

bool uncheckedRenameReplace(const QString &originFileName, const QString &destinationFileName, QString *errorString)
{
    FHC_ASSERT(errorString);

    // One rename(2): the destination is replaced atomically, so it never
    // disappears, and a failure leaves both files as they were.
    const QByteArray origin = originFileName.toUtf8();
    const QByteArray destination = destinationFileName.toUtf8();
    if (::rename(origin.constData(), destination.constData()) == 0)
        return true;

    const int error = errno;
    const QString text = QCoreApplication::translate("FileSystem", "Could not rename \"%1\" to \"%2\": %3")
                             .arg(originFileName, destinationFileName, systemErrorText(error));
    qCWarning(lcFileSystem) << "Renaming temp file to final failed: " << text;
    if (errorString)
        *errorString = text;
    return false;
}

bool remove(const QString &fileName, QString *errorString)
{
    QFile f(fileName);
    if (!f.remove()) {
        if (errorString)
            *errorString = f.errorString();
        return false;
    }
    return true;
}

namespace {

    /**
     * Whether `pathInTrash` lies in the "files" folder of a freedesktop trash:
     * the home trash ".../Trash", or a volume's ".Trash/<uid>" or ".Trash-<uid>".
     */
    bool isInTrashFolder(const QString &pathInTrash)
    {
        const QFileInfo info(pathInTrash);
        const QDir filesDir = info.dir();
        if (filesDir.dirName() != QLatin1String("files"))
            return false;
        QDir trashDir = filesDir;
        if (!trashDir.cdUp())
            return false;
        const QString uid = QString::number(::getuid());
        if (trashDir.dirName() == QLatin1String("Trash") || trashDir.dirName() == QStringLiteral(".Trash-") + uid)
            return true;
        return trashDir.dirName() == uid && QFileInfo(trashDir.absolutePath()).dir().dirName() == QLatin1String(".Trash");
    }

    /// Undoes a move that landed outside any trash, with its info file.
    void undoMisplacedTrashMove(const QString &fileName, const QString &pathInTrash)
    {
        const QFileInfo moved(pathInTrash);
        QDir infoDir = moved.dir();
        infoDir.cdUp();
        QFile::remove(infoDir.filePath(QStringLiteral("info/") + moved.fileName() + QStringLiteral(".trashinfo")));
        if (::rename(QFile::encodeName(pathInTrash).constData(), QFile::encodeName(fileName).constData()) != 0)
            qCCritical(lcFileSystem) << "Could not bring back" << fileName << "from" << pathInTrash;
    }

} // namespace

bool moveToTrash(const QString &fileName, QString *errorString)
{
    FHC_ASSERT(errorString);
    QFile f(fileName);
    QString reason;
    if (f.moveToTrash()) {
        // Without a usable trash Qt falls back to a "files" folder in the
        // working directory and still reports success.
        if (isInTrashFolder(f.fileName()))
            return true;
        undoMisplacedTrashMove(fileName, f.fileName());
        reason = QCoreApplication::translate("FileSystem", "no trash folder is available");
    } else {
        reason = f.errorString();
    }

    const QString text = QCoreApplication::translate("FileSystem", "Could not move \"%1\" to the trash: %2").arg(fileName, reason);
    qCWarning(lcFileSystem) << text;
    if (errorString)
        *errorString = text;
    return false;
}

bool fileExists(const QString &filename, const QFileInfo &fileInfo)
{
    if (fileInfo.filePath() == filename)
        return fileInfo.exists();
    return QFileInfo::exists(filename);
}

bool openAndSeekFileSharedRead(QFile *file, QString *error, qint64 seek)
{
    if (error)
        *error = QString();
    if (!file->open(QFile::ReadOnly)) {
        if (error)
            *error = file->errorString();
        return false;
    }
    if (!file->seek(seek)) {
        if (error)
            *error = file->errorString();
        return false;
    }
    return true;
}

bool setFileReadOnly(const QString &filename, bool readonly)
{
    QFile file(filename);
    // Read the mask before touching anything, so it is known from the first call on.
    const QFileDevice::Permissions writable = defaultWritePermissions();
    QFileDevice::Permissions permissions = file.permissions();
    permissions &= ~allWritePermissions;
    if (!readonly)
        permissions |= writable;
    if (!file.setPermissions(permissions)) {
        qCWarning(lcFileSystem) << "Could not change the permissions of" << filename << ":" << file.errorString();
        return false;
    }
    return true;
}

bool setFileReadOnlyWeak(const QString &filename, bool readonly)
{
    if (readonly)
        return setFileReadOnly(filename, true);

    // Keep group and other write bits the user removed on purpose. Asking for
    // the owner's bit alone reads the status once, without access() checks.
    if (QFileInfo(filename).permission(QFileDevice::WriteOwner))
        return true;
    return setFileReadOnly(filename, false);
}

bool setFolderMinimumPermissions(const QString &filename)
{
    QFile file(filename);
    if (!file.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner)) {
        qCWarning(lcFileSystem) << "Could not change the permissions of" << filename << ":" << file.errorString();
        return false;
    }
    return true;
}

void setFileHidden(const QString &filename, bool hidden)
{
    // Hidden files are dot-files here; there is no hidden attribute to set.
    Q_UNUSED(filename)
    Q_UNUSED(hidden)
}

bool isFileLocked(const QString &fileName)
{
    // Nothing here blocks other processes from opening a file.
    Q_UNUSED(fileName)
    return false;
}

bool isJunction(const QString &filename)
{
    Q_UNUSED(filename)
    return false;
}

bool isLnkFile(const QString &filename)
{
    return filename.endsWith(QLatin1String(".lnk"));
}

bool isExcludeFile(const QString &filePath)
{
    return filePath.compare(QLatin1String(".sync-exclude.lst"), Qt::CaseInsensitive) == 0
        || filePath.compare(QLatin1String("exclude.lst"), Qt::CaseInsensitive) == 0
        || filePath.endsWith(QLatin1String("/.sync-exclude.lst"), Qt::CaseInsensitive)
        || filePath.endsWith(QLatin1String("/exclude.lst"), Qt::CaseInsensitive);
}

QString longWinPath(const QString &inpath)
{
    return inpath;
}

} // namespace FileSystem

} // namespace FHC
