#pragma once

#include "engine/syncfileitem.h"
#include "quaystonesyncexport.h"

#include <QObject>
#include <QString>

#include <set>

namespace FHC {

/**
 * Collects the folder-relative paths that the next partial local discovery
 * must list: paths reported as touched and paths whose items did not
 * succeed, so a failure is retried even when nothing touches the file again.
 * It also keeps the paths of the run in progress, which a failed run hands
 * on to the next one.
 */
class QUAYSTONESYNC_EXPORT LocalDiscoveryTracker : public QObject
{
    Q_OBJECT
public:
    LocalDiscoveryTracker();

    void addTouchedPath(const QString &relativePath);

    /// A run that lists the whole tree needs none of the collected paths.
    void startSyncFullDiscovery();
    /// The pending paths become the run's own; copy localDiscoveryPaths() first.
    void startSyncPartialDiscovery();

    const std::set<QString> &localDiscoveryPaths() const { return _pendingPaths; }

public slots:
    void slotItemCompleted(const FHC::SyncFileItemPtr &item);
    void slotSyncFinished(bool success);

private:
    void wipeFromCurrentRun(const QString &path);
    void insertErrorPath(const QString &path);

    std::set<QString> _pendingPaths;
    std::set<QString> _currentRunPaths;
};

} // namespace FHC
