#pragma once

namespace FHC {

/**
 * Makes the user-status dialog's models and the online-status values known to
 * QML under `uri`, version 1.0, and the value types to Qt's variants. Called
 * once at start, before any QML is loaded.
 */
void registerUserStatusQmlTypes(const char *uri);

} // namespace FHC
