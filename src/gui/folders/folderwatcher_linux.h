#pragma once

#include <QByteArray>
#include <QHash>
#include <QMap>
#include <QScopedPointer>
#include <QSocketNotifier>
#include <QString>
#include <QStringList>

namespace FHC {

class FolderWatcher;

/**
 * The inotify backend: one instance per folder, one watch per directory,
 * read without blocking on the main thread. Each read becomes one batch of
 * absolute paths for the watcher.
 */
class FolderWatcherPrivate
{
public:
    FolderWatcherPrivate(FolderWatcher *parent, const QString &path);
    ~FolderWatcherPrivate();

    int watchCount() const { return _pathToWatch.size(); }

private:
    void readEvents();
    void processEvents(const char *data, qsizetype size, bool bufferFull);

    /// Watches `dir` and every directory below it; `added` gets every directory walked.
    bool addWatchesRecursive(const QString &dir, QStringList *added);
    int addWatch(const QString &dir);
    /// `dir` (if watched) and every watched directory below it.
    QStringList watchesAtOrBelow(const QString &dir) const;
    void removeWatch(const QString &path);
    void removeWatchesBelow(const QString &dir);
    void renameWatches(const QString &from, const QString &to);
    void forgetWatch(int wd);
    void rescan();
    void reportWatchLimit();

    FolderWatcher *_parent;
    QString _folder;
    int _fd = -1;
    QScopedPointer<QSocketNotifier> _notifier;
    QHash<int, QString> _watchToPath;
    QMap<QString, int> _pathToWatch;
    /// Directories moved away whose arrival may still come in the next read.
    QHash<quint32, QString> _pendingMovedFrom;
    /// Kept between reads: a fresh 64 KiB per read cost more than the events in it.
    QByteArray _readBuffer;
};

} // namespace FHC
