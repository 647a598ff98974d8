/*
 * Applies the navigation-pane option to the sync folders: switching it on gives each folder in the
 * folder manager's map a fresh identifier, switching it off gives each a null one. A change also
 * starts a single-shot timer, and its timeout logs the path and identifier of the folders that
 * have one. Without a folder manager the option is still kept, but nothing is handed out or
 * logged.
 */
#include "folders/navigationpanehelper.h"

#include "config/configfile.h"
#include "folders/folder.h"
#include "folders/folderman.h"

#include <QDir>
#include <QLoggingCategory>
#include <QUuid>

Q_LOGGING_CATEGORY(lcNavPane, "tidewell.gui.folder.navigationpane", QtInfoMsg)

namespace FHC {

namespace {
    constexpr int updateDelayMs = 500;
}

NavigationPaneHelper::NavigationPaneHelper(FolderMan *folderMan)
    : _folderMan(folderMan)
{
    ConfigFile cfg;
    _showInExplorerNavigationPane = cfg.showInExplorerNavigationPane();
    _updateCloudStorageRegistryTimer.setSingleShot(true);
    connect(&_updateCloudStorageRegistryTimer, &QTimer::timeout, this, &NavigationPaneHelper::updateCloudStorageRegistry);

    // Invert first so that the call below always takes effect.
    const bool show = _showInExplorerNavigationPane;
    _showInExplorerNavigationPane = !show;
    // Folders already in the map therefore get new identifiers whenever this object is built with
    // the option on.
    setShowInExplorerNavigationPane(show);
}

void NavigationPaneHelper::setShowInExplorerNavigationPane(bool show)
{
    if (_showInExplorerNavigationPane == show)
        return;
    _showInExplorerNavigationPane = show;

    if (_folderMan) {
        // Saved with each folder's next save.
        for (Folder *folder : _folderMan->map())
            folder->setNavigationPaneClsid(show ? QUuid::createUuid() : QUuid());
    }

    scheduleUpdateCloudStorageRegistry();
}

void NavigationPaneHelper::scheduleUpdateCloudStorageRegistry()
{
    // A running timer is not restarted, so a stream of requests cannot keep pushing the update
    // back.
    if (!_updateCloudStorageRegistryTimer.isActive())
        _updateCloudStorageRegistryTimer.start(updateDelayMs);
}

void NavigationPaneHelper::updateCloudStorageRegistry()
{
    // Switching the option off schedules an update as well; it ends here.
    if (!_showInExplorerNavigationPane)
        return;
    // This desktop has no navigation-pane entries to write; the log says what would be there.
    if (!_folderMan)
        return;
    for (Folder *folder : _folderMan->map()) {
        const QUuid clsid = folder->navigationPaneClsid();
        if (clsid.isNull())
            continue;
        qCInfo(lcNavPane) << "Explorer Cloud storage provider: saving path" << QDir::toNativeSeparators(folder->cleanPath())
                          << "to CLSID" << clsid.toString(QUuid::WithBraces);
    }
}

} // namespace FHC
