#pragma once

#include "quaystonesyncexport.h"

#include <QObject>

namespace FHC {

/**
 * The outcome of a folder's sync run.
 */
class QUAYSTONESYNC_EXPORT SyncResult
{
    Q_GADGET
public:
    enum Status {
        Undefined = 0,
        NotYetStarted = 1,
        SyncPrepare = 2,
        SyncRunning = 3,
        SyncAbortRequested = 4,
        Success = 5,
        Problem = 6,
        Error = 7,
        SetupError = 8,
        Paused = 9,
    };
    Q_ENUM(Status)
};

} // namespace FHC
