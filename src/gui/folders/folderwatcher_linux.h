#pragma once

#include <QHash>
#include <QMap>
#include <QScopedPointer>
#include <QSocketNotifier>
#include <QString>

namespace FHC {

class FolderWatcher;

/// The inotify backend: one instance per folder, one watch per directory.
class FolderWatcherPrivate
{
public:
    FolderWatcherPrivate(FolderWatcher *parent, const QString &path);
    ~FolderWatcherPrivate();

    int watchCount() const { return _pathToWatch.size(); }

private:
    FolderWatcher *_parent;
    QString _folder;
    int _fd = -1;
    QScopedPointer<QSocketNotifier> _notifier;
    QHash<int, QString> _watchToPath;
    QMap<QString, int> _pathToWatch;
};

} // namespace FHC
