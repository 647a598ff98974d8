// Command-line options of the client program, for a first start and for the
// arguments a second start forwards.

#include "app/application.h"

#include "config/configfile.h"
#include "config/theme.h"

#include <QFileInfo>
#include <QHash>
#include <QTextStream>
#include <QTimer>

#include <cstdio>
#include <cstdlib>
#include <utility>

namespace FHC {

namespace {
    // Help text only. Recognising an option is up to isOption, checkOptions and parseOptions, so a
    // new option needs an entry in those as well as a line here.
    const char optionsText[] =
        "Options:\n"
        "  --help, -h           : show this help screen.\n"
        "  --version, -v        : show version information.\n"
        "  -q --quit            : quit the running instance\n"
        "  --logwindow, -l      : open a window to show log output.\n"
        "  --logfile <filename> : write log output to file <filename>.\n"
        "  --logdir <name>      : write each sync log output in a new file\n"
        "                         in folder <name>.\n"
        "  --logexpire <hours>  : removes logs older than <hours> hours.\n"
        "                         (to be used with --logdir)\n"
        "  --logflush           : flush the log file after every write.\n"
        "  --logdebug           : also output debug-level messages in the log.\n"
        "  --confdir <dirname>  : Use the given configuration folder.\n"
        "  --background         : launch the application in the background.\n";

    // The error for an option that takes a value when it has none; empty for the other options.
    QString missingValueError(const QString &option)
    {
        // An entry here is what marks an option as taking a value: checkOptions treats a non-empty
        // message as "the next argument belongs to this option". A value option left out of the
        // table would have its value checked as an option of its own.
        static const QHash<QString, QString> missing = { { "--logfile", "Log file not specified" }, { "--logdir", "Log dir not specified" },
            { "--logexpire", "Log expiration not specified" }, { "--confdir", "Path for confdir not specified" } };
        return missing.value(option);
    }

    bool valueMissing(const QStringList &arguments, int i)
    {
        // Only a double dash marks the next argument as another option. "--logfile --logflush" is
        // reported as a missing value, while "--logfile -l" takes "-l" as the file name.
        return i + 1 >= arguments.size() || arguments.at(i + 1).startsWith(QLatin1String("--"));
    }

    bool isFileNotDirectory(const QString &path)
    {
        // A path that does not exist yields false, so it passes the checks below.
        const QFileInfo info(path);
        return info.exists() && !info.isDir();
    }

    // The error for a value the option cannot use; empty when it can. Directories
    // are only looked at here: one that does not exist yet is made when used.
    QString badValueError(const QString &option, const QString &value)
    {
        // An empty path is refused here with the same message as a plain file, before the general
        // test for empty values further down.
        if (option == QLatin1String("--confdir") && (value.isEmpty() || isFileNotDirectory(value)))
            return QStringLiteral("Invalid path passed to --confdir");
        if (option == QLatin1String("--logdir") && isFileNotDirectory(value))
            return QStringLiteral("Invalid path passed to --logdir");
        if (option == QLatin1String("--logexpire")) {
            bool ok = false;
            const int hours = value.toInt(&ok);
            // An empty value fails the conversion and is refused too. "-5" gets this far because
            // it starts with a single dash, and is then stopped by the range test; 0 is accepted.
            if (!ok || hours < 0)
                return QStringLiteral("Invalid number of hours passed to --logexpire");
        }
        // Reached with an empty string only for --logfile and --logdir, which then report it just
        // like a value that was left out.
        if (value.isEmpty())
            return missingValueError(option);
        return QString();
    }

    bool isOption(const QString &argument)
    {
        // Keep this list in step with the branches of parseOptions. A name listed here without a
        // branch there would end up in the last branch and be opened as a file.
        static const QStringList known = { "--help", "-h", "--quit", "-q", "--logwindow", "-l", "--logfile", "--logdir",
            "--logexpire", "--logflush", "--logdebug", "--confdir", "--debug", "--background", "--version", "-v" };
        return known.contains(argument);
    }
}

QString Application::checkOptions(const QStringList &arguments)
{
    // Argument 0 is the program itself, so both this loop and the one in parseOptions start at 1.
    for (int i = 1; i < arguments.size(); ++i) {
        const QString &option = arguments.at(i);
        // Help ends the check just as it ends parseOptions, so "--help --bogus" is accepted, while
        // "--bogus --help" is an error because the unknown option comes first.
        if (option == QLatin1String("--help") || option == QLatin1String("-h"))
            return QString();
        const QString missing = missingValueError(option);
        if (!missing.isEmpty()) {
            if (valueMissing(arguments, i))
                return missing;
            // The increment consumes the value, so the loop does not look at it again as an
            // option. parseOptions steps over values in the same way.
            const QString bad = badValueError(option, arguments.at(++i));
            if (!bad.isEmpty())
                return bad;
        } else if (!isOption(option) && !option.endsWith(QLatin1String(".quaystone"))) {
            return QStringLiteral("Unrecognized option '") + option + QLatin1Char('\'');
        }
    }
    return QString();
}

// Takes options that checkOptions accepted.
void Application::parseOptions(const QStringList &arguments)
{
    // The values are read with at(++i) without a bounds test. That holds only because checkOptions
    // has already refused a list in which a value is missing.
    for (int i = 1; i < arguments.size(); ++i) {
        const QString &option = arguments.at(i);
        if (option == QLatin1String("--help") || option == QLatin1String("-h")) {
            setHelp();
            break;
        } else if (option == QLatin1String("--quit") || option == QLatin1String("-q")) {
            _quitInstance = true;
        } else if (option == QLatin1String("--logwindow") || option == QLatin1String("-l")) {
            _showLogWindow = true;
        } else if (option == QLatin1String("--logfile")) {
            _logFile = arguments.at(++i);
        } else if (option == QLatin1String("--logdir")) {
            _logDir = arguments.at(++i);
        } else if (option == QLatin1String("--logexpire")) {
            // No conversion check is needed here, since badValueError let through only whole
            // numbers from 0 upwards.
            _logExpire = arguments.at(++i).toInt();
        } else if (option == QLatin1String("--logflush")) {
            _logFlush = true;
        } else if (option == QLatin1String("--logdebug")) {
            _logDebug = true;
        } else if (option == QLatin1String("--confdir")) {
            _confDir = arguments.at(++i);
        } else if (option == QLatin1String("--debug")) {
            _logDebug = true;
            _debugMode = true;
        } else if (option == QLatin1String("--background")) {
            _backgroundMode = true;
        } else if (option == QLatin1String("--version") || option == QLatin1String("-v")) {
            _versionOnly = true;
        } else {
            // What remains after checkOptions is a name ending in ".quaystone". Opening it waits
            // for the event loop, and the lambda holds its own copy of the name because the
            // argument list may be gone by then.
            QTimer::singleShot(0, this, [this, option] { openVirtualFile(option); });
        }
    }
}

bool Application::applyConfDir()
{
    // Taking the value out leaves a null string behind, so a later call without a new --confdir
    // returns true and does not set the directory again. Null stands for "not given".
    const QString dir = std::exchange(_confDir, QString());
    return dir.isNull() || ConfigFile::setConfDir(dir);
}

void Application::showHint(const QString &errorHint)
{
    static const QString binaryName = QFileInfo(QCoreApplication::applicationFilePath()).fileName();
    QTextStream err(stderr);
    err << errorHint << '\n';
    // std::exit does not run the destructors of local objects, so the stream would not flush
    // itself on the way out.
    err.flush();
    err << "Try '" << binaryName << " --help' for more information" << '\n';
    err.flush();
    std::exit(1);
}

void Application::showHelp()
{
    // Sets the flag as well, so giveHelp() is true even when this is called without --help having
    // been parsed.
    setHelp();
    QString help;
    QTextStream stream(&help);
    stream << _theme->appName() << " version " << _theme->version() << '\n';
    stream << "File synchronisation desktop utility." << '\n' << '\n';
    stream << optionsText;
    stream.flush();
    const QByteArray bytes = help.toUtf8();
    // The text is written as UTF-8 bytes with an explicit length, whatever the locale's encoding
    // is; showVersion does the same.
    std::fwrite(bytes.constData(), 1, size_t(bytes.size()), stdout);
    std::fflush(stdout);
}

void Application::showVersion()
{
    const QByteArray bytes = _theme->versionSwitchOutput().toUtf8();
    std::fwrite(bytes.constData(), 1, size_t(bytes.size()), stdout);
    std::fflush(stdout);
}

} // namespace FHC
