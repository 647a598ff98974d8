#include "config/logger.h"

#include "config/filesystem.h"
#include "common/version.h"

#include <QAbstractEventDispatcher>
#include <QCoreApplication>
#include <QDateTime>
#include <QDeadlineTimer>
#include <QDir>
#include <QFileInfo>
#include <QLocale>
#include <QLoggingCategory>
#include <QRegularExpression>
#include <QThread>

#include <zlib.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <ctime>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

constexpr int CrashLogSize = 20;
// Held-back log lines are written once this much has gathered, or this long
// after the first of them.
constexpr int PendingFlushBytes = 64 * 1024;
constexpr int PendingFlushMs = 1000;
constexpr qint64 CompressChunkSize = 1024 * 1024;

const QString logFileSuffix = QStringLiteral("_farhaven.log");

void messageHandler(QtMsgType type, const QMessageLogContext &context, const QString &message)
{
    FHC::Logger::instance()->doLog(type, context, message);
}

// Runs when the application object goes away, at a normal quit.
void flushAtQuit()
{
    FHC::Logger::instance()->flush();
    FHC::Logger::instance()->waitForCompression();
}

bool isWarningOrWorse(QtMsgType type)
{
    return type == QtWarningMsg || type == QtCriticalMsg || type == QtFatalMsg;
}

qint64 monotonicMs()
{
    return QDeadlineTimer::current().deadline();
}

// Whether two names given for the log file name one file ("-" is standard output).
bool isSameLogFile(const QString &a, const QString &b)
{
    if (a.isEmpty() || b.isEmpty())
        return false;
    if (a == QLatin1String("-") || b == QLatin1String("-"))
        return a == b;
    return QFileInfo(a).absoluteFilePath() == QFileInfo(b).absoluteFilePath();
}

// Opens (creating 0600) a file for writing without following a symbolic link
// at its last component, emptied or appended to. Returns -1 on failure.
int openPrivateForWriting(const QString &path, bool append = false)
{
    const int mode = append ? O_APPEND : O_TRUNC;
    return ::open(QFile::encodeName(path).constData(), O_WRONLY | O_CREAT | mode | O_NOFOLLOW | O_CLOEXEC, 0600);
}

// Whether the path still names the file open on the descriptor: a log file
// removed or replaced from outside is not the one being written.
bool pathNamesOpenFile(const QString &path, int fd)
{
    struct stat open;
    struct stat named;
    if (fd < 0 || ::fstat(fd, &open) != 0)
        return false;
    if (::lstat(QFile::encodeName(path).constData(), &named) != 0)
        return false;
    return open.st_dev == named.st_dev && open.st_ino == named.st_ino;
}

// Creates the directory owner-only when missing, and accepts it only when it
// is a real directory of ours that nobody else may enter.
bool ensurePrivateDir(const QString &path)
{
    const QByteArray native = QFile::encodeName(path);
    if (::mkdir(native.constData(), 0700) != 0 && errno != EEXIST)
        return false;
    struct stat st;
    if (::lstat(native.constData(), &st) != 0)
        return false;
    if (!S_ISDIR(st.st_mode) || st.st_uid != ::geteuid())
        return false;
    if ((st.st_mode & 077) != 0 && ::chmod(native.constData(), 0700) != 0)
        return false;
    return true;
}

struct RotatedName
{
    QString prefix; // yyyyMMdd_HHmm
    qint64 number = -1;
    bool compressed = false;
};

bool parseRotatedName(const QString &fileName, RotatedName *out)
{
    static const QRegularExpression pattern(QStringLiteral("^(\\d{8}_\\d{4})_farhaven\\.log\\.(\\d+)(\\.gz)?$"));
    const auto match = pattern.match(fileName);
    if (!match.hasMatch())
        return false;
    bool ok = false;
    const qint64 number = match.captured(2).toLongLong(&ok);
    if (!ok)
        return false;
    if (out) {
        out->prefix = match.captured(1);
        out->number = number;
        out->compressed = !match.captured(3).isEmpty();
    }
    return true;
}

// The pattern every line is formatted with.
const QString messagePattern = QStringLiteral("%{time yyyy-MM-dd hh:mm:ss:zzz} [ %{type} %{category} %{file}:%{line} ]"
                                              "%{if-debug}\t[ %{function} ]%{endif}:\t%{message}");

const char *typeName(QtMsgType type)
{
    switch (type) {
    case QtDebugMsg:
        return "debug";
    case QtInfoMsg:
        return "info";
    case QtWarningMsg:
        return "warning";
    case QtCriticalMsg:
        return "critical";
    case QtFatalMsg:
        return "fatal";
    }
    return "";
}

} // namespace

namespace FHC {

Logger *Logger::instance()
{
    static Logger log;
    return &log;
}

// Qt's formatter asks the clock and the calendar for every line and spent
// most of its time there; here the date and time down to the second are
// made once per second and thread. Where Qt could write something else (a
// source location, a pattern from the environment, digits other than ASCII)
// Qt formats.
QString Logger::formatLine(QtMsgType type, const QMessageLogContext &context, const QString &message)
{
    static const bool patternAsInstalled = qEnvironmentVariableIsEmpty("QT_MESSAGE_PATTERN") && QLocale::system().zeroDigit() == QLatin1Char('0');
    if (!patternAsInstalled || context.file || context.function)
        return qFormatLogMessage(type, context, message);

    timespec now {};
    clock_gettime(CLOCK_REALTIME, &now);
    thread_local time_t cachedSecond = -1;
    thread_local char cachedPrefix[32];
    if (now.tv_sec != cachedSecond) {
        tm local {};
        localtime_r(&now.tv_sec, &local);
        std::snprintf(cachedPrefix, sizeof(cachedPrefix), "%04d-%02d-%02d %02d:%02d:%02d:", local.tm_year + 1900, local.tm_mon + 1,
            local.tm_mday, local.tm_hour, local.tm_min, local.tm_sec);
        cachedSecond = now.tv_sec;
    }
    char head[64];
    std::snprintf(head, sizeof(head), "%s%03ld [ %s ", cachedPrefix, static_cast<long>(now.tv_nsec / 1000000), typeName(type));

    QString line;
    line.reserve(message.size() + 96);
    line.append(QLatin1String(head));
    line.append(QLatin1String(context.category));
    line.append(QLatin1String(" unknown:"));
    line.append(QString::number(context.line));
    line.append(QLatin1String(" ]"));
    if (type == QtDebugMsg)
        line.append(QLatin1String("\t[ unknown ]"));
    line.append(QLatin1String(":\t"));
    line.append(message);
    return line;
}

Logger::Logger(QObject *parent)
    : QObject(parent)
{
    qSetMessagePattern(messagePattern);
    _crashLog.resize(CrashLogSize);
    _flushTimer.setSingleShot(true);
    _flushTimer.setInterval(PendingFlushMs);
    connect(&_flushTimer, &QTimer::timeout, this, &Logger::flush);
    _compression.setMaxThreadCount(1);
    qAddPostRoutine(flushAtQuit);
    qInstallMessageHandler(messageHandler);
}

Logger::~Logger()
{
    waitForCompression();
    qInstallMessageHandler(nullptr);
    QMutexLocker locker(&_mutex);
    closeStreamLocked();
}

QString Logger::debugRule()
{
    return QStringLiteral("tidewell.*.debug=true");
}

void Logger::postGuiLog(const QString &title, const QString &message)
{
    emit guiLog(title, message);
}

void Logger::postOptionalGuiLog(const QString &title, const QString &message)
{
    emit optionalGuiLog(title, message);
}

void Logger::postGuiMessage(const QString &title, const QString &message)
{
    emit guiMessage(title, message);
}

bool Logger::isLoggingToFile() const
{
    QMutexLocker locker(&_mutex);
    return _logFile.isOpen();
}

void Logger::doLog(QtMsgType type, const QMessageLogContext &context, const QString &message)
{
    const QString line = formatLine(type, context, message);
    bool firstPending = false;
    {
        QMutexLocker locker(&_mutex);
        _crashLogIndex = (_crashLogIndex + 1) % CrashLogSize;
        _crashLog[_crashLogIndex] = line;
        if (_logFile.isOpen()) {
            // One write per line cost more than the rest of the logging.
            const qint64 nowMs = monotonicMs();
            firstPending = _pending.isEmpty();
            if (firstPending)
                _pendingSinceMs = nowMs;
            _pending.append(line.toUtf8());
            _pending.append('\n');
            if (_doFileFlush || isWarningOrWorse(type) || _pending.size() >= PendingFlushBytes
                || nowMs - _pendingSinceMs >= PendingFlushMs) {
                writePendingLocked();
                firstPending = false;
            }
        }
        if (type == QtFatalMsg) {
            dumpCrashLog();
            closeStreamLocked();
        }
    }
    if (firstPending)
        scheduleFlush();
    emit logWindowLog(line);
}

void Logger::flush()
{
    QMutexLocker locker(&_mutex);
    writePendingLocked();
}

void Logger::writePendingLocked()
{
    if (_pending.isEmpty() || !_logFile.isOpen())
        return;
    _logFile.write(_pending);
    _logFile.flush();
    _pending.truncate(0);
}

// The timer lives in the logger's thread; a line from another thread asks
// that thread to start it.
void Logger::scheduleFlush()
{
    if (QThread::currentThread() == thread())
        startFlushTimer();
    else
        QMetaObject::invokeMethod(this, &Logger::startFlushTimer, Qt::QueuedConnection);
}

void Logger::startFlushTimer()
{
    // Without an event loop yet (before the application object) the lines
    // wait for the next warning, the size limit or the exit.
    if (!_flushTimer.isActive() && QAbstractEventDispatcher::instance(thread()))
        _flushTimer.start();
}

void Logger::closeStreamLocked()
{
    if (_logFile.isOpen()) {
        writePendingLocked();
        _logFile.close();
    }
    _pending.clear();
}

void Logger::close()
{
    QMutexLocker locker(&_mutex);
    dumpCrashLog();
    closeStreamLocked();
}

QString Logger::logFile() const
{
    return _logFileName;
}

void Logger::setLogFile(const QString &name)
{
    QMutexLocker locker(&_mutex);
    // Naming the file being written keeps it: opening it again would empty it.
    // Once that path names another file, or none, the log goes to the path
    // again, after whatever is there now.
    bool append = false;
    if (_logFile.isOpen() && isSameLogFile(name, _logFileName)) {
        if (name == QLatin1String("-") || pathNamesOpenFile(name, _logFile.handle()))
            return;
        append = true;
    }
    closeStreamLocked();

    _logFileName = name;
    if (name.isEmpty())
        return;

    bool opened = false;
    if (name == QLatin1String("-")) {
        opened = _logFile.open(stdout, QIODevice::WriteOnly);
    } else {
        const int fd = openPrivateForWriting(name, append);
        if (fd >= 0) {
            opened = _logFile.open(fd, QIODevice::WriteOnly, QFileDevice::AutoCloseHandle);
            if (!opened)
                ::close(fd);
        }
    }

    if (!opened) {
        locker.unlock();
        emit guiMessage(QCoreApplication::translate("QObject", "Error"),
            QCoreApplication::translate("QObject",
                "<nobr>File \"%1\"<br/>cannot be opened for writing.<br/><br/>"
                "The log output <b>cannot</b> be saved!</nobr>")
                .arg(name));
        return;
    }

    _pending.reserve(PendingFlushBytes + 4096);
}

void Logger::setLogExpire(int expire)
{
    _logExpire = expire;
}

QString Logger::logDir() const
{
    return _logDirectory;
}

void Logger::setLogDir(const QString &dir)
{
    _logDirectory = dir;
}

void Logger::setLogFlush(bool flush)
{
    _doFileFlush = flush;
}

void Logger::setLogDebug(bool debug)
{
    QSet<QString> rules = _logRules;
    if (debug)
        rules.insert(debugRule());
    else
        rules.remove(debugRule());
    setLogRules(rules);
}

void Logger::setLogRules(const QSet<QString> &rules)
{
    _logRules = rules;
    QString text;
    for (const auto &rule : rules)
        text += rule + QLatin1Char('\n');
    qDebug() << text;
    QLoggingCategory::setFilterRules(text);
}

QString Logger::privateDirPath()
{
    const QString app = QStringLiteral(QUAYSTONE_APPLICATION_NAME);
    const QString runtimeDir = qEnvironmentVariable("XDG_RUNTIME_DIR");
    if (!runtimeDir.isEmpty()) {
        const QString candidate = runtimeDir + QLatin1Char('/') + app;
        if (ensurePrivateDir(candidate))
            return candidate;
    }
    const QString candidate = QDir::tempPath() + QLatin1Char('/') + app + QLatin1Char('-') + QString::number(::geteuid());
    if (ensurePrivateDir(candidate))
        return candidate;
    return QString();
}

QString Logger::crashLogPath()
{
    const QString dir = privateDirPath();
    if (dir.isEmpty())
        return QString();
    return dir + QLatin1Char('/') + QStringLiteral(QUAYSTONE_APPLICATION_NAME) + QStringLiteral("-crash.log");
}

QString Logger::temporaryFolderLogDirPath() const
{
    const QString dir = privateDirPath();
    if (dir.isEmpty())
        return QString();
    return dir + QLatin1Char('/') + QStringLiteral(QUAYSTONE_APPLICATION_NAME) + QStringLiteral("-logdir");
}

void Logger::setupTemporaryFolderLogDir()
{
    const QString dir = temporaryFolderLogDirPath();
    if (dir.isEmpty() || !ensurePrivateDir(dir))
        return;
    setLogDebug(true);
    setLogExpire(4);
    setLogDir(dir);
    _temporaryFolderLogDir = true;
}

bool Logger::ensureTemporaryFolderLogDir() const
{
    const QString dir = temporaryFolderLogDirPath();
    return !dir.isEmpty() && ensurePrivateDir(dir);
}

void Logger::disableTemporaryFolderLogDir()
{
    if (!_temporaryFolderLogDir)
        return;
    enterNextLogFile();
    waitForCompression();
    setLogDir(QString());
    setLogDebug(false);
    setLogFile(QString());
    _temporaryFolderLogDir = false;
}

void Logger::dumpCrashLog()
{
    // Called with the mutex held, possibly while the process is dying: no
    // logging, no Qt file objects, plain writes only.
    const QString path = crashLogPath();
    if (path.isEmpty())
        return;
    const int fd = openPrivateForWriting(path);
    if (fd < 0)
        return;
    for (int i = 1; i <= CrashLogSize; ++i) {
        QByteArray line = _crashLog[(_crashLogIndex + i) % CrashLogSize].toUtf8();
        line.append('\n');
        const char *data = line.constData();
        qsizetype left = line.size();
        while (left > 0) {
            const ssize_t written = ::write(fd, data, static_cast<size_t>(left));
            if (written < 0 && errno == EINTR)
                continue;
            if (written <= 0)
                break;
            data += written;
            left -= written;
        }
    }
    ::close(fd);
}

bool Logger::isRotatedLogFileName(const QString &fileName)
{
    return parseRotatedName(fileName, nullptr);
}

bool Logger::compressLog(const QString &original, const QString &target)
{
    QFile source(original);
    if (!source.open(QIODevice::ReadOnly))
        return false;

    const int fd = openPrivateForWriting(target);
    if (fd < 0)
        return false;
    gzFile gz = gzdopen(fd, "wb");
    if (!gz) {
        ::close(fd);
        QFile::remove(target);
        return false;
    }

    bool ok = true;
    QByteArray buffer;
    while (ok && !source.atEnd()) {
        buffer = source.read(CompressChunkSize);
        if (buffer.isEmpty() && source.error() != QFileDevice::NoError) {
            ok = false;
            break;
        }
        if (buffer.isEmpty())
            break;
        ok = gzwrite(gz, buffer.constData(), static_cast<unsigned>(buffer.size())) == buffer.size();
    }
    if (gzclose(gz) != Z_OK)
        ok = false;
    source.close();

    if (!ok) {
        QFile::remove(target);
        return false;
    }
    QFile::remove(original);
    return true;
}

void Logger::waitForCompression()
{
    _compression.waitForDone();
}

void Logger::enterNextLogFile()
{
    if (_logDirectory.isEmpty())
        return;
    // The listing below expires and numbers files: it must see them settled.
    waitForCompression();

    QDir dir(_logDirectory);
    if (!dir.exists())
        FileSystem::makePrivatePath(dir.absolutePath());

    const QDateTime now = QDateTime::currentDateTime();
    QString newLogName = now.toString(QStringLiteral("yyyyMMdd_HHmm")) + logFileSuffix;

    // Only files the rotation names are touched: anything else in the
    // directory, and the file the user named, is left alone.
    struct Entry
    {
        QString name;
        RotatedName parsed;
    };
    QVector<Entry> files;
    const auto names = dir.entryList({ QStringLiteral("*farhaven.log.*") }, QDir::Files | QDir::NoSymLinks);
    for (const auto &name : names) {
        Entry entry { name, {} };
        if (parseRotatedName(name, &entry.parsed))
            files.append(entry);
    }
    std::sort(files.begin(), files.end(), [](const Entry &a, const Entry &b) {
        if (a.parsed.prefix != b.parsed.prefix)
            return a.parsed.prefix < b.parsed.prefix;
        if (a.parsed.number != b.parsed.number)
            return a.parsed.number < b.parsed.number;
        return a.parsed.compressed < b.parsed.compressed;
    });

    // The file being written now, perhaps one the user named, is never expired or compressed.
    const QString currentLog = _logFileName.isEmpty() ? QString() : QFileInfo(_logFileName).absoluteFilePath();

    qint64 maxNumber = -1;
    for (const auto &entry : qAsConst(files)) {
        if (_logExpire > 0 && dir.absoluteFilePath(entry.name) != currentLog) {
            const QFileInfo info(dir.filePath(entry.name));
            if (info.lastModified().addSecs(qint64(_logExpire) * 3600) < now)
                dir.remove(entry.name);
        }
        if (entry.name.startsWith(newLogName))
            maxNumber = std::max(maxNumber, entry.parsed.number);
    }
    newLogName += QLatin1Char('.') + QString::number(maxNumber + 1);

    QString previousLog;
    if (!_rotatedLogFile.isEmpty() && _rotatedLogFile == _logFileName)
        previousLog = _rotatedLogFile;

    const QString newLogPath = dir.filePath(newLogName);
    setLogFile(newLogPath);
    _rotatedLogFile = newLogPath;

    // After a restart the newest log of the earlier run is still plain.
    if (previousLog.isEmpty() && !files.isEmpty() && !files.last().parsed.compressed) {
        const QString candidate = dir.absoluteFilePath(files.last().name);
        if (QFileInfo::exists(candidate) && candidate != currentLog)
            previousLog = candidate;
    }

    if (!previousLog.isEmpty() && previousLog != newLogPath)
        _compression.start([previousLog] { compressLog(previousLog, previousLog + QStringLiteral(".gz")); });
}

} // namespace FHC
