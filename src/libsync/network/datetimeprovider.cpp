/*
 * Answers both queries from the system clock in local time, afresh on each call.
 */
#include "network/datetimeprovider.h"

namespace FHC {

DateTimeProvider::~DateTimeProvider() = default;

QDateTime DateTimeProvider::currentDateTime() const
{
    return QDateTime::currentDateTime();
}

QDate DateTimeProvider::currentDate() const
{
    return QDate::currentDate();
}

} // namespace FHC
