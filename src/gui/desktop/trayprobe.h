#pragma once

#include <functional>

namespace FHC {

/// Whether the desktop offers a system tray now, by the probe.
bool trayAvailable();

/// Tests replace the probe.
void setTrayProbe(std::function<bool()> probe);

} // namespace FHC
