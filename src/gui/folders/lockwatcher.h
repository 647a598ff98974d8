#pragma once

#include <QObject>
#include <QSet>
#include <QString>
#include <QTimer>

#include <functional>

namespace FHC {

/**
 * Polls files that a sync had to skip because they were locked and
 * announces each one as soon as its lock is gone.
 */
class LockWatcher : public QObject
{
    Q_OBJECT
public:
    /// Answers whether a file is locked by another program.
    using LockProbe = std::function<bool(const QString &path)>;

    explicit LockWatcher(QObject *parent = nullptr);

    /// Watches `path` until a check finds it unlocked.
    void addFile(const QString &path);

    /// Restarts the check timer with this interval.
    void setCheckInterval(int milliseconds);

    bool contains(const QString &path) const;

    /// Replaces the file system's lock test.
    void setLockProbe(LockProbe probe);

signals:
    void fileUnlocked(const QString &path);

private slots:
    void checkFiles();

private:
    QSet<QString> _watchedPaths;
    QTimer _timer;
    LockProbe _probe;
};

} // namespace FHC
