#pragma once

#include <QObject>
#include <QTimer>

namespace FHC {

class FolderMan;

/**
 * Keeps the option that shows the sync folders in the file manager's
 * navigation pane and gives every folder an identifier for its entry while
 * the option is on. Updates run 500 ms after a request; here they only log.
 */
class NavigationPaneHelper : public QObject
{
    Q_OBJECT
public:
    explicit NavigationPaneHelper(FolderMan *folderMan);

    bool showInExplorerNavigationPane() const { return _showInExplorerNavigationPane; }
    void setShowInExplorerNavigationPane(bool show);

    /// Asks for an update; requests within 500 ms of the first give one update.
    void scheduleUpdateCloudStorageRegistry();

    /// Whether an update is pending.
    bool isUpdateScheduled() const { return _updateCloudStorageRegistryTimer.isActive(); }

public slots:
    void updateCloudStorageRegistry();

private:
    FolderMan *_folderMan;
    bool _showInExplorerNavigationPane;
    QTimer _updateCloudStorageRegistryTimer;
};

} // namespace FHC
