#pragma once

namespace FHC {

class Application;

/// Start-up on a desktop whose tray may come up after the programs of the session.
void waitForTray(Application &app);

} // namespace FHC
