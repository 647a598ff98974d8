/*
 * Answers whether there is a system tray through one replaceable function, which asks Qt until
 * setTrayProbe swaps it.
 */
#include "desktop/trayprobe.h"

#include <QSystemTrayIcon>

namespace FHC {

namespace {
    std::function<bool()> &probe()
    {
        static std::function<bool()> p = [] { return QSystemTrayIcon::isSystemTrayAvailable(); };
        return p;
    }
}

bool trayAvailable()
{
    return probe()();
}

void setTrayProbe(std::function<bool()> p)
{
    probe() = std::move(p);
}

} // namespace FHC
