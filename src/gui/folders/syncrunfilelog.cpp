/*
 * Writes the text log of a folder's sync runs. A run begins by choosing the file, moving an
 * oversized log aside and opening the file for appending; items and laps add lines until the end
 * line closes it. A new log starts with the path of its folder, and by that line a later run finds
 * its own file among logs with similar names. All output passes through one line writer that drops
 * text while no file is open, so a failed open leaves the run unlogged and reports nothing to the
 * caller.
 */
#include "folders/syncrunfilelog.h"

#include "common/filesystembase.h"
#include "engine/syncfileitem.h"

#include <QDateTime>
#include <QDir>
#include <QFileInfo>
#include <QRegularExpression>
#include <QStandardPaths>

#include <fcntl.h>
#include <unistd.h>

namespace FHC {

namespace {
    constexpr qint64 maxLogSize = 10 * 1024 * 1024;

    const QLatin1String headerLine("# timestamp | duration | file | instruction | dir | modtime | etag | size | fileId | status "
                                   "| errorString | http result code | other size | other modtime | X-Request-ID");

    /// A line break inside a field would split the item over two lines.
    QString escaped(QString text)
    {
        text.replace(QLatin1Char('\r'), QLatin1String("\\r"));
        text.replace(QLatin1Char('\n'), QLatin1String("\\n"));
        return text;
    }

    QString escaped(const QByteArray &bytes)
    {
        return escaped(QString::fromUtf8(bytes));
    }

    QString firstLine(const QString &fileName)
    {
        // Text mode turns a CR LF ending into a single line feed, so cutting one character is
        // enough. A file that cannot be opened gives a null string.
        QFile f(fileName);
        if (!f.open(QIODevice::ReadOnly | QIODevice::Text))
            return QString();
        QString line = QString::fromUtf8(f.readLine());
        if (line.endsWith(QLatin1Char('\n')))
            line.chop(1);
        return line;
    }

    /// The log of `folderPath`: named after its directory, prefixed by parent names while another folder owns the name.
    QString chooseFileName(const QString &dir, const QString &folderPath, const QString &firstLineWanted)
    {
        // The path ends with a slash, so the last part is empty and the directory's own name is at
        // n - 2. "/home/user/Files/" splits into "", "home", "user", "Files" and "", so n is 5 and
        // the base is "Files".
        const QStringList parts = folderPath.split(QLatin1Char('/'));
        const int n = parts.size();
        QString base = n >= 2 ? parts.at(n - 2) : folderPath;
        auto nameFor = [&dir](const QString &b) { return dir + QLatin1Char('/') + b + QLatin1String("_sync.log"); };

        QString fileName = nameFor(base);
        int depth = 2;
        // Ends at the first name that is free or whose first line is this folder's path. The path
        // above tries "Files", "user_Files", "home_user_Files" and "_home_user_Files"; after that
        // no parts are left and "_1" is appended each time.
        while (QFileInfo::exists(fileName)) {
            if (firstLine(fileName) == firstLineWanted)
                break;
            ++depth;
            if (depth <= n)
                base = parts.at(n - depth) + QLatin1Char('_') + base;
            else
                base += QLatin1String("_1");
            fileName = nameFor(base);
        }
        return fileName;
    }
}

SyncRunFileLog::SyncRunFileLog() = default;

void SyncRunFileLog::start(const QString &folderPath)
{
    const QString dir = QStandardPaths::writableLocation(QStandardPaths::AppDataLocation);
    if (!QDir(dir).exists()) {
        // A fresh home may lack the parents too; the log is private to the user.
        QDir().mkpath(dir);
        QFile::setPermissions(dir, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    }

    // The escaped form is both written and compared, so a path with a line break still finds its
    // own log.
    const QString pathLine = escaped(folderPath);
    const QString fileName = chooseFileName(dir, folderPath, pathLine);

    // Has to be settled before the open below, which creates the file.
    bool isNew = !QFileInfo::exists(fileName);
    if (!isNew && QFileInfo(fileName).size() > maxLogSize) {
        const QString backup = fileName + QLatin1String(".1");
        // QFile::rename does not overwrite an existing file, so the previous backup has to go
        // first.
        QFile::remove(backup);
        QFile::rename(fileName, backup);
        isNew = true;
    }

    // The stream lets go of the old file before the reset deletes it.
    _out.setDevice(nullptr);
    _file.reset(new QFile);
    _fileName = fileName;
    // Not through a link someone put in its place.
    const int fd = ::open(QFile::encodeName(fileName).constData(), O_WRONLY | O_CREAT | O_APPEND | O_NOFOLLOW | O_CLOEXEC, 0600);
    // Once opened this way, the QFile closes the descriptor itself; if it does not take it, the
    // descriptor has to be closed here.
    if (fd >= 0 && !_file->open(fd, QIODevice::WriteOnly | QIODevice::Append | QIODevice::Text, QFileDevice::AutoCloseHandle))
        ::close(fd);
    if (_file->isOpen()) {
        _out.setDevice(_file.data());
        _out.setCodec("UTF-8");
    }

    if (isNew) {
        // The path must stay the first line, since chooseFileName recognises the log by it.
        writeLine(pathLine);
        writeLine(headerLine);
        FileSystem::setFileHidden(fileName, true);
    }

    _totalDuration.start();
    _lapDuration.start();
    writeLine(QLatin1String("#=#=#=# Syncrun started ") + dateTimeStr(QDateTime::currentDateTimeUtc()));
}

void SyncRunFileLog::logItem(const SyncFileItem &item)
{
    if (item._direction == SyncFileItem::None || item._instruction == TREELAY_INSTRUCTION_IGNORE)
        return;

    QString ts = QString::fromLatin1(item._responseTimeStamp);
    // A time of day is cut out of longer stamps: one ending in "10:15:30 GMT" becomes "10:15:30".
    // A stamp without such a part is kept whole.
    if (ts.length() > 6) {
        static const QRegularExpression timeOfDay(QStringLiteral("(\\d\\d:\\d\\d:\\d\\d)"));
        const QRegularExpressionMatch match = timeOfDay.match(ts);
        if (match.hasMatch())
            ts = match.captured(0);
    }

    const QString file = item._instruction == TREELAY_INSTRUCTION_RENAME ? item._file + QLatin1String(" -> ") + item._renameTarget
                                                                         : item.destination();
    const QChar sep = QLatin1Char('|');
    QString line;
    line += escaped(ts) + sep;
    // This column is left empty but not left out, so the later fields keep the positions named in
    // the header line.
    line += sep; // duration
    line += escaped(file) + sep;
    line += QString::number(int(item._instruction)) + sep;
    line += QString::number(int(item._direction)) + sep;
    line += QString::number(item._modtime) + sep;
    line += escaped(item._etag) + sep;
    line += QString::number(item._size) + sep;
    line += escaped(item._fileId) + sep;
    line += QString::number(int(item._status)) + sep;
    line += escaped(item._errorString) + sep;
    line += QString::number(item._httpErrorCode) + sep;
    line += QString::number(item._previousSize) + sep;
    line += QString::number(item._previousModtime) + sep;
    line += escaped(item._requestId) + sep;
    writeLine(line);
}

void SyncRunFileLog::logLap(const QString &name)
{
    writeLine(QLatin1String("#=#=#=#=# ") + name + QLatin1Char(' ') + dateTimeStr(QDateTime::currentDateTimeUtc())
        + QLatin1String(" (last step: ") + QString::number(_lapDuration.elapsed()) + QLatin1String(" msec, total: ")
        + QString::number(_totalDuration.elapsed()) + QLatin1String(" msec)"));
    // Only the lap clock restarts, so the next marker line gives the time since this one while the
    // total runs on.
    _lapDuration.start();
}

void SyncRunFileLog::finish()
{
    writeLine(QLatin1String("#=#=#=# Syncrun finished ") + dateTimeStr(QDateTime::currentDateTimeUtc())
        + QLatin1String(" (last step: ") + QString::number(_lapDuration.elapsed()) + QLatin1String(" msec, total: ")
        + QString::number(_totalDuration.elapsed()) + QLatin1String(" msec)"));
    _out.setDevice(nullptr);
    // Lines written after this are dropped until the next start.
    if (_file)
        _file->close();
}

QString SyncRunFileLog::fileName() const
{
    return _fileName;
}

QString SyncRunFileLog::dateTimeStr(const QDateTime &dt)
{
    return dt.toUTC().toString(Qt::ISODate);
}

void SyncRunFileLog::writeLine(const QString &line)
{
    if (!_file || !_file->isOpen())
        return;
    _out << line << QLatin1Char('\n');
    // Flushed line by line, so the file is up to date even if the program ends abruptly.
    _out.flush();
}

} // namespace FHC
