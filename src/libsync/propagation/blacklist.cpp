/*
 * Keeps the error blacklist of a sync run: each recordable failure of an item is written to the
 * journal with a retry count and a time during which the item is to be ignored. blacklistUpdate
 * reads the earlier row, has createBlacklistEntry derive the next one from it, stores that, and
 * then adjusts the item's status. Durations grow fivefold per failure within limits that come from
 * the environment.
 */
#include "propagation/blacklist.h"

#include "common/journal/syncjournaldb.h"
#include "common/utility.h"

#include <QDateTime>
#include <QLoggingCategory>

#include <algorithm>

namespace FHC {

Q_DECLARE_LOGGING_CATEGORY(lcPropagator)

namespace {

    struct Bounds
    {
        qint64 minimum;
        qint64 maximum;
    };

    const Bounds &bounds()
    {
        // Evaluated on the first call, so later changes of the environment have no effect. An
        // unset or low minimum becomes 25 and an unset maximum 86400; a maximum of 10 is raised to
        // the minimum, which keeps the range valid for std::clamp.
        static const Bounds value = [] {
            const qint64 minimum = std::max<qint64>(25, qEnvironmentVariableIntValue("FARHAVEN_BLACKLIST_TIME_MIN"));
            const int configuredMaximum = qEnvironmentVariableIntValue("FARHAVEN_BLACKLIST_TIME_MAX");
            const qint64 maximum = std::max<qint64>(minimum, configuredMaximum > 0 ? configuredMaximum : 24 * 60 * 60);
            return Bounds { minimum, maximum };
        }();
        return value;
    }

    SyncJournalErrorBlacklistRecord createBlacklistEntry(const SyncJournalErrorBlacklistRecord &old, const SyncFileItem &item)
    {
        SyncJournalErrorBlacklistRecord entry;
        entry._file = item._file;
        entry._errorString = item._errorString;
        entry._lastTryModtime = item._modtime;
        entry._lastTryEtag = item._etag;
        entry._lastTryTime = QDateTime::currentSecsSinceEpoch();
        entry._renameTarget = item._renameTarget;
        entry._requestId = item._requestId;
        entry._retryCount = old._retryCount + 1;
        // Starting from 0, repeated failures give 25, 125, 625, 3125, 15625 and 78125 seconds,
        // then 86400 with the default bounds; the clamp below lifts the initial 0.
        entry._ignoreDuration = old._ignoreDuration * 5;

        // This cap comes before the clamp, so a configured minimum above 3600 still wins.
        if (item._httpErrorCode == 403) {
            qCWarning(lcPropagator) << "Probably firewall error: " << item._httpErrorCode << ", blacklisting up to 1h only";
            entry._ignoreDuration = std::min<qint64>(entry._ignoreDuration, 3600);
        } else if (item._httpErrorCode == 413 || item._httpErrorCode == 415) {
            qCWarning(lcPropagator) << "Fatal Error condition" << item._httpErrorCode << ", maximum blacklist ignore time!";
            entry._ignoreDuration = bounds().maximum;
        }
        if (item._httpErrorCode == 507 && old._errorCategory == SyncJournalErrorBlacklistRecord::InsufficientRemoteStorage
            && entry._lastTryTime < old._lastTryTime + old._ignoreDuration) {
            // Tried before its wait was over (its folder's content changed, or
            // it went with the other refused uploads): a full server is no
            // fuller for that, and the wait starts again as long as it was.
            entry._ignoreDuration = old._ignoreDuration;
        }
        entry._ignoreDuration = std::clamp(entry._ignoreDuration, bounds().minimum, bounds().maximum);

        // Must follow the clamp, which would turn the 0 back into the minimum.
        if (item._status == SyncFileItem::SoftError)
            entry._ignoreDuration = 0; // recorded, never skipped
        if (item._httpErrorCode == 507)
            entry._errorCategory = SyncJournalErrorBlacklistRecord::InsufficientRemoteStorage;
        return entry;
    }

    bool mayBeBlacklisted(const SyncFileItem &item)
    {
        if (item._errorMayBeBlacklisted)
            return true;
        const bool serverError = item._httpErrorCode != 0;
        return serverError
            && (item._status == SyncFileItem::NormalError || item._status == SyncFileItem::SoftError || item._status == SyncFileItem::DetailError);
    }

} // namespace

qint64 blacklistMinimumIgnoreDuration()
{
    return bounds().minimum;
}

qint64 blacklistMaximumIgnoreDuration()
{
    return bounds().maximum;
}

void blacklistUpdate(SyncJournalDb *journal, SyncFileItem &item)
{
    const SyncJournalErrorBlacklistRecord old = journal->errorBlacklistEntry(item._file);
    if (!mayBeBlacklisted(item)) {
        if (old.isValid())
            journal->wipeErrorBlacklistEntry(item._file);
        return;
    }

    // The entry is built from the status the item failed with, before the changes below.
    const SyncJournalErrorBlacklistRecord entry = createBlacklistEntry(old, item);
    journal->setErrorBlacklistEntry(entry);

    if (item._hasBlacklistEntry && entry._ignoreDuration > 0) {
        item._status = SyncFileItem::BlacklistedError;
        qCInfo(lcPropagator) << "blacklisting " << item._file << " for " << entry._ignoreDuration << ", retry count " << entry._retryCount;
        return;
    }
    // The first soft error stores count 1 and stays soft; the second stores 2 and is shown as a
    // normal error, though its stored duration remains 0.
    if (item._status == SyncFileItem::SoftError && entry._retryCount > 1) {
        qCWarning(lcPropagator) << "escalating soft error on " << item._file << " to normal error, " << item._httpErrorCode;
        item._status = SyncFileItem::NormalError;
    }
}

} // namespace FHC
