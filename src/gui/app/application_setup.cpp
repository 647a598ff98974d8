// Logging and translations of the running instance.

#include "app/application.h"

#include "common/utility.h"
#include "config/configfile.h"
#include "config/logger.h"
#include "config/theme.h"

#include <QLibraryInfo>
#include <QLocale>
#include <QLoggingCategory>
#include <QTranslator>

namespace FHC {

Q_DECLARE_LOGGING_CATEGORY(lcApplication)

void Application::setupLogging()
{
    auto logger = Logger::instance();
    const ConfigFile config;
    // The options win over the configuration; a log file makes the log directory moot.
    logger->setLogFile(_logFile);
    if (_logFile.isEmpty())
        logger->setLogDir(_logDir.isEmpty() ? config.logDir() : _logDir);
    logger->setLogExpire(_logExpire > 0 ? _logExpire : config.logExpire());
    logger->setLogFlush(_logFlush || config.logFlush());
    logger->setLogDebug(_logDebug || config.logDebug());
    if (!logger->isLoggingToFile() && config.automaticLogDir())
        logger->setupTemporaryFolderLogDir();
    logger->enterNextLogFile();

    qCInfo(lcApplication) << "##################" << _theme->appName() << "locale:" << QLocale::system().name()
                          << "ui_lang:" << property("ui_lang") << "version:" << _theme->version()
                          << "os:" << Utility::platformName();
    qCInfo(lcApplication) << "Arguments:" << arguments();
}

void Application::setupTranslations()
{
    setProperty("ui_lang", QStringLiteral("C"));
}

} // namespace FHC
