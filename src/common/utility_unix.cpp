// Desktop integration on freedesktop.org systems: XDG autostart entries for
// launch at login, GTK bookmarks for sidebar favourites.

#include "common/utility.h"

#include <QColor>
#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QGuiApplication>
#include <QLoggingCategory>
#include <QPalette>
#include <QSaveFile>
#include <QStandardPaths>

#include <sys/statvfs.h>

#include <cstdlib>

namespace FHC {

// The category's default threshold is info, so qCDebug() output stays off until logging rules
// enable it, while the warnings below appear by default.
Q_LOGGING_CATEGORY(lcUtility, "tidewell.sync.utility", QtInfoMsg)

namespace {

    // The autostart entry and the bookmark list both live under this directory. It is looked up
    // afresh on each call, so nothing here caches a path.
    QString configHome()
    {
        return QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation);
    }

    // The running program identifies the client in the autostart entry, so a
    // copy installed elsewhere keeps an entry of its own.
    QString executablePath()
    {
        // applicationFilePath() needs an application object. Without one, the /proc link of the
        // running process is resolved to the real file instead.
        if (QCoreApplication::instance())
            return QCoreApplication::applicationFilePath();
        return QFileInfo(QStringLiteral("/proc/self/exe")).canonicalFilePath();
    }

    // Sanitizing drops "/", so the name stays one file directly inside the autostart directory. A
    // name with nothing left after that gives a null path, which callers must test for before
    // touching any file.
    QString autostartFilePath(const QString &name)
    {
        const QString baseName = Utility::sanitizeForFileName(name);
        if (baseName.isEmpty())
            return QString();
        return configHome() + QStringLiteral("/autostart/") + baseName + QStringLiteral(".desktop");
    }

    // Escapes of a desktop-entry string value.
    QString escapeDesktopValue(const QString &value)
    {
        // A backslash becomes two, and line breaks and tabs become two-character sequences. A raw
        // line break would end the value early and let the rest of the text be read as another
        // key.
        QString escaped;
        escaped.reserve(value.size());
        for (const QChar c : value) {
            switch (c.unicode()) {
            case '\\': escaped += QLatin1String("\\\\"); break;
            case '\n': escaped += QLatin1String("\\n"); break;
            case '\t': escaped += QLatin1String("\\t"); break;
            case '\r': escaped += QLatin1String("\\r"); break;
            default: escaped += c;
            }
        }
        return escaped;
    }

    // The program as one quoted Exec argument: no character of the path can
    // split it into several arguments or be taken as a field code.
    QString execValue(const QString &program)
    {
        // Two layers of escaping apply, in this order: first the quoting rules of Exec arguments,
        // then the string escapes of the file format. For the path /opt/a$b 5%/x the loop yields
        // "/opt/a\$b 5%%/x", and the last step doubles the backslash: "/opt/a\\$b 5%%/x".
        QString quoted = QStringLiteral("\"");
        for (const QChar c : program) {
            if (c == QLatin1Char('"') || c == QLatin1Char('`') || c == QLatin1Char('$') || c == QLatin1Char('\\'))
                quoted += QLatin1Char('\\');
            if (c == QLatin1Char('%'))
                quoted += QLatin1Char('%');
            quoted += c;
        }
        quoted += QLatin1Char('"');
        return escapeDesktopValue(quoted);
    }

    // The parts of an autostart file that decide whether it is in force. The Exec text is kept
    // exactly as escaped in the file, so compare it with the result of execValue() and not with a
    // plain path.
    struct AutostartEntry
    {
        bool found = false;
        QString exec;
        bool disabled = false;
    };

    // A file that cannot be opened is reported the same way as a missing one, with found left
    // false. Of several Exec lines the last one wins, whereas a disabling key sticks: a later
    // Hidden=false does not undo an earlier Hidden=true.
    AutostartEntry readAutostartEntry(const QString &path)
    {
        AutostartEntry entry;
        QFile file(path);
        if (!file.open(QIODevice::ReadOnly))
            return entry;
        entry.found = true;
        bool inMainGroup = false;
        while (!file.atEnd()) {
            const QString line = QString::fromUtf8(file.readLine()).trimmed();
            // Keys count only inside the main group. An Exec line under another group, such as a
            // desktop action, must not be taken for the program that starts at login.
            if (line.startsWith(QLatin1Char('['))) {
                inMainGroup = line == QLatin1String("[Desktop Entry]");
                continue;
            }
            if (!inMainGroup)
                continue;
            // Only the first "=" separates key and value, so an Exec value may itself contain more
            // of them. Lines without one, such as comments and blank lines, are skipped.
            const int equals = line.indexOf(QLatin1Char('='));
            if (equals < 0)
                continue;
            const QString key = line.left(equals).trimmed();
            const QString value = line.mid(equals + 1).trimmed();
            if (key == QLatin1String("Exec"))
                entry.exec = value;
            else if (key == QLatin1String("Hidden") && value == QLatin1String("true"))
                entry.disabled = true;
            else if (key == QLatin1String("X-GNOME-Autostart-enabled") && value == QLatin1String("false"))
                entry.disabled = true;
        }
        return entry;
    }

    // Replaces the file as a whole or leaves it as it was. The parent directories are created
    // first, because neither the autostart nor the gtk-3.0 directory has to exist yet.
    bool writeFileAtomically(const QString &path, const QByteArray &content)
    {
        if (!QDir().mkpath(QFileInfo(path).absolutePath())) {
            qCWarning(lcUtility) << "Could not create the directory of" << path;
            return false;
        }
        QSaveFile file(path);
        // QSaveFile writes to a temporary file, and only commit() puts it in place of the target.
        // The chain stops at the first failure, so a short write is never committed and the old
        // content survives.
        if (!file.open(QIODevice::WriteOnly) || file.write(content) != content.size() || !file.commit()) {
            qCWarning(lcUtility) << "Could not write" << path << ":" << file.errorString();
            return false;
        }
        return true;
    }

} // namespace

// True only if the entry exists, is not disabled and starts exactly this executable. After the
// program has moved to another path, the old entry no longer counts and the answer is false.
bool hasLaunchOnStartup_private(const QString &name)
{
    const QString path = autostartFilePath(name);
    if (path.isEmpty())
        return false;
    const AutostartEntry entry = readAutostartEntry(path);
    return entry.found && !entry.disabled && entry.exec == execValue(executablePath());
}

// Enabling rewrites the whole entry, which also clears disabling keys that a user or desktop had
// put there. Disabling deletes the file, and does so only when its Exec line names this program.
void setLaunchOnStartup_private(const QString &name, const QString &title, bool enable)
{
    const QString path = autostartFilePath(name);
    if (path.isEmpty()) {
        qCWarning(lcUtility) << "No file name for the autostart entry of" << name;
        return;
    }

    const QString exec = execValue(executablePath());
    if (!enable) {
        // An entry of a copy installed elsewhere is not ours to remove.
        const AutostartEntry entry = readAutostartEntry(path);
        if (entry.found && entry.exec == exec && !QFile::remove(path))
            qCWarning(lcUtility) << "Could not remove the autostart entry" << path;
        return;
    }

    // Both texts go into one arg() call, which fills the two markers in a single pass. With
    // chained calls, a title containing "%2" would be taken for a marker and receive the command.
    // An empty title falls back to the name.
    const QString content = QStringLiteral("[Desktop Entry]\n"
                                           "Type=Application\n"
                                           "Name=%1\n"
                                           "Exec=%2\n"
                                           "Terminal=false\n"
                                           "X-GNOME-Autostart-enabled=true\n")
                                .arg(escapeDesktopValue(title.isEmpty() ? name : title), exec);
    writeFileAtomically(path, content.toUtf8());
}

namespace Utility {

    bool hasLaunchOnStartup(const QString &name)
    {
        return hasLaunchOnStartup_private(name);
    }

    void setLaunchOnStartup(const QString &name, const QString &title, bool enable)
    {
        setLaunchOnStartup_private(name, title, enable);
    }

    // This platform's code looks for no system-wide entry, so the answer is false for any name.
    bool hasSystemLaunchOnStartup(const QString &name)
    {
        Q_UNUSED(name)
        return false;
    }

    namespace {
        QString bookmarksPath() { return configHome() + QStringLiteral("/gtk-3.0/bookmarks"); }
        QByteArray bookmarkUrl(const QString &folder)
        {
            return QUrl::fromLocalFile(QDir::cleanPath(QFileInfo(folder).absoluteFilePath())).toEncoded();
        }
        // A line is the URL, optionally followed by a space and a label.
        bool isBookmarkOf(const QByteArray &line, const QByteArray &url) { return line == url || line.startsWith(url + ' '); }

        // False when the list exists but could not be read: it must then never be replaced.
        bool readBookmarks(QByteArray *content)
        {
            QFile existing(bookmarksPath());
            // A missing list counts as an empty one: the result is true and the caller's buffer
            // stays as it was passed in. The caller may then create the file.
            if (!existing.exists())
                return true;
            if (!existing.open(QIODevice::ReadOnly)) {
                qCWarning(lcUtility) << "Could not read" << bookmarksPath() << ":" << existing.errorString();
                return false;
            }
            *content = existing.readAll();
            return true;
        }
    }

    void setupFavLink(const QString &folder)
    {
        const QByteArray url = bookmarkUrl(folder);
        QByteArray content;
        if (!readBookmarks(&content))
            return;
        const QList<QByteArray> lines = content.split('\n');
        // A folder that is already listed, with or without a label, ends the call without a write,
        // so repeated calls add no duplicates and keep the user's label.
        for (const QByteArray &line : lines) {
            if (isBookmarkOf(line, url))
                return;
        }

        // A last line without a line break would otherwise run together with the new URL and spoil
        // both bookmarks.
        if (!content.isEmpty() && !content.endsWith('\n'))
            content += '\n';
        content += url + '\n';
        writeFileAtomically(bookmarksPath(), content);
    }

    void removeFavLink(const QString &folder)
    {
        const QByteArray url = bookmarkUrl(folder);
        QByteArray content;
        if (!readBookmarks(&content) || content.isEmpty())
            return;
        // Splitting and joining at the line break keeps the other lines byte for byte, including
        // the final break: "a\nb\n" splits into "a", "b" and "", and without "b" it joins to
        // "a\n". Duplicates of the folder are all dropped.
        QList<QByteArray> kept;
        const QList<QByteArray> lines = content.split('\n');
        for (const QByteArray &line : lines) {
            if (!isBookmarkOf(line, url))
                kept.append(line);
        }
        // The file is rewritten only if a line was really removed.
        if (kept.size() != lines.size())
            writeFileAtomically(bookmarksPath(), kept.join('\n'));
    }

    bool hasDarkSystray()
    {
        // The palette belongs to the GUI application. A console program has none to ask and gets
        // the light answer.
        if (!qobject_cast<QGuiApplication *>(QCoreApplication::instance()))
            return false;
        // The same luminance test as Theme::isDarkColor, which makes every other
        // dark decision: a lightness test disagrees with it on saturated colours,
        // and the tray icon would then clash with the rest of the interface.
        const QColor window = QGuiApplication::palette().color(QPalette::Window);
        // The value grows with darkness: 0 for white, 1 for black. Pure blue gives 1 - 0.114 =
        // 0.886 and counts as dark, although its HSL lightness is only 0.5.
        const double luminance = 1.0 - (0.299 * window.red() + 0.587 * window.green() + 0.114 * window.blue()) / 255.0;
        return luminance > 0.5;
    }

    qint64 freeDiskSpace(const QString &path)
    {
        struct statvfs stat;
        if (::statvfs(path.toUtf8().constData(), &stat) != 0)
            return -1;
        // f_bavail leaves out blocks reserved for privileged users and is counted in units of
        // f_frsize. Both are widened before multiplying, so the product is formed in 64 bits:
        // 262144 blocks of 4096 bytes give 1073741824.
        return qint64(stat.f_bavail) * qint64(stat.f_frsize);
    }

    // abort() raises SIGABRT and skips destructors and exit handlers, so unsaved state and
    // unflushed buffers are lost.
    void crash()
    {
        std::abort();
    }

} // namespace Utility

} // namespace FHC
