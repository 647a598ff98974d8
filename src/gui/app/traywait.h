#pragma once

#include <functional>

namespace FHC {

class Application;

/// Start-up on a desktop whose tray may come up after the programs of the session.
void waitForTray(Application &app);

/// Whether the desktop offers a system tray now, by the probe.
bool trayAvailable();

/// Tests replace the probe.
void setTrayProbe(std::function<bool()> probe);

} // namespace FHC
