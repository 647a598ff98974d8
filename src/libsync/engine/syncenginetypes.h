#pragma once

#include <QMetaType>

namespace FHC {

/// The kind of a run's error; the folder shows a full server apart from other errors.
enum class ErrorCategory {
    GeneralError = 0,
    InsufficientServerSpace = 1,
};

/// How a run finds local changes.
enum class LocalDiscoveryStyle {
    FullScan = 0, ///< list the whole local tree
    JournalAndPaths = 1, ///< trust the journal and list on disk only the paths given
};

/// Whether the folder should start another run after this one.
enum class AnotherSyncNeeded {
    NotNeeded = 0,
    NeededSoon = 1, ///< discovery or propagation asked for it
    NeededLater = 2, ///< the run could not start: no local folder, or too little disk space
};

} // namespace FHC

Q_DECLARE_METATYPE(FHC::ErrorCategory)
Q_DECLARE_METATYPE(FHC::LocalDiscoveryStyle)
Q_DECLARE_METATYPE(FHC::AnotherSyncNeeded)
