/*
 * Holds up start-up while the system tray may still be coming up, then settles how the program
 * makes itself visible. With a tray there from the start it returns at once; otherwise it pauses,
 * probes repeatedly on Xfce, and finally retries the tray, opens the main dialog, or leaves things
 * as they are.
 */
#include "app/traywait.h"

#include "accounts/accountmanager.h"
#include "app/application.h"
#include "desktop/trayprobe.h"

#include <QLoggingCategory>
#include <QTimer>

namespace FHC {

Q_DECLARE_LOGGING_CATEGORY(lcApplication)

void waitForTray(Application &app)
{
    if (qEnvironmentVariable("QT_QPA_PLATFORMTHEME") == QLatin1String("appmenu-qt5") || trayAvailable())
        return;
    qCInfo(lcApplication) << "System tray is not available, waiting...";
    Application::startupSleep(1000);

    QString desktop = qEnvironmentVariable("XDG_CURRENT_DESKTOP");
    if (desktop.isEmpty())
        desktop = qEnvironmentVariable("DESKTOP_SESSION");
    desktop = desktop.toLower();
    if (desktop == QLatin1String("xfce")) {
        // The first probe counts as one of the 30, so the loop adds at most 29 pauses of 1000 ms,
        // each followed by a probe.
        constexpr int tests = 30;
        bool available = trayAvailable();
        for (int done = 1; !available && done < tests; ++done) {
            Application::startupSleep(1000);
            available = trayAvailable();
        }
        if (!available) {
            qCWarning(lcApplication) << "System tray unavailable (xfce)";
            warnSystray();
        }
    }

    if (trayAvailable()) {
        app.tryTrayAgain();
    } else if (!app.backgroundMode() && !AccountManager::instance()->accounts().isEmpty()) {
        if (desktop == QLatin1String("ubuntu")) {
            qCInfo(lcApplication) << "System tray still not available, but assuming it's fine on 'ubuntu' desktop";
        } else {
            qCInfo(lcApplication) << "System tray still not available, showing window and trying again later";
            app.showMainDialog();
            // With app as the context object, the delayed call is dropped if app is destroyed
            // first.
            QTimer::singleShot(10000, &app, &Application::tryTrayAgain);
        }
    }
}

} // namespace FHC
