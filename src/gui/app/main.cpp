#include "app/accountmanager.h"
#include "app/application.h"

#include <QLoggingCategory>
#include <QSystemTrayIcon>
#include <QTimer>

#include <csignal>
#include <cstdio>
#include <sys/resource.h>

namespace FHC {
Q_DECLARE_LOGGING_CATEGORY(lcApplication)
}

namespace {
bool trayAvailable()
{
    return QSystemTrayIcon::isSystemTrayAvailable();
}

// Some desktops bring their tray up after the programs of the session.
void waitForTray(FHC::Application &app)
{
    if (qEnvironmentVariable("QT_QPA_PLATFORMTHEME") == QLatin1String("appmenu-qt5") || trayAvailable())
        return;
    qCInfo(FHC::lcApplication) << "System tray is not available, waiting...";
    FHC::Application::startupSleep(1000);

    QString desktop = qEnvironmentVariable("XDG_CURRENT_DESKTOP");
    if (desktop.isEmpty())
        desktop = qEnvironmentVariable("DESKTOP_SESSION");
    desktop = desktop.toLower();
    if (desktop == QLatin1String("xfce")) {
        int attempts = 1;
        while (!trayAvailable() && attempts < 30) {
            FHC::Application::startupSleep(1000);
            ++attempts;
        }
        if (!trayAvailable())
            qCWarning(FHC::lcApplication) << "System tray unavailable (xfce)";
    }

    if (trayAvailable()) {
        app.tryTrayAgain();
    } else if (!app.backgroundMode() && !FHC::AccountManager::instance()->accounts().isEmpty()) {
        if (desktop == QLatin1String("ubuntu")) {
            qCInfo(FHC::lcApplication) << "System tray still not available, but assuming it's fine on 'ubuntu' desktop";
        } else {
            qCInfo(FHC::lcApplication) << "System tray still not available, showing window and trying again later";
            app.showMainDialog();
            QTimer::singleShot(10000, &app, &FHC::Application::tryTrayAgain);
        }
    }
}
}

int main(int argc, char **argv)
{
    QCoreApplication::setAttribute(Qt::AA_EnableHighDpiScaling);
    QCoreApplication::setAttribute(Qt::AA_UseHighDpiPixmaps);

    FHC::Application app(argc, argv);
    std::signal(SIGPIPE, SIG_IGN);

    if (app.giveHelp()) {
        app.showHelp();
        return 0;
    }
    if (app.versionOnly()) {
        app.showVersion();
        return 0;
    }

    if (!qEnvironmentVariableIsEmpty("FARHAVEN_CORE_DUMP")) {
        struct rlimit limit = { RLIM_INFINITY, RLIM_INFINITY };
        if (setrlimit(RLIMIT_CORE, &limit) != 0)
            std::fprintf(stderr, "Unable to set core dump limit\n");
        else
            qCInfo(FHC::lcApplication) << "Core dumps enabled";
    }

    if (app.isRunning()) {
        qCInfo(FHC::lcApplication) << "Already running, exiting...";
        if (app.isSessionRestored()) {
            qCInfo(FHC::lcApplication) << "Session was restored, don't notify app!";
            return -1;
        }
        const QStringList arguments = app.arguments();
        const QString message = arguments.size() > 1 ? QStringLiteral("MSG_PARSEOPTIONS:") + arguments.join(QLatin1Char('|'))
                                                     : QStringLiteral("MSG_SHOWMAINDIALOG");
        return app.sendMessage(message, 5000) ? 0 : -1;
    }

    waitForTray(app);
    return app.exec();
}
