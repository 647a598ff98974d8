#pragma once

#include "quaystonesyncexport.h"

#include <QFile>
#include <QMutex>
#include <QObject>
#include <QSet>
#include <QString>
#include <QThreadPool>
#include <QTimer>
#include <QVector>

namespace FHC {

/**
 * Receives every message of the process, keeps the last ones for a crash
 * dump, writes them to the current log file and rotates, compresses and
 * expires the log files of the log directory.
 *
 * Log, crash and temporary files are created owner-only (0600) and never
 * through a symbolic link; the crash file and the temporary log directory
 * live in the per-user private directory (see privateDirPath()).
 */
class QUAYSTONESYNC_EXPORT Logger : public QObject
{
    Q_OBJECT
public:
    static Logger *instance();

    void postGuiLog(const QString &title, const QString &message);
    void postOptionalGuiLog(const QString &title, const QString &message);
    void postGuiMessage(const QString &title, const QString &message);

    bool isLoggingToFile() const;

    void doLog(QtMsgType type, const QMessageLogContext &context, const QString &message);
    /// The line the installed message pattern makes of a message, as qFormatLogMessage formats it.
    static QString formatLine(QtMsgType type, const QMessageLogContext &context, const QString &message);

    void close();
    /** Writes the lines still held back to the log file. */
    void flush();

    QString logFile() const;
    void setLogFile(const QString &name);

    void setLogExpire(int expire);

    QString logDir() const;
    void setLogDir(const QString &dir);

    void setLogFlush(bool flush);

    bool logDebug() const { return _logRules.contains(debugRule()); }
    void setLogDebug(bool debug);

    /** Where the temporary-folder mode logs. Empty when no private directory can be had. */
    QString temporaryFolderLogDirPath() const;
    void setupTemporaryFolderLogDir();
    /// Creates the temporary-folder log directory owner-only, without logging into it; false when that failed.
    bool ensureTemporaryFolderLogDir() const;
    void disableTemporaryFolderLogDir();
    bool isLoggingToTemporaryFolder() const { return _temporaryFolderLogDir; }

    void setLogRules(const QSet<QString> &rules);
    QSet<QString> logRules() const { return _logRules; }

    void dumpCrashLog();

    /** The crash file; empty when no private directory can be had. */
    static QString crashLogPath();

    /**
     * The per-user private directory for crash and temporary log files:
     * "$XDG_RUNTIME_DIR/<app>" when a runtime directory is set, otherwise
     * "<temp>/<app>-<uid>". It is created 0700 and accepted only when it is
     * a real directory (not a symbolic link) owned by this user and closed to
     * everybody else. Empty when no such directory can be had.
     */
    static QString privateDirPath();

    /** Waits until the logs rotated so far are compressed; call before reading the log directory. */
    void waitForCompression();

    /** Whether a name is one the rotation gives its log files (optionally compressed). */
    static bool isRotatedLogFileName(const QString &fileName);

    static QString debugRule();

signals:
    void logWindowLog(const QString &line);
    void guiLog(const QString &title, const QString &message);
    void guiMessage(const QString &title, const QString &message);
    void optionalGuiLog(const QString &title, const QString &message);

public slots:
    void enterNextLogFile();

private:
    explicit Logger(QObject *parent = nullptr);
    ~Logger() override;

    void closeStreamLocked();
    void writePendingLocked();
    void scheduleFlush();
    void startFlushTimer();
    static bool compressLog(const QString &original, const QString &target);

    QFile _logFile;
    // Compresses rotated logs one at a time off the main thread: a large
    // log took seconds, and held back the syncs waiting behind it.
    QThreadPool _compression;
    QString _logFileName;
    // Lines not yet written: written together on a warning, when a few pages
    // have gathered, a second after the first of them, and at exit.
    QByteArray _pending;
    qint64 _pendingSinceMs = 0;
    QTimer _flushTimer;
    bool _doFileFlush = false;
    int _logExpire = 0;
    mutable QMutex _mutex;
    QString _logDirectory;
    bool _temporaryFolderLogDir = false;
    QSet<QString> _logRules;
    QVector<QString> _crashLog;
    int _crashLogIndex = 0;

    QString _rotatedLogFile; // the file enterNextLogFile() opened last
};

} // namespace FHC
