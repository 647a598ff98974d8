#pragma once

#include "common/treelayexport.h"

#include <QByteArray>
#include <QDateTime>
#include <QElapsedTimer>
#include <QMap>
#include <QString>
#include <QStringList>
#include <QUrl>
#include <QUrlQuery>

#include <cstddef>

namespace FHC {

/**
 * Free helpers shared by every part of the client: user-visible formatting,
 * time conversions, names and paths, conflict-copy naming, the user agent and
 * the few desktop services the client talks to.
 */
namespace Utility {

    // --- Formatting and time ---

    /// A byte count as "512 B", "2 KB", "1.5 MB", "3 GB" (powers of 1024).
    TREELAY_EXPORT QString octetsToString(qint64 byteCount);

    /// The value in the system locale with at most `precision` decimals, trailing
    /// zeros removed, followed by " unit" when a unit is given.
    TREELAY_EXPORT QString compactFormatDouble(double value, int precision, const QString &unit = QString());

    /// A duration in its largest unit, rounded: "2 hour(s)".
    TREELAY_EXPORT QString durationToDescriptiveString1(quint64 milliseconds);

    /// A duration in its largest unit and the next smaller one: "1 minute(s) 1 second(s)".
    TREELAY_EXPORT QString durationToDescriptiveString2(quint64 milliseconds);

    /// "now", "5 minutes ago", "1 day ago", ... An invalid reference means the current time.
    TREELAY_EXPORT QString timeAgoInWords(const QDateTime &when, const QDateTime &reference = QDateTime());

    /// Seconds since 1970-01-01 UTC to a local date-time, and back (truncated toward zero).
    TREELAY_EXPORT QDateTime qDateTimeFromTime_t(qint64 seconds);
    TREELAY_EXPORT qint64 qDateTimeToTime_t(const QDateTime &dateTime);

    /// A hexadecimal fingerprint grouped in byte pairs: "a1 b2 c3" or "a1:b2:c3".
    TREELAY_EXPORT QString formatFingerprint(const QByteArray &hexText, bool withColons = true);

    /// HTML-escapes <, >, & and ".
    TREELAY_EXPORT QString escape(const QString &text);
    /// The values joined by ";", HTML-escaped.
    TREELAY_EXPORT QString escape(const QStringList &list);

    /// Block the calling thread.
    TREELAY_EXPORT void sleep(int seconds);
    TREELAY_EXPORT void usleep(int microseconds);

    /// A uniformly distributed integer in [0, 2147483646] from the process-wide generator.
    TREELAY_EXPORT int rand();

    /// Writes `size` random ASCII characters (a random size below 102400 for -1).
    /// Returns false when the file cannot be written completely.
    TREELAY_EXPORT bool writeRandomFile(const QString &path, int size = -1);

    /// Clamp a size to the 32-bit range; the clamped value is written back.
    TREELAY_EXPORT uint convertSizeToUint(size_t &value);
    TREELAY_EXPORT int convertSizeToInt(size_t &value);

    /// Natural, case-insensitive order: "a2" before "A10" before "b".
    TREELAY_EXPORT void sortFilenames(QStringList &names);

    /**
     * Named lap times of one run, measured on a monotonic clock.
     * Belongs to one thread.
     */
    class TREELAY_EXPORT StopWatch
    {
    public:
        void start();
        /// Adds the end lap, stops the watch and returns the elapsed milliseconds.
        quint64 stop();
        void reset();
        /// Starts the watch if needed; stores and returns the elapsed milliseconds under `name`.
        quint64 addLapTime(const QString &name);

        QDateTime startTime() const;
        /// Start time plus the lap's duration; invalid for an unknown lap or one of 0 ms.
        QDateTime timeOfLap(const QString &name) const;
        /// The lap's milliseconds, 0 for an unknown lap.
        quint64 durationOfLap(const QString &name) const;

    private:
        QMap<QString, quint64> _lapTimes;
        QDateTime _startTime;
        QElapsedTimer _timer;
    };

    // --- Names, paths, URLs, conflict files and the user agent ---

    /// The HTTP user agent of every request.
    TREELAY_EXPORT QByteArray userAgentString();

    /// "<host name> (Desktop Client - Linux)", shown by the server for a login.
    TREELAY_EXPORT QByteArray friendlyUserAgentString();

    /// Appends `path` to the URL's path with exactly one "/" at the joint and
    /// replaces the query (an empty query removes it).
    TREELAY_EXPORT QUrl concatUrlPath(const QUrl &url, const QString &path, const QUrlQuery &query = QUrlQuery());

    /// The most UTF-8 bytes a file name (one path component) may have:
    /// NAME_MAX of the usual file systems.
    constexpr int maxFileNameBytes = 255;

    /// The most UTF-16 code units a file name may have to be synced; a
    /// longer one is excluded as too long.
    constexpr int maxFileNameUnits = 254;

    /// The longest start of `text` whose UTF-8 form has at most `maxBytes`
    /// bytes and that has at most `maxUnits` UTF-16 code units, made of whole
    /// characters: a surrogate pair is never split.
    TREELAY_EXPORT QString leftWithin(const QString &text, int maxBytes, int maxUnits);

    /// `path` with `text` inserted at `position`, which lies in its last
    /// component. A name that would grow past `maxFileNameBytes` or
    /// `maxFileNameUnits` loses the end of the part before `position`, and
    /// only when that is not enough the end of the part after it; the text is
    /// kept whole.
    TREELAY_EXPORT QString insertIntoFileName(const QString &path, int position, const QString &text);

    /// "dir/report (conflicted copy jo 2021-03-04 050607).txt"; a long base
    /// name is cut so that the copy's name can be stored and synced.
    TREELAY_EXPORT QString makeConflictFileName(const QString &fileName, const QDateTime &time, const QString &user);

    /// Whether the last path part carries a conflict tag.
    TREELAY_EXPORT bool isConflictFile(const char *name);
    TREELAY_EXPORT bool isConflictFile(const QString &name);

    /// The name without its rightmost conflict tag; empty (not null) when there is none.
    TREELAY_EXPORT QByteArray conflictFileBaseNameFromPattern(const QByteArray &name);

    /// Drops characters that no file name may hold: / ? < > \ : * | " and control or format characters.
    TREELAY_EXPORT QString sanitizeForFileName(const QString &name);

    /// The name as the file manager shows it.
    TREELAY_EXPORT QString fileNameForGuiUse(const QString &name);

    /// Whether both names resolve to the same existing path under the file system's case rules.
    TREELAY_EXPORT bool fileNamesEqual(const QString &first, const QString &second);

    /// Whether the local file system is treated as case-preserving but case-insensitive.
    TREELAY_EXPORT bool fsCasePreserving();

    /// The operating system's own name for itself.
    TREELAY_EXPORT QString platformName();

    TREELAY_EXPORT QString versionOfInstalledBinary(const QString &command = QString());
    TREELAY_EXPORT bool isPathWindowsDrivePartitionRoot(const QString &path);
    TREELAY_EXPORT QString getCurrentUserName();

    // --- Platform integration ---

    /// Whether this client starts when the user logs in.
    TREELAY_EXPORT bool hasLaunchOnStartup(const QString &name);
    TREELAY_EXPORT void setLaunchOnStartup(const QString &name, const QString &title, bool enable);
    /// Whether starting at login is imposed system-wide.
    TREELAY_EXPORT bool hasSystemLaunchOnStartup(const QString &name);

    /// Adds a local folder to the file manager's sidebar favourites.
    TREELAY_EXPORT void setupFavLink(const QString &folder);
    TREELAY_EXPORT void removeFavLink(const QString &folder);

    /// Whether the desktop uses a dark appearance (decides the tray icon's colour).
    TREELAY_EXPORT bool hasDarkSystray();

    /// Bytes available to an unprivileged user on the volume holding `path`, -1 on error.
    TREELAY_EXPORT qint64 freeDiskSpace(const QString &path);

    /// Ends the process abnormally at once.
    [[noreturn]] TREELAY_EXPORT void crash();

} // namespace Utility

} // namespace FHC
