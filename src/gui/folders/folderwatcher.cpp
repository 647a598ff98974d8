#include "folders/folderwatcher.h"

#include "folders/folderwatcher_linux.h"

#include <QLoggingCategory>

Q_LOGGING_CATEGORY(lcFolderWatcher, "tidewell.gui.folderwatcher", QtInfoMsg)

namespace FHC {

FolderWatcher::FolderWatcher(Folder *folder)
    : _folder(folder)
{
}

FolderWatcher::~FolderWatcher() = default;

void FolderWatcher::init(const QString &root)
{
    _d.reset(new FolderWatcherPrivate(this, root));
    _timer.start();
}

bool FolderWatcher::pathIsIgnored(const QString &path) const
{
    return path.isEmpty();
}

bool FolderWatcher::isReliable() const
{
    return _isReliable;
}

void FolderWatcher::startNotificatonTest(const QString &) {}

int FolderWatcher::testLinuxWatchCount() const
{
    return _d ? _d->watchCount() : -1;
}

void FolderWatcher::setExclusionFilter(PathFilter filter)
{
    _exclusionFilter = std::move(filter);
}

void FolderWatcher::setOwnWriteFilter(PathFilter filter)
{
    _ownWriteFilter = std::move(filter);
}

void FolderWatcher::setWatchLimit(int maxWatches)
{
    _watchLimit = maxWatches;
}

void FolderWatcher::changeDetected(const QString &) {}
void FolderWatcher::changeDetected(const QStringList &) {}
void FolderWatcher::startNotificationTestWhenReady() {}

bool FolderWatcher::isOwnWrite(const QString &) const
{
    return false;
}

void FolderWatcher::markUnreliable(const QString &) {}

} // namespace FHC
