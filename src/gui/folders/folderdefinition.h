#pragma once

#include "common/vfs/vfs.h"
#include "network/account.h"

#include <QSettings>
#include <QString>
#include <QUuid>

namespace FHC {

/**
 * What the configuration file keeps of one sync folder. A plain value; the
 * folder that owns it writes it back whenever it changes.
 */
class FolderDefinition
{
public:
    QString alias;
    QString localPath; // ends with '/' once prepared
    QString journalPath; // relative to localPath, or absolute
    QString targetPath; // begins with '/'; no trailing '/' unless stored with two
    bool paused = false;
    bool ignoreHiddenFiles = false;
    Vfs::Mode virtualFilesMode = Vfs::Off;
    QUuid navigationPaneClsid;
    // The mode came from the old "usePlaceholders" key; never written.
    bool vfsUpgradePending = false;

    /// Writes the keys into the group `settings` has open.
    static void save(QSettings &settings, const FolderDefinition &definition);
    /// Reads the group `settings` has open, named `escapedAlias`. Never fails.
    static bool load(QSettings &settings, const QString &escapedAlias, FolderDefinition *definition);

    static QString prepareLocalPath(const QString &path);
    static QString prepareTargetPath(const QString &path);

    QString defaultJournalPath(AccountPtr account) const;
    /// The journal path resolved against the folder, never the working directory.
    QString absoluteJournalPath() const;
};

} // namespace FHC
