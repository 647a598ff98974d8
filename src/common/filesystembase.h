#pragma once

#include "common/treelayexport.h"

#include <QFileInfo>
#include <QLoggingCategory>
#include <QString>

class QFile;

namespace FHC {

/// The category all file-system helpers log to.
TREELAY_EXPORT const QLoggingCategory &lcFileSystem();

/**
 * Small file operations that must behave the same everywhere: renaming with
 * and without replacing, removing, existence tests and permission changes.
 */
namespace FileSystem {

    /// Renames or moves; never replaces an existing destination. `errorString` may be null.
    TREELAY_EXPORT bool rename(const QString &originFileName, const QString &destinationFileName,
        QString *errorString = nullptr);

    /// Renames, atomically replacing an existing destination: the destination is
    /// always either the old or the new file.
    TREELAY_EXPORT bool uncheckedRenameReplace(const QString &originFileName, const QString &destinationFileName,
        QString *errorString);

    /// Removes a file. `errorString` may be null.
    TREELAY_EXPORT bool remove(const QString &fileName, QString *errorString = nullptr);

    /// Moves a file or directory to the user's trash.
    TREELAY_EXPORT bool moveToTrash(const QString &fileName, QString *errorString);

    /// Whether the file exists. File information for exactly this path is used
    /// as it is (Qt may answer from its cache); any other is ignored.
    TREELAY_EXPORT bool fileExists(const QString &filename, const QFileInfo &fileInfo = QFileInfo());

    /// Opens the file read-only and positions it at `seek`. `error` may be null.
    TREELAY_EXPORT bool openAndSeekFileSharedRead(QFile *file, QString *error, qint64 seek);

    /// Removes all write permissions, or (readonly false) grants the write
    /// permissions that the process's file-creation mask allows.
    /// Returns false when the permissions could not be read or changed.
    TREELAY_EXPORT bool setFileReadOnly(const QString &filename, bool readonly);

    /// Like setFileReadOnly, but a file its owner can already write is left alone.
    TREELAY_EXPORT bool setFileReadOnlyWeak(const QString &filename, bool readonly);

    /// Sets the permissions to owner read, write and execute only.
    TREELAY_EXPORT bool setFolderMinimumPermissions(const QString &filename);

    TREELAY_EXPORT void setFileHidden(const QString &filename, bool hidden);
    TREELAY_EXPORT bool isFileLocked(const QString &fileName);
    TREELAY_EXPORT bool isJunction(const QString &filename);

    /// Whether the name ends in ".lnk".
    TREELAY_EXPORT bool isLnkFile(const QString &filename);

    /// Whether the path names an exclude-list file (".sync-exclude.lst" or "exclude.lst", any case).
    TREELAY_EXPORT bool isExcludeFile(const QString &filePath);

    TREELAY_EXPORT QString longWinPath(const QString &inpath);

} // namespace FileSystem

} // namespace FHC
