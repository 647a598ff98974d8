/*
 * Moves one sync folder's settings between a FolderDefinition and the open QSettings group.
 * Loading reads the raw values first and then normalises both paths, so a loaded definition has a
 * local path ending in '/' and a target path starting with one. Saving stores the target path so
 * that the same normalising gives it back unchanged. The journal functions build on these paths
 * and touch no settings.
 */
#include "folders/folderdefinition.h"

#include "common/journal/syncjournaldb.h"
#include "creds/abstractcredentials.h"
#include "folders/folderman.h"

#include <QDir>
#include <QLoggingCategory>

Q_LOGGING_CATEGORY(lcFolderDefinition, "tidewell.gui.folder", QtInfoMsg)

namespace FHC {

namespace {
    // Loading takes one trailing '/' away: a path that still ends with one
    // ("/a/", read from "a//") is stored with one more, so it reads back the same.
    QString storedTargetPath(const QString &targetPath)
    {
        // The size test leaves the root alone: "/" is stored as it is, loses its slash on loading
        // and gets it back from the prepend.
        if (targetPath.size() > 1 && targetPath.startsWith(QLatin1Char('/')) && targetPath.endsWith(QLatin1Char('/')))
            return targetPath + QLatin1Char('/');
        return targetPath;
    }
}

void FolderDefinition::save(QSettings &settings, const FolderDefinition &definition)
{
    settings.setValue(QStringLiteral("localPath"), definition.localPath);
    settings.setValue(QStringLiteral("journalPath"), definition.journalPath);
    settings.setValue(QStringLiteral("targetPath"), storedTargetPath(definition.targetPath));
    settings.setValue(QStringLiteral("paused"), definition.paused);
    settings.setValue(QStringLiteral("ignoreHiddenFiles"), definition.ignoreHiddenFiles);
    settings.setValue(QStringLiteral("virtualFilesMode"), Vfs::modeToString(definition.virtualFilesMode));
    settings.setValue(QStringLiteral("version"), definition.virtualFilesMode == Vfs::WindowsCfApi ? 3 : 2);
    // Removing the key stops an id from an earlier save from coming back; without it, load() reads
    // a null id.
    if (definition.navigationPaneClsid.isNull())
        settings.remove(QStringLiteral("navigationPaneClsid"));
    else
        settings.setValue(QStringLiteral("navigationPaneClsid"), definition.navigationPaneClsid);
}

bool FolderDefinition::load(QSettings &settings, const QString &escapedAlias, FolderDefinition *definition)
{
    // The alias is the name of the group, not a key in it, so save() does not write it.
    definition->alias = FolderMan::unescapeAlias(escapedAlias);
    definition->localPath = settings.value(QStringLiteral("localPath")).toString();
    definition->journalPath = settings.value(QStringLiteral("journalPath")).toString();
    definition->targetPath = settings.value(QStringLiteral("targetPath")).toString();
    definition->paused = settings.value(QStringLiteral("paused"), false).toBool();
    definition->ignoreHiddenFiles = settings.value(QStringLiteral("ignoreHiddenFiles"), true).toBool();
    definition->navigationPaneClsid = settings.value(QStringLiteral("navigationPaneClsid")).toUuid();

    definition->virtualFilesMode = Vfs::Off;
    const QString modeName = settings.value(QStringLiteral("virtualFilesMode")).toString();
    // The old key counts only when no mode name is stored; an unknown name leaves the Off set
    // above.
    if (!modeName.isEmpty()) {
        if (const auto mode = Vfs::modeFromString(modeName))
            definition->virtualFilesMode = *mode;
        else
            qCWarning(lcFolderDefinition) << "Unknown virtualFilesMode:" << modeName << "assuming 'off'";
    } else if (settings.value(QStringLiteral("usePlaceholders"), false).toBool()) {
        definition->virtualFilesMode = Vfs::WithSuffix;
        definition->vfsUpgradePending = true;
    }

    definition->localPath = prepareLocalPath(definition->localPath);
    definition->targetPath = prepareTargetPath(definition->targetPath);
    return true;
}

QString FolderDefinition::prepareLocalPath(const QString &path)
{
    // Converting first lets the test below see a Windows path's closing backslash as '/', so no
    // second one is added.
    QString p = QDir::fromNativeSeparators(path);
    if (!p.endsWith(QLatin1Char('/')))
        p.append(QLatin1Char('/'));
    return p;
}

QString FolderDefinition::prepareTargetPath(const QString &path)
{
    QString p = path;
    // Chopping has to come before prepending: "/" becomes "" and then "/" again. Only one slash
    // goes, so "a/" gives "/a" and "/a//" gives "/a/".
    if (p.endsWith(QLatin1Char('/')))
        p.chop(1);
    if (!p.startsWith(QLatin1Char('/')))
        p.prepend(QLatin1Char('/'));
    return p;
}

QString FolderDefinition::defaultJournalPath(AccountPtr account) const
{
    // Without an account both the user and the URL passed on are empty.
    const QString user = account && account->credentials() ? account->credentials()->user() : QString();
    return SyncJournalDb::makeDbName(localPath, account ? account->url() : QUrl(), targetPath, user);
}

QString FolderDefinition::absoluteJournalPath() const
{
    if (QDir::isAbsolutePath(journalPath))
        return QDir::cleanPath(journalPath);
    return QDir::cleanPath(QDir(localPath).filePath(journalPath));
}

} // namespace FHC
