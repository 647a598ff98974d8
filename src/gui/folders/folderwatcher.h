#pragma once

#include <QElapsedTimer>
#include <QObject>
#include <QSet>
#include <QString>
#include <QStringList>

#include <functional>
#include <memory>

namespace FHC {

class Folder;
class FolderWatcherPrivate;

/**
 * Reports local changes below a sync folder's root as single absolute paths.
 *
 * The backend delivers batches of changed paths; this part drops repeated
 * batches, paths the folder excludes and paths the folder's own sync engine
 * has just written, and emits what is left.
 */
class FolderWatcher : public QObject
{
    Q_OBJECT
public:
    /// Answers whether a path is to be dropped; replaces the folder's own answer.
    using PathFilter = std::function<bool(const QString &path)>;

    /// The folder is the watcher's parent; it may be null (then nothing is excluded).
    explicit FolderWatcher(Folder *folder = nullptr);
    ~FolderWatcher() override;

    /// Starts watching the tree below `root`.
    void init(const QString &root);

    /// Whether a changed path is not to be reported (excluded, unless a conflict file).
    bool pathIsIgnored(const QString &path) const;

    /// False once a change may have gone unnoticed for good (a watch could not be added).
    bool isReliable() const;

    /// Does nothing here: the test would write into the user's folder.
    void startNotificatonTest(const QString &path);

    /// The number of directories watched; -1 before `init`.
    int testLinuxWatchCount() const;

    /// Replaces the folder's exclusion test (for a watcher without a folder).
    void setExclusionFilter(PathFilter filter);
    /// Replaces the folder engine's test for its own recent writes.
    void setOwnWriteFilter(PathFilter filter);
    /// At most this many watches are added; a negative value means the system's limit.
    void setWatchLimit(int maxWatches);

signals:
    /// An absolute path below the root changed.
    void pathChanged(const QString &path);
    /// Some notifications were lost; the next run has to list the whole tree.
    void lostChanges();
    /// The watcher can no longer be trusted to see every change.
    void becameUnreliable(const QString &message);

protected slots:
    void changeDetected(const QString &path);
    void changeDetected(const QStringList &paths);

private slots:
    void startNotificationTestWhenReady();

private:
    friend class FolderWatcherPrivate;

    bool isOwnWrite(const QString &path) const;
    void markUnreliable(const QString &message);

    std::unique_ptr<FolderWatcherPrivate> _d;
    QElapsedTimer _timer;
    QSet<QString> _lastPaths;
    Folder *_folder = nullptr;
    bool _isReliable = true;
    QString _testNotificationPath;

    PathFilter _exclusionFilter;
    PathFilter _ownWriteFilter;
    int _watchLimit = -1;
};

} // namespace FHC
