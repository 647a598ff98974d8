// The clear-after choices of the user-status dialog and the texts of clear times.

#include "userstatus/userstatusselectormodel.h"

#include <QLoggingCategory>

#include <cmath>
#include <limits>

namespace FHC {

// Only declares the category; one Q_LOGGING_CATEGORY elsewhere in the program has to define it.
Q_DECLARE_LOGGING_CATEGORY(lcUserStatusDialogModel)

namespace {
    /// Seconds from `now` to `timestamp`, held to the range of an int so that a far time does not wrap.
    int secondsUntil(quint64 timestamp, qint64 now)
    {
        // Both limits are qint64 so that qBound compares three values of one type before the
        // result is narrowed.
        constexpr qint64 largest = std::numeric_limits<int>::max();
        constexpr qint64 smallest = std::numeric_limits<int>::min();
        // Cutting at half the signed range keeps the cast below from turning negative and leaves
        // room for the subtraction, even if `now` lies before 1970.
        if (timestamp > static_cast<quint64>(std::numeric_limits<qint64>::max() / 2))
            return static_cast<int>(largest);
        // Negative for a time already past: with `now` at 1000, a timestamp of 1090 gives 90 and
        // one of 900 gives -100.
        const qint64 difference = static_cast<qint64>(timestamp) - now;
        return static_cast<int>(qBound(smallest, difference, largest));
    }
}

QStringList UserStatusSelectorModel::clearAtValues() const
{
    QStringList values;
    // Walks _clearStages in order, so that position i in this list is the choice setClearAt(i)
    // applies.
    for (const ClearStageType stage : _clearStages)
        values.append(clearAtStageToString(stage));
    return values;
}

void UserStatusSelectorModel::setClearAt(int index)
{
    // The sign is tested first and the size is cast to int, which keeps the comparison signed.
    // With six stages, 0 to 5 pass; 6 or -1 logs a warning and leaves the status as it was.
    if (index < 0 || index >= static_cast<int>(_clearStages.size())) {
        qCWarning(lcUserStatusDialogModel) << "setClearAt called with index" << index << "outside the"
                                           << _clearStages.size() << "choices";
        return;
    }
    // The stage is turned into a ClearAt before it is stored; index 0 stores an empty optional.
    // The signal comes after the store because bound views read clearAt() again when it fires.
    _userStatus.setClearAt(clearStageTypeToDateTime(_clearStages[static_cast<size_t>(index)]));
    emit clearAtChanged();
}

QString UserStatusSelectorModel::clearAt() const
{
    return clearAtReadable(_userStatus.clearAt());
}

QString UserStatusSelectorModel::predefinedStatusClearAt(int index) const
{
    // A bad index answers an empty string, which differs from the "Don't clear" text of a valid
    // status without a clear time.
    if (!isPredefinedIndex(index, "predefinedStatusClearAt"))
        return QString();
    return clearAtReadable(_predefinedStatuses[static_cast<size_t>(index)].clearAt());
}

QString UserStatusSelectorModel::clearAtStageToString(ClearStageType stage) const
{
    switch (stage) {
    case ClearStageType::DontClear:
        return tr("Don't clear");
    case ClearStageType::HalfHour:
        return tr("30 minutes");
    case ClearStageType::OneHour:
        return tr("1 hour");
    case ClearStageType::FourHour:
        return tr("4 hours");
    case ClearStageType::Today:
        return tr("Today");
    case ClearStageType::Week:
        return tr("This week");
    }
    // Reached by a value outside the enum, for instance from a cast integer. Without a default
    // label above, compilers can still warn when a new stage lacks a case.
    return tr("Don't clear");
}

Optional<ClearAt> UserStatusSelectorModel::clearStageTypeToDateTime(ClearStageType type) const
{
    // Each case sets the type and the one field that type uses: a length in seconds for Period, a
    // unit name for EndOf. clearAtReadable picks the field by the same type.
    ClearAt clearAt;
    switch (type) {
    case ClearStageType::DontClear:
        return {};
    case ClearStageType::HalfHour:
        clearAt._type = ClearAtType::Period;
        clearAt._period = 30 * 60;
        return clearAt;
    case ClearStageType::OneHour:
        clearAt._type = ClearAtType::Period;
        clearAt._period = 60 * 60;
        return clearAt;
    case ClearStageType::FourHour:
        clearAt._type = ClearAtType::Period;
        clearAt._period = 4 * 60 * 60;
        return clearAt;
    case ClearStageType::Today:
        clearAt._type = ClearAtType::EndOf;
        clearAt._endof = QStringLiteral("day");
        return clearAt;
    case ClearStageType::Week:
        clearAt._type = ClearAtType::EndOf;
        clearAt._endof = QStringLiteral("week");
        return clearAt;
    }
    return {};
}

QString UserStatusSelectorModel::clearAtReadable(const Optional<ClearAt> &clearAt) const
{
    if (!clearAt)
        return tr("Don't clear");

    switch (clearAt->_type) {
    case ClearAtType::Timestamp:
        // A timestamp is worded as the time left from now, so the same status reads differently as
        // time passes; a period below keeps its full length.
        return timeDifferenceToString(
            secondsUntil(clearAt->_timestamp, _dateTimeProvider->currentDateTime().toSecsSinceEpoch()));
    case ClearAtType::EndOf:
        // Any unit other than "day" reads as "This week", so a new unit in
        // clearStageTypeToDateTime needs a text here too.
        return clearAt->_endof == QLatin1String("day") ? tr("Today") : tr("This week");
    case ClearAtType::Period:
        return timeDifferenceToString(clearAt->_period);
    }
    return tr("Don't clear");
}

QString UserStatusSelectorModel::timeDifferenceToString(int differenceSecs) const
{
    // Dividing as double keeps the fraction for std::ceil; integer division would already have
    // rounded down.
    const double seconds = differenceSecs;
    // Also catches zero and negative differences, so a clear time in the past reads the same as
    // one a few seconds away.
    if (differenceSecs < 60)
        return tr("Less than a minute");

    // Rounds up to whole minutes: 60 gives "1 minute", 61 gives 2 minutes, and 1800, the half-hour
    // stage, gives 30.
    if (differenceSecs < 60 * 60) {
        const double minutes = std::ceil(seconds / 60);
        return minutes == 1 ? tr("1 minute") : tr("%1 minutes").arg(minutes, 0, 'g', -1, QLatin1Char(' '));
    }

    // Starts at exactly 3600 seconds, which gives "1 hour"; 3601 already gives 2 hours, and 14400
    // gives 4.
    if (differenceSecs < 60 * 60 * 24) {
        const double hours = std::ceil(seconds / 60 / 60);
        return hours == 1 ? tr("1 hour") : tr("%1 hours").arg(hours, 0, 'g', -1, QLatin1Char(' '));
    }

    // From 86400 seconds on: exactly that is "1 day", one second more is 2 days.
    const double days = std::ceil(seconds / 60 / 60 / 24);
    return days == 1 ? tr("1 day") : tr("%1 days").arg(days, 0, 'g', -1, QLatin1Char(' '));
}

} // namespace FHC
