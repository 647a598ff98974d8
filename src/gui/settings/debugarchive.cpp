/*
 * Collects the configuration, logs, journals and generated texts for a problem report and packs
 * them into one zip. The entry lists only name what to pack; files are read when the archive is
 * written. libzip takes pointers to the contents and reads them on closing, so the buffers have to
 * live until then. The zip grows under a temporary name beside the target, and the rename is the
 * last step, so each earlier error return leaves the target path untouched.
 */
#include "settings/debugarchive.h"

#include "common/filesystembase.h"
#include "config/configfile.h"
#include "config/logger.h"
#include "config/theme.h"
#include "folders/folder.h"
#include "folders/folderman.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryFile>

#include <zip.h>

namespace FHC {

namespace {
    QString tr(const char *text)
    {
        return QCoreApplication::translate("FHC::GeneralSettings", text);
    }

    /// Adds `data` (kept alive by the caller until the archive is closed).
    bool addFile(zip_t *archive, const QString &name, const QByteArray &data)
    {
        // The final 0 tells libzip not to free the buffer, which belongs to the caller's
        // QByteArray.
        zip_source_t *source = zip_source_buffer(archive, data.constData(), static_cast<zip_uint64_t>(data.size()), 0);
        if (!source)
            return false;
        // On success the archive owns the source; on failure it is still ours and has to be freed.
        // With the overwrite flag, a second entry of the same name replaces the first.
        if (zip_file_add(archive, name.toUtf8().constData(), source, ZIP_FL_ENC_UTF_8 | ZIP_FL_OVERWRITE) < 0) {
            zip_source_free(source);
            return false;
        }
        return true;
    }

    QString archiveError(zip_t *archive)
    {
        return QString::fromUtf8(zip_strerror(archive));
    }
}

QList<DebugArchive::Entry> DebugArchive::programEntries()
{
    QList<Entry> entries;
    const QFileInfo config(ConfigFile().configFile());
    entries.append({ config.absoluteFilePath(), config.fileName() });

    Logger *logger = Logger::instance();
    // Waited for before the directory is listed, so that the list is not taken while a log is
    // still being compressed.
    logger->waitForCompression();
    // A log directory takes precedence; the single log file is used only when no directory is set.
    // With neither, the archive has no logs.
    if (!logger->logDir().isEmpty()) {
        entries.append({ QString(), QStringLiteral("logs") });
        const QDir dir(logger->logDir());
        for (const QString &name : dir.entryList(QDir::Files, QDir::Unsorted))
            entries.append({ dir.absoluteFilePath(name), QStringLiteral("logs/") + name });
    } else if (!logger->logFile().isEmpty()) {
        const QFileInfo file(logger->logFile());
        entries.append({ file.absoluteFilePath(), file.fileName() });
    }

    // Without a folder manager the journals are left out, and the rest is still collected.
    if (FolderMan *folderMan = FolderMan::instance()) {
        for (Folder *folder : folderMan->map()) {
            const QString journal = folder->journal()->databaseFilePath();
            entries.append({ journal, QFileInfo(journal).fileName() });
        }
    }
    return entries;
}

QList<DebugArchive::Generated> DebugArchive::programTexts()
{
    const Theme *theme = Theme::instance();
    return {
        { QStringLiteral("__tidewell_client_parameters.txt"), QCoreApplication::arguments().join(QLatin1Char(' ')).toUtf8() },
        { QStringLiteral("__tidewell_client_buildinfo.txt"), (theme->about() + QStringLiteral("\n\n") + theme->aboutDetails()).toUtf8() },
    };
}

Result<QStringList, QString> DebugArchive::write(const QString &target, const QList<Entry> &entries, const QList<Generated> &texts)
{
    const QFileInfo targetInfo(target);
    // Owner-only from the start; renamed over the target only when complete.
    QTemporaryFile temporary(targetInfo.absolutePath() + QLatin1Char('/') + targetInfo.fileName() + QStringLiteral(".XXXXXX"));
    if (!temporary.open())
        return tr("Could not write \"%1\": %2").arg(target, temporary.errorString());
    // The name is kept for libzip, which opens the file by path. Closing does not delete it: until
    // auto-removal is switched off below, the destructor does that on each early return.
    const QString temporaryPath = temporary.fileName();
    temporary.close();

    int zipError = 0;
    // The empty file already exists under this name; truncating makes libzip start a new archive
    // instead of reading it as one.
    zip_t *archive = zip_open(QFile::encodeName(temporaryPath).constData(), ZIP_CREATE | ZIP_TRUNCATE, &zipError);
    if (!archive) {
        // No archive exists to ask for the message, so it is built from the bare error code.
        zip_error_t error;
        zip_error_init_with_code(&error, zipError);
        const QString message = QString::fromUtf8(zip_error_strerror(&error));
        zip_error_fini(&error);
        return tr("Could not write \"%1\": %2").arg(target, message);
    }

    QList<QByteArray> contents; // libzip reads them when the archive is closed
    QStringList leftOut;
    auto fail = [&](const QString &message) -> Result<QStringList, QString> {
        // Drops the archive without writing it. The message argument was built before this call,
        // while the archive could still be asked for its error.
        zip_discard(archive);
        return message;
    };

    for (const Entry &entry : entries) {
        if (entry.localPath.isEmpty()) {
            if (zip_dir_add(archive, entry.zipName.toUtf8().constData(), ZIP_FL_ENC_UTF_8) < 0)
                return fail(tr("Could not add \"%1\": %2").arg(entry.zipName, archiveError(archive)));
            continue;
        }
        // One unreadable log or journal must not cost the user the rest.
        QFile file(entry.localPath);
        QByteArray content;
        if (file.open(QIODevice::ReadOnly))
            content = file.readAll();
        // Also catches an error in the middle of reading, so a file cut short is reported as left
        // out instead of being packed as if whole.
        if (!file.isOpen() || file.error() != QFileDevice::NoError) {
            leftOut.append(tr("%1: %2").arg(entry.localPath, file.errorString()));
            continue;
        }
        // Growing the list does not move the bytes libzip points to: they lie in each QByteArray's
        // own heap block.
        contents.append(content);
        if (!addFile(archive, entry.zipName, contents.last()))
            return fail(tr("Could not add \"%1\": %2").arg(entry.localPath, archiveError(archive)));
    }
    for (const Generated &text : texts) {
        contents.append(text.content);
        if (!addFile(archive, text.zipName, contents.last()))
            return fail(tr("Could not add \"%1\": %2").arg(text.zipName, archiveError(archive)));
    }

    // The archive is written here, so a full disk shows up at this point. A failed close leaves
    // the archive open, hence the message is read first and the archive discarded after.
    if (zip_close(archive) != 0) {
        const QString message = archiveError(archive);
        zip_discard(archive);
        return tr("Could not write \"%1\": %2").arg(target, message);
    }
    // The temporary file keeps its name until renamed: it must not be removed behind libzip's back.
    temporary.setAutoRemove(false);
    // Closing may have put a new file under this name, so the owner-only permissions are set again
    // before it becomes the target.
    QFile::setPermissions(temporaryPath, QFile::ReadOwner | QFile::WriteOwner);
    QString renameError;
    if (!FileSystem::uncheckedRenameReplace(temporaryPath, target, &renameError)) {
        // Auto-removal is off by now, so a failed rename has to clean up itself.
        QFile::remove(temporaryPath);
        return tr("Could not write \"%1\": %2").arg(target, renameError);
    }
    return leftOut;
}

} // namespace FHC
