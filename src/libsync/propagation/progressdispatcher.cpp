#include "propagation/progressdispatcher.h"

namespace FHC {

ProgressDispatcher *ProgressDispatcher::instance()
{
    // Never deleted: receivers may still be connected while the process shuts down.
    static ProgressDispatcher *dispatcher = new ProgressDispatcher;
    return dispatcher;
}

ProgressDispatcher::ProgressDispatcher()
{
    // Listeners may connect by signature or queue the signals to another thread.
    qRegisterMetaType<ProgressInfo>("FHC::ProgressInfo");
    qRegisterMetaType<SyncFileItemPtr>("FHC::SyncFileItemPtr");
    qRegisterMetaType<ErrorCategory>("FHC::ErrorCategory");
    qRegisterMetaType<SyncFileItem::Status>("FHC::SyncFileItem::Status");
}

void ProgressDispatcher::setProgressInfo(const QString &folder, const ProgressInfo &progress)
{
    if (folder.isEmpty())
        return;
    emit progressInfo(folder, progress);
}

} // namespace FHC
