#pragma once

#include "common/treelayexport.h"

#include <QObject>

namespace FHC {

namespace PinStateEnums {
    Q_NAMESPACE_EXPORT(TREELAY_EXPORT)

    /**
     * Where the user wants a path's content to live. Stored in the journal as
     * an integer: never renumber.
     */
    enum class PinState {
        // Takes the effective state of the nearest ancestor with another value.
        Inherited = 0,
        AlwaysLocal = 1,
        OnlineOnly = 2,
        Unspecified = 3,
    };
    Q_ENUM_NS(PinState)

    /**
     * What a path's content currently is. Shares two names with PinState but
     * not their numbers: never convert between the two by value.
     */
    enum class VfsItemAvailability {
        AlwaysLocal = 0,
        AllHydrated = 1,
        Mixed = 2,
        AllDehydrated = 3,
        OnlineOnly = 4,
    };
    Q_ENUM_NS(VfsItemAvailability)
}

using namespace PinStateEnums;

} // namespace FHC
