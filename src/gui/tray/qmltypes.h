#pragma once

namespace FHC {

/// The tray's creatable and uncreatable QML types; once, before the first window loads.
void registerTrayQmlTypes();

} // namespace FHC
