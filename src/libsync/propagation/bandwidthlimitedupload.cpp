/*
 * Meters what an upload body may hand out, using two flags and a quota that the bandwidth manager
 * sets. A subclass read asks takeQuota, hands out at most that much and returns the rest; a result
 * of 0 means wait. Raising the allowance queues readyRead, which makes the reader try again.
 */
#include "propagation/bandwidthlimitedupload.h"

#include "propagation/bandwidthmanager.h"

#include <QMetaObject>

namespace FHC {

BandwidthLimitedUpload::BandwidthLimitedUpload(BandwidthManager *bwm, QObject *parent)
    : QIODevice(parent)
    , _bandwidthManager(bwm)
{
    // Registration may set the flags while the subclass is not built yet, so it must not reach
    // readCount(), which is still pure virtual here.
    if (_bandwidthManager)
        _bandwidthManager->registerUploadDevice(this);
}

BandwidthLimitedUpload::~BandwidthLimitedUpload()
{
    unregisterFromManager();
}

bool BandwidthLimitedUpload::isSequential() const
{
    return false;
}

bool BandwidthLimitedUpload::atEnd() const
{
    return readCount() >= size();
}

qint64 BandwidthLimitedUpload::bytesAvailable() const
{
    // The base keeps what readData gave beyond the reader's position.
    const qint64 buffered = qMax<qint64>(0, readCount() - pos());
    // With size 100, 60 handed out and the reader at 40, 20 bytes are buffered and 60 are
    // available.
    return size() - readCount() + buffered;
}

BandwidthManager *BandwidthLimitedUpload::bandwidthManager() const
{
    return _bandwidthManager;
}

void BandwidthLimitedUpload::leaveBandwidthManager()
{
    unregisterFromManager();
    // Cleared only after unregistering, which needs the pointer.
    _bandwidthManager = nullptr;
    _bandwidthLimited = false;
    _choked = false;
}

void BandwidthLimitedUpload::slotJobUploadProgress(qint64 sent, qint64 t)
{
    if (sent == 0 || t == 0)
        return;
    _readWithProgress = sent;
}

void BandwidthLimitedUpload::giveBandwidthQuota(qint64 bwq)
{
    if (atEnd())
        return;
    _bandwidthQuota = bwq;
    wakeReader();
}

void BandwidthLimitedUpload::setBandwidthLimited(bool limited)
{
    _bandwidthLimited = limited;
    wakeReader();
}

void BandwidthLimitedUpload::setChoked(bool choked)
{
    _choked = choked;
    if (!choked)
        wakeReader();
}

qint64 BandwidthLimitedUpload::takeQuota(qint64 wanted)
{
    if (wanted < 1 || _choked)
        return 0;
    if (!_bandwidthLimited)
        return wanted;
    // A quota of 300 grants 300 of 1000 wanted bytes; the next call gets 0 until new quota
    // arrives.
    const qint64 granted = qMin(wanted, _bandwidthQuota);
    if (granted < 1)
        return 0;
    _bandwidthQuota -= granted;
    return granted;
}

void BandwidthLimitedUpload::returnQuota(qint64 unused)
{
    // Unlimited reads took nothing from the quota, so they give nothing back.
    if (_bandwidthLimited && unused > 0)
        _bandwidthQuota += unused;
}

void BandwidthLimitedUpload::unregisterFromManager()
{
    if (_bandwidthManager)
        _bandwidthManager->unregisterUploadDevice(this);
}

void BandwidthLimitedUpload::wakeReader()
{
    // Queued, so the network layer asks again after the manager's timer slot.
    QMetaObject::invokeMethod(this, "readyRead", Qt::QueuedConnection);
}

} // namespace FHC
