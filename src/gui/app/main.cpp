#include "app/application.h"
#include "app/traywait.h"
#include "app/webenginesandbox.h"
#include "creds/webviewpageurlschemehandler.h"
#include "tray/qmltypes.h"

#include <QLoggingCategory>
#include <QQuickStyle>
#include <QQuickWindow>
#include <QSurfaceFormat>
#include <QTextStream>

#include <csignal>
#include <limits>
#include <cstdio>
#include <sys/resource.h>

namespace FHC {
Q_DECLARE_LOGGING_CATEGORY(lcApplication)
}

namespace {
// Qt ends the process when its platform finds no display. A platform or a
// display named anywhere is left to Qt; with none, nothing can show a window.
bool displayConfigured(int argc, char **argv)
{
    for (const char *name : { "QT_QPA_PLATFORM", "DISPLAY", "WAYLAND_DISPLAY" }) {
        if (!qEnvironmentVariableIsEmpty(name))
            return true;
    }
    for (int i = 1; i < argc; ++i) {
        const QByteArray argument(argv[i]);
        if (argument == "-platform" || argument == "--platform")
            return true;
    }
    return false;
}

int refuseWithoutDisplay(const QString &appName)
{
    QTextStream err(stderr);
    err << appName << ": no display to show its windows on (neither DISPLAY nor WAYLAND_DISPLAY is set).\n"
        << "Start it in a desktop session, or without a display with QT_QPA_PLATFORM=offscreen and --background.\n";
    err.flush();
    return 1;
}
}

int main(int argc, char **argv)
{
    Q_INIT_RESOURCE(resources);
    Q_INIT_RESOURCE(theme);
    FHC::registerTrayQmlTypes();
    QQuickStyle::setStyle(QStringLiteral("Default"));

    QCoreApplication::setAttribute(Qt::AA_EnableHighDpiScaling);
    QCoreApplication::setAttribute(Qt::AA_UseHighDpiPixmaps);
    // The web engine reads its schemes when the application object starts it,
    // and shares its GL contexts with the widgets'.
    FHC::WebViewPageUrlSchemeHandler::registerScheme();
    QCoreApplication::setAttribute(Qt::AA_ShareOpenGLContexts);
    // The setup wizard builds its web view on every first start, also as root.
    const bool withoutSandbox = FHC::disableWebEngineSandboxForRoot();

    // Help, version, quit and forwarding to a running instance need no window.
    const bool withDisplay = displayConfigured(argc, argv);
    if (!withDisplay)
        qputenv("QT_QPA_PLATFORM", "offscreen");

    // Qt scans the network interfaces every 10 s for an online state that no
    // request of ours depends on; it only wakes an idle program. A value the
    // user set is kept.
    if (!qEnvironmentVariableIsSet("QT_BEARER_POLL_TIMEOUT"))
        qputenv("QT_BEARER_POLL_TIMEOUT", QByteArray::number(std::numeric_limits<int>::max()));

    FHC::Application app(argc, argv, withDisplay);
    std::signal(SIGPIPE, SIG_IGN);

    if (app.giveHelp()) {
        app.showHelp();
        return 0;
    }
    if (app.versionOnly()) {
        app.showVersion();
        return 0;
    }

    QQuickWindow::setTextRenderType(QQuickWindow::NativeTextRendering);
    QSurfaceFormat format = QSurfaceFormat::defaultFormat();
    format.setOption(QSurfaceFormat::ResetNotification);
    QSurfaceFormat::setDefaultFormat(format);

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

    if (app.quitInstance())
        return app.exec(); // quits at once: no tray to wait for
    if (!withDisplay)
        return refuseWithoutDisplay(app.applicationName());
    if (withoutSandbox)
        FHC::reportWebEngineWithoutSandbox();
    FHC::waitForTray(app);
    return app.exec();
}
