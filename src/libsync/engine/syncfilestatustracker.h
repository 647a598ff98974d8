#pragma once

#include "common/syncfilestatus.h"
#include "engine/syncfileitem.h"
#include "quaystonesyncexport.h"

#include <QHash>
#include <QObject>
#include <QSet>
#include <QString>

#include <map>

namespace FHC {

class SyncEngine;

/**
 * The status the file manager shows for each path of one folder, learnt
 * from the engine's signals, the file watcher and discovery's silent
 * exclusions. Problems outlive a run until the next run settles them.
 */
class QUAYSTONESYNC_EXPORT SyncFileStatusTracker : public QObject
{
    Q_OBJECT
public:
    explicit SyncFileStatusTracker(SyncEngine *syncEngine);
    ~SyncFileStatusTracker() override;

    /// `relativePath` has no leading or trailing "/"; the empty path is the folder root.
    SyncFileStatus fileStatus(const QString &relativePath);

public slots:
    /// An absolute path inside the folder changed on disk.
    void slotPathTouched(const QString &fileName);
    /// A relative path that discovery excluded without an item.
    void slotAddSilentlyExcluded(const QString &folderPath);

signals:
    void fileStatusChanged(const QString &systemFileName, FHC::SyncFileStatus fileStatus);

private slots:
    void slotAboutToPropagate(FHC::SyncFileItemVector &items);
    void slotItemCompleted(const FHC::SyncFileItemPtr &item);
    void slotSyncFinished();
    void slotSyncEngineRunningChanged();

private:
    enum SharedFlag {
        UnknownShared = 0,
        NotShared = 1,
        Shared = 2,
    };
    enum PathKnownFlag {
        PathUnknown = 0,
        PathKnown = 1,
    };

    /// Orders paths as the file system tells them apart: case only matters where it does on disk.
    struct PathComparator
    {
        bool operator()(const QString &lhs, const QString &rhs) const;
    };
    using ProblemsMap = std::map<QString, SyncFileStatus::SyncFileStatusTag, PathComparator>;

    static SyncFileStatus::SyncFileStatusTag lookupProblem(const QString &pathToMatch, const ProblemsMap &problemMap);
    static SharedFlag sharedFlagOf(const SyncFileItem &item);

    SyncFileStatus resolveSyncAndErrorStatus(const QString &relativePath, SharedFlag sharedFlag, PathKnownFlag isPathKnown);
    void invalidateParentPaths(const QString &path);
    QString getSystemDestination(const QString &relativePath) const;
    void incSyncCountAndEmitStatusChanged(const QString &relativePath, SharedFlag sharedFlag);
    void decSyncCountAndEmitStatusChanged(const QString &relativePath, SharedFlag sharedFlag);
    void emitStatusChanged(const QString &relativePath, SharedFlag sharedFlag);

    SyncEngine *_syncEngine;
    ProblemsMap _syncProblems;
    QSet<QString> _touchedPaths;
    QHash<QString, int> _syncCount;
};

} // namespace FHC
