#include "tray/activity.h"

#include <atomic>

namespace FHC {

namespace {
    const int activityLinkTypeId = qRegisterMetaType<ActivityLink>("FHC::ActivityLink");
}

qlonglong Activity::uniqueLocalId()
{
    Q_UNUSED(activityLinkTypeId)
    // Counts down from -2: -1 is the more-activities row, 0 a row without id.
    static std::atomic<qlonglong> next { moreActivitiesId - 1 };
    return next--;
}

bool operator==(const Activity &a, const Activity &b)
{
    return a._type == b._type && a._id == b._id && a._accountName == b._accountName;
}

bool operator<(const Activity &a, const Activity &b)
{
    return b._dateTime < a._dateTime;
}

} // namespace FHC
