#pragma once

#include <QByteArray>

namespace FHC {

/**
 * The web engine ends the whole process when it is started by root with its
 * sandbox on. Whether it must run without one: as root, unless the
 * environment already says how (`QTWEBENGINE_DISABLE_SANDBOX` set, or
 * "--no-sandbox" among `QTWEBENGINE_CHROMIUM_FLAGS`).
 */
bool webEngineNeedsNoSandbox(bool asRoot, bool disableSandboxSet, const QByteArray &chromiumFlags);

/// Turns the web engine's sandbox off when the process runs as root, before the engine starts. Whether it did.
bool disableWebEngineSandboxForRoot();

/// The one line on stderr that says the web view runs without its sandbox.
void reportWebEngineWithoutSandbox();

} // namespace FHC
