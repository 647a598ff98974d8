#include "app/application.h"
#include "app/traywait.h"

#include <QLoggingCategory>

#include <csignal>
#include <cstdio>
#include <sys/resource.h>

namespace FHC {
Q_DECLARE_LOGGING_CATEGORY(lcApplication)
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

    FHC::waitForTray(app);
    return app.exec();
}
