#pragma once

#include "propagation/propagateitemjob.h"

#include <QList>
#include <QPair>

namespace FHC {

/**
 * Removes a local file or directory tree that the server no longer has, or
 * moves it to the trash. Only what the run knew about is deleted: files
 * that changed since discovery and entries that appeared during the run
 * stay, and another sync is asked for.
 */
class QUAYSTONESYNC_EXPORT PropagateLocalRemove : public PropagateItemJob
{
    Q_OBJECT
public:
    PropagateLocalRemove(FarhavenPropagator *propagator, const SyncFileItemPtr &item)
        : PropagateItemJob(propagator, item)
    {
    }

    /// Deletes the tree at the item's path followed by `path`; on failure the error text is kept.
    bool removeRecursively(const QString &path);

public slots:
    void start() override;

private:
    using RemovedEntries = QList<QPair<QString, bool>>;

    void removeLocalEntry(const QString &fullPath);
    bool isUnchangedSinceDiscovery(const QString &fullPath) const;
    /// Why an entry of a removed tree must stay: it appeared or changed after discovery. Empty: remove it.
    QString reasonToKeep(const QString &absolutePath, bool isDir) const;
    void forgetRemovedEntries(const RemovedEntries &removed);

    QString _error;
    bool _moveToTrash = false;
    bool _keptEntries = false;
    bool _removalFailed = false;
};

} // namespace FHC
