#pragma once

namespace FHC {

/// The program's creatable and uncreatable QML types, the user-status dialog's
/// included; once, before the first window loads.
void registerTrayQmlTypes();

} // namespace FHC
