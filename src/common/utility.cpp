#include "common/utility.h"

#include "common/asserts.h"
#include "common/version.h"

#include <QCollator>
#include <QCoreApplication>
#include <QFile>
#include <QFileInfo>
#include <QLocale>
#include <QRandomGenerator>
#include <QSysInfo>
#include <QTextStream>
#include <QThread>

#include <algorithm>
#include <climits>
#include <cstring>
#include <iterator>

namespace FHC {

namespace Utility {

namespace {

    struct DurationUnit
    {
        const char *text;
        quint64 milliseconds;
    };

    // Largest first; both duration texts pick from here.
    constexpr DurationUnit durationUnits[] = {
        { QT_TRANSLATE_NOOP("Utility", "%n year(s)"), 365ULL * 24 * 3600 * 1000 },
        { QT_TRANSLATE_NOOP("Utility", "%n month(s)"), 30ULL * 24 * 3600 * 1000 },
        { QT_TRANSLATE_NOOP("Utility", "%n day(s)"), 24ULL * 3600 * 1000 },
        { QT_TRANSLATE_NOOP("Utility", "%n hour(s)"), 3600ULL * 1000 },
        { QT_TRANSLATE_NOOP("Utility", "%n minute(s)"), 60ULL * 1000 },
        { QT_TRANSLATE_NOOP("Utility", "%n second(s)"), 1000ULL },
    };
    constexpr int durationUnitCount = int(std::size(durationUnits));

    // Below one minute everything is told in seconds, even below one second.
    int largestDurationUnit(quint64 milliseconds)
    {
        for (int i = 0; i < durationUnitCount - 1; ++i) {
            if (durationUnits[i].milliseconds <= milliseconds)
                return i;
        }
        return durationUnitCount - 1;
    }

    // Nearest integer, halves up, without overflowing near the top of the range.
    quint64 roundedQuotient(quint64 value, quint64 divisor)
    {
        const quint64 remainder = value % divisor;
        return value / divisor + (remainder >= divisor - remainder ? 1 : 0);
    }

    // Even the largest duration counts fewer than INT_MAX years.
    QString durationUnitText(int unit, quint64 count)
    {
        return QCoreApplication::translate("Utility", durationUnits[unit].text, nullptr, int(count));
    }

    bool readCasePreserving()
    {
        const QByteArray value = qgetenv("FARHAVEN_TEST_CASE_PRESERVING");
        if (!value.isEmpty())
            return value.toInt() != 0;
        // Linux file systems tell names apart by case.
        return false;
    }

    // Read once, when the library is loaded.
    const bool casePreserving = readCasePreserving();

    const QLatin1String conflictTagOld("_conflict-");
    const QLatin1String conflictTagNew("(conflicted copy");

    // A lone surrogate is written as U+FFFD, three bytes.
    int utf8Size(const QString &text, int at, int *units)
    {
        const QChar c = text.at(at);
        if (c.isHighSurrogate() && at + 1 < text.size() && text.at(at + 1).isLowSurrogate()) {
            *units = 2;
            return 4;
        }
        *units = 1;
        return c.unicode() < 0x80 ? 1 : c.unicode() < 0x800 ? 2 : 3;
    }

    int utf8Size(const QString &text)
    {
        int bytes = 0;
        int units = 1;
        for (int at = 0; at < text.size(); at += units)
            bytes += utf8Size(text, at, &units);
        return bytes;
    }

} // namespace

// --- Formatting and time ---

QString octetsToString(qint64 byteCount)
{
    constexpr qint64 kb = 1024;
    constexpr qint64 mb = 1024 * kb;
    constexpr qint64 gb = 1024 * mb;

    QString text;
    double value = double(byteCount);
    bool round = true;

    if (byteCount >= gb) {
        text = QCoreApplication::translate("Utility", "%L1 GB");
        value /= gb;
        round = false;
    } else if (byteCount >= mb) {
        text = QCoreApplication::translate("Utility", "%L1 MB");
        value /= mb;
        round = false;
    } else if (byteCount >= kb) {
        text = QCoreApplication::translate("Utility", "%L1 KB");
        value /= kb;
    } else {
        text = QCoreApplication::translate("Utility", "%L1 B");
    }

    // Two significant digits are only worth showing below 10.
    if (value > 9.95)
        round = true;

    if (round)
        return text.arg(qRound64(value));
    return text.arg(value, 0, 'g', 2);
}

QString compactFormatDouble(double value, int precision, const QString &unit)
{
    const QLocale locale = QLocale::system();
    const QChar decimalPoint = locale.decimalPoint();
    QString text = locale.toString(value, 'f', precision);
    if (text.contains(decimalPoint)) {
        while (text.endsWith(QLatin1Char('0')))
            text.chop(1);
        if (text.endsWith(decimalPoint))
            text.chop(1);
    }
    if (!unit.isEmpty())
        text += QLatin1Char(' ') + unit;
    return text;
}

QString durationToDescriptiveString1(quint64 milliseconds)
{
    const int unit = largestDurationUnit(milliseconds);
    return durationUnitText(unit, roundedQuotient(milliseconds, durationUnits[unit].milliseconds));
}

QString durationToDescriptiveString2(quint64 milliseconds)
{
    const int unit = largestDurationUnit(milliseconds);
    const quint64 length = durationUnits[unit].milliseconds;
    const QString first = durationUnitText(unit, milliseconds / length);
    if (unit == durationUnitCount - 1)
        return first;

    const quint64 secondCount = roundedQuotient(milliseconds % length, durationUnits[unit + 1].milliseconds);
    if (secondCount == 0)
        return first;
    return QCoreApplication::translate("Utility", "%1 %2").arg(first, durationUnitText(unit + 1, secondCount));
}

QString timeAgoInWords(const QDateTime &when, const QDateTime &reference)
{
    const QDateTime now = reference.isValid() ? reference : QDateTime::currentDateTimeUtc();

    const qint64 days = when.daysTo(now);
    if (days == 1)
        return QCoreApplication::translate("QObject", "%n day ago", nullptr, 1);
    if (days > 1)
        return QCoreApplication::translate("QObject", "%n days ago", nullptr, int(days));

    const qint64 seconds = when.secsTo(now);
    if (seconds < 0)
        return QCoreApplication::translate("QObject", "in the future");

    const qint64 hours = seconds / 3600;
    if (hours == 1)
        return QCoreApplication::translate("QObject", "%n hour ago", nullptr, 1);
    if (hours > 1)
        return QCoreApplication::translate("QObject", "%n hours ago", nullptr, int(hours));

    const qint64 minutes = (seconds + 30) / 60;
    if (minutes == 1)
        return QCoreApplication::translate("QObject", "%n minute ago", nullptr, 1);
    if (minutes > 1)
        return QCoreApplication::translate("QObject", "%n minutes ago", nullptr, int(minutes));
    if (seconds >= 5)
        return QCoreApplication::translate("QObject", "Less than a minute ago");
    return QCoreApplication::translate("QObject", "now");
}

QDateTime qDateTimeFromTime_t(qint64 seconds)
{
    return QDateTime::fromMSecsSinceEpoch(seconds * 1000);
}

qint64 qDateTimeToTime_t(const QDateTime &dateTime)
{
    return dateTime.toMSecsSinceEpoch() / 1000;
}

QString formatFingerprint(const QByteArray &hexText, bool withColons)
{
    QByteArray grouped;
    for (int i = 0; i + 1 < hexText.size(); i += 2) {
        if (!grouped.isEmpty())
            grouped += ' ';
        grouped += hexText.mid(i, 2);
    }
    QString fingerprint = QString::fromLatin1(grouped);
    if (withColons)
        fingerprint.replace(QLatin1Char(' '), QLatin1Char(':'));
    return fingerprint;
}

QString escape(const QString &text)
{
    return text.toHtmlEscaped();
}

QString escape(const QStringList &list)
{
    return escape(list.join(QLatin1Char(';')));
}

void sleep(int seconds)
{
    QThread::sleep(static_cast<unsigned long>(qMax(0, seconds)));
}

void usleep(int microseconds)
{
    QThread::usleep(static_cast<unsigned long>(qMax(0, microseconds)));
}

int rand()
{
    return int(QRandomGenerator::global()->bounded(2147483647U));
}

bool writeRandomFile(const QString &path, int size)
{
    if (size == -1)
        size = rand() % 102400;

    QString text;
    text.reserve(qMax(0, size));
    for (int i = 0; i < size; ++i)
        text.append(QChar(rand() % 128));

    QFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate | QIODevice::Text))
        return false;
    QTextStream stream(&file);
    stream << text;
    stream.flush();
    const bool written = stream.status() == QTextStream::Ok && file.error() == QFileDevice::NoError;
    file.close();
    return written && file.error() == QFileDevice::NoError;
}

uint convertSizeToUint(size_t &value)
{
    if (value > size_t(UINT_MAX))
        value = UINT_MAX;
    return static_cast<uint>(value);
}

int convertSizeToInt(size_t &value)
{
    if (value > size_t(INT_MAX))
        value = INT_MAX;
    return static_cast<int>(value);
}

void sortFilenames(QStringList &names)
{
    // The C locale's collator compares code points and ignores the numeric
    // mode; a C.UTF-8 session still expects "file2" before "file10".
    QLocale locale;
    if (locale.language() == QLocale::C)
        locale = QLocale(QLocale::English, QLocale::UnitedStates);
    QCollator collator(locale);
    collator.setNumericMode(true);
    collator.setCaseSensitivity(Qt::CaseInsensitive);
    std::sort(names.begin(), names.end(), collator);
}

// --- StopWatch ---

static const QString stopWatchEndName = QStringLiteral("_STOPWATCH_END");

void StopWatch::start()
{
    _startTime = QDateTime::currentDateTimeUtc();
    _timer.start();
}

quint64 StopWatch::stop()
{
    addLapTime(stopWatchEndName);
    const quint64 duration = quint64(_timer.elapsed());
    _timer.invalidate();
    return duration;
}

void StopWatch::reset()
{
    _timer.invalidate();
    _startTime.setMSecsSinceEpoch(0);
    _lapTimes.clear();
}

quint64 StopWatch::addLapTime(const QString &name)
{
    if (!_timer.isValid())
        start();
    const quint64 elapsed = quint64(_timer.elapsed());
    _lapTimes.insert(name, elapsed);
    return elapsed;
}

QDateTime StopWatch::startTime() const
{
    return _startTime;
}

QDateTime StopWatch::timeOfLap(const QString &name) const
{
    const quint64 lap = _lapTimes.value(name);
    if (lap == 0)
        return QDateTime();
    return _startTime.addMSecs(qint64(lap));
}

quint64 StopWatch::durationOfLap(const QString &name) const
{
    return _lapTimes.value(name, 0);
}

// --- Names, paths, URLs, conflict files and the user agent ---

static const char platformToken[] = "Linux";

QByteArray userAgentString()
{
    // uname and /etc/os-release are read once: they do not change while the program runs.
    static const QString system = QStringLiteral("%1-%2 ClientArchitecture: %3 OsArchitecture: %4")
                                      .arg(QSysInfo::productType(), QSysInfo::kernelVersion(), QSysInfo::buildCpuArchitecture(),
                                          QSysInfo::currentCpuArchitecture());
    return QStringLiteral("Mozilla/5.0 (%1) skerry/%2 (%3, %4)")
        .arg(QLatin1String(platformToken), QStringLiteral(QUAYSTONE_VERSION_STRING), QCoreApplication::applicationName(), system)
        .toLatin1();
}

QByteArray friendlyUserAgentString()
{
    return QStringLiteral("%1 (Desktop Client - %2)")
        .arg(QSysInfo::machineHostName(), QLatin1String(platformToken))
        .toUtf8();
}

QUrl concatUrlPath(const QUrl &url, const QString &path, const QUrlQuery &query)
{
    QString joined = url.path(QUrl::FullyDecoded);
    if (!path.isEmpty()) {
        const bool urlEndsWithSlash = joined.endsWith(QLatin1Char('/'));
        const bool pathStartsWithSlash = path.startsWith(QLatin1Char('/'));
        if (urlEndsWithSlash && pathStartsWithSlash)
            joined.chop(1);
        else if (!urlEndsWithSlash && !pathStartsWithSlash)
            joined += QLatin1Char('/');
        joined += path;
    }

    QUrl result(url);
    result.setPath(joined, QUrl::DecodedMode);
    if (query.isEmpty())
        result.setQuery(QString());
    else
        result.setQuery(query);
    return result;
}

QString makeConflictFileName(const QString &fileName, const QDateTime &time, const QString &user)
{
    QString conflictFileName = fileName;
    // A leading dot names a hidden file, a dot before the last "/" belongs to a directory.
    int insertAt = conflictFileName.lastIndexOf(QLatin1Char('.'));
    if (insertAt <= conflictFileName.lastIndexOf(QLatin1Char('/')) + 1)
        insertAt = conflictFileName.size();

    QString tag = QStringLiteral(" (conflicted copy ");
    if (!user.isEmpty()) {
        QString userName = sanitizeForFileName(user);
        userName.replace(QLatin1Char('('), QLatin1Char('_'));
        userName.replace(QLatin1Char(')'), QLatin1Char('_'));
        tag += userName + QLatin1Char(' ');
    }
    tag += time.toString(QStringLiteral("yyyy-MM-dd hhmmss")) + QLatin1Char(')');

    return insertIntoFileName(conflictFileName, insertAt, tag);
}

QString leftWithin(const QString &text, int maxBytes, int maxUnits)
{
    int at = 0;
    int bytes = 0;
    int units = 1;
    while (at < text.size()) {
        const int size = utf8Size(text, at, &units);
        if (bytes + size > maxBytes || at + units > maxUnits)
            break;
        bytes += size;
        at += units;
    }
    return text.left(at);
}

QString insertIntoFileName(const QString &path, int position, const QString &text)
{
    const int nameStart = path.lastIndexOf(QLatin1Char('/')) + 1;
    FHC_ASSERT(position >= nameStart && position <= path.size());
    const int bytesLeft = maxFileNameBytes - utf8Size(text);
    const int unitsLeft = maxFileNameUnits - text.size();
    // The start of the name gives way first; what follows the insertion (an
    // extension) only when it and the text alone are too long.
    const QString after = path.mid(position);
    const QString before = leftWithin(path.mid(nameStart, position - nameStart),
        qMax(0, bytesLeft - utf8Size(after)), qMax(0, unitsLeft - after.size()));
    return path.left(nameStart) + before + text
        + leftWithin(after, qMax(0, bytesLeft - utf8Size(before)), qMax(0, unitsLeft - before.size()));
}

bool isConflictFile(const char *name)
{
    if (!name)
        return false;
    const char *lastSlash = std::strrchr(name, '/');
    const char *baseName = lastSlash ? lastSlash + 1 : name;
    return std::strstr(baseName, "_conflict-") || std::strstr(baseName, "(conflicted copy");
}

bool isConflictFile(const QString &name)
{
    const QStringRef baseName = name.midRef(name.lastIndexOf(QLatin1Char('/')) + 1);
    return baseName.contains(conflictTagOld) || baseName.contains(conflictTagNew);
}

QByteArray conflictFileBaseNameFromPattern(const QByteArray &name)
{
    const int oldStart = name.lastIndexOf("_conflict-");
    int newStart = name.lastIndexOf("(conflicted copy");
    if (newStart > 0 && name.at(newStart - 1) == ' ')
        newStart -= 1;

    const int tagStart = qMax(oldStart, newStart);
    if (tagStart == -1)
        return QByteArray("");

    int tagEnd = name.size();
    const int lastDot = name.lastIndexOf('.');
    if (lastDot > tagStart)
        tagEnd = lastDot;
    if (tagStart == newStart) {
        // A user name inside the tag may hold a dot; the closing parenthesis ends the tag.
        const int closing = name.indexOf(')', tagStart);
        if (closing != -1)
            tagEnd = closing + 1;
    }
    return name.left(tagStart) + name.mid(tagEnd);
}

QString sanitizeForFileName(const QString &name)
{
    static const QString forbidden = QStringLiteral("/?<>\\:*|\"");
    const QVector<uint> codePoints = name.toUcs4();
    QVector<uint> kept;
    kept.reserve(codePoints.size());
    for (uint codePoint : codePoints) {
        const QChar::Category category = QChar::category(codePoint);
        if (category == QChar::Other_Control || category == QChar::Other_Format)
            continue;
        if (codePoint < 0x80 && forbidden.contains(QChar(codePoint)))
            continue;
        kept.append(codePoint);
    }
    return QString::fromUcs4(kept.constData(), kept.size());
}

QString fileNameForGuiUse(const QString &name)
{
    // File managers here show a name exactly as it is stored.
    return name;
}

bool fileNamesEqual(const QString &first, const QString &second)
{
    const QString firstCanonical = QFileInfo(first).canonicalFilePath();
    if (firstCanonical.isEmpty())
        return false;
    const QString secondCanonical = QFileInfo(second).canonicalFilePath();
    const Qt::CaseSensitivity sensitivity = fsCasePreserving() ? Qt::CaseInsensitive : Qt::CaseSensitive;
    return firstCanonical.compare(secondCanonical, sensitivity) == 0;
}

bool fsCasePreserving()
{
    return casePreserving;
}

QString platformName()
{
    return QSysInfo::prettyProductName();
}

QString versionOfInstalledBinary(const QString &command)
{
    Q_UNUSED(command)
    return QString();
}

bool isPathWindowsDrivePartitionRoot(const QString &path)
{
    Q_UNUSED(path)
    return false;
}

QString getCurrentUserName()
{
    return QString();
}

} // namespace Utility

} // namespace FHC
