#pragma once

#include <QElapsedTimer>
#include <QFile>
#include <QScopedPointer>
#include <QString>
#include <QTextStream>

class QDateTime;

namespace FHC {

class SyncFileItem;

/**
 * The plain-text log of a folder's sync runs: one line per item and marker
 * lines for the start, the start of propagation and the end of each run.
 * The file lies in the application's data directory and is rotated to a
 * single backup above 10 MiB.
 */
class SyncRunFileLog
{
public:
    SyncRunFileLog();

    /// Opens the folder's log (`folderPath` ends with "/") and writes the start line.
    void start(const QString &folderPath);
    void logItem(const SyncFileItem &item);
    void logLap(const QString &name);
    /// Writes the end line and closes the file.
    void finish();

    /// The file written by the last `start`, empty before.
    QString fileName() const;

    static QString dateTimeStr(const QDateTime &dt);

private:
    void writeLine(const QString &line);

    QScopedPointer<QFile> _file;
    QString _fileName;
    QTextStream _out;
    QElapsedTimer _totalDuration;
    QElapsedTimer _lapDuration;
};

} // namespace FHC
