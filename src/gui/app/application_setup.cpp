// Logging and translations of the running instance.

#include "app/application.h"

#include "common/utility.h"
#include "config/configfile.h"
#include "config/logger.h"
#include "config/theme.h"

#include <QCoreApplication>
#include <QFileInfo>
#include <QLibraryInfo>
#include <QStandardPaths>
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
    // _logExpire is 0 when the option was not given. "--logexpire 24" therefore overrides the
    // configuration, while "--logexpire 0" leaves the configured value in force.
    logger->setLogExpire(_logExpire > 0 ? _logExpire : config.logExpire());
    // For flushing and debug output, option and configuration are joined with "or": either one can
    // switch them on, and neither can switch off what the other asks for.
    logger->setLogFlush(_logFlush || config.logFlush());
    logger->setLogDebug(_logDebug || config.logDebug());
    // The automatic directory is the last resort, used only when neither a log file nor a log
    // directory has taken effect above.
    if (!logger->isLoggingToFile() && config.automaticLogDir())
        logger->setupTemporaryFolderLogDir();
    // Comes after all the settings above, so that the log is started with them in place and before
    // the two lines below are written.
    logger->enterNextLogFile();

    // "ui_lang" is the property that setupTranslations sets; it is an invalid value until that has
    // run.
    qCInfo(lcApplication) << "##################" << _theme->appName() << "locale:" << QLocale::system().name()
                          << "ui_lang:" << property("ui_lang") << "version:" << _theme->version()
                          << "os:" << Utility::platformName();
    qCInfo(lcApplication) << "Arguments:" << arguments();
}

QString substLang(const QString &language)
{
    // The match is on the whole name in its underscore form, which is why setupTranslations
    // replaces dashes first: "zh-Hans" becomes "zh_Hans" and then "zh_CN". Other names come back
    // unchanged.
    if (language == QLatin1String("zh_Hans"))
        return QStringLiteral("zh_CN");
    if (language == QLatin1String("zh_Hant"))
        return QStringLiteral("zh_TW");
    return language;
}

namespace {
    // Installed translations first; a build tree finds its own next to the program.
    QString translationDirectory()
    {
        const QString installed = QStandardPaths::locate(QStandardPaths::GenericDataLocation, QStringLiteral("quaystone/i18n"), QStandardPaths::LocateDirectory);
        if (!installed.isEmpty())
            return installed;
        // This path is returned even when it does not exist; loading from it then simply fails and
        // setupTranslations moves on.
        const QString buildTree = QCoreApplication::applicationDirPath() + QStringLiteral("/../src/gui/i18n");
        if (QFileInfo(buildTree).isDir())
            qCWarning(lcApplication) << "Running from build location! Translations may be incomplete!";
        return buildTree;
    }
}

void Application::setupTranslations()
{
    QStringList languages = QLocale::system().uiLanguages();
    const QString forced = _theme->forcedUiLanguage();
    if (!forced.isEmpty())
        languages.prepend(forced);

    // installTranslator does not take ownership, so the application is made the parent to keep the
    // translators alive after this function returns.
    auto client = new QTranslator(this);
    auto framework = new QTranslator(this);
    auto keychain = new QTranslator(this);
    const QString directory = translationDirectory();
    const QString frameworkDirectory = QLibraryInfo::location(QLibraryInfo::TranslationsPath);

    // Languages are tried in order of preference, the forced one first. The loop variable is a
    // copy because replace() changes it in place.
    for (QString language : qAsConst(languages)) {
        language = substLang(language.replace(QLatin1Char('-'), QLatin1Char('_')));
        // English counts as found even without a file, since the source texts are English. With
        // "en_US" before "de", the loop ends at "en_US" and German is not loaded.
        if (!client->load(QStringLiteral("client_") + language, directory) && !language.startsWith(QLatin1String("en"))) {
            if (!property("ui_lang").isValid())
                setProperty("ui_lang", QStringLiteral("C"));
            continue;
        }
        qCInfo(lcApplication) << "Using" << language << "translation";
        setProperty("ui_lang", language);
        // The first load that succeeds ends the chain: "qt_" files come before "qtbase_" files,
        // and for each the framework's directory before the program's own.
        const bool frameworkLoaded = framework->load(QStringLiteral("qt_") + language, frameworkDirectory)
            || framework->load(QStringLiteral("qt_") + language, directory)
            || framework->load(QStringLiteral("qtbase_") + language, frameworkDirectory)
            || framework->load(QStringLiteral("qtbase_") + language, directory);
        Q_UNUSED(frameworkLoaded);
        if (!keychain->load(QStringLiteral("qtkeychain_") + language, frameworkDirectory))
            keychain->load(QStringLiteral("qtkeychain_") + language, directory);
        for (auto translator : { client, framework, keychain }) {
            // A translator that loaded nothing, such as the client's for plain English, is not
            // installed.
            if (!translator->isEmpty())
                installTranslator(translator);
        }
        return;
    }
    // Reached when no language in the list matched, and also when the list is empty.
    setProperty("ui_lang", QStringLiteral("C"));
}

} // namespace FHC
