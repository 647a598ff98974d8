#pragma once

#include "quaystonesyncexport.h"

#include <QIODevice>
#include <QPointer>

namespace FHC {

class BandwidthManager;

/**
 * An upload body that the bandwidth manager meters: it registers itself on
 * construction and hands out no more than the flags and quota allow. A
 * throttled read returns 0 bytes; a queued `readyRead` asks the network
 * layer to read again once more may go.
 *
 * Subclasses ask `takeQuota` before they hand out bytes and count what they
 * handed out in `readCount`. Not sequential, so a failed request can seek
 * back and send the body again.
 */
class QUAYSTONESYNC_EXPORT BandwidthLimitedUpload : public QIODevice
{
    Q_OBJECT
public:
    /// Registers with the manager, when there is one.
    explicit BandwidthLimitedUpload(BandwidthManager *bwm, QObject *parent = nullptr);
    ~BandwidthLimitedUpload() override;

    bool isSequential() const override;
    bool atEnd() const override;
    qint64 bytesAvailable() const override;

    /// Replaces (does not add to) the bytes that may still go while limited.
    void giveBandwidthQuota(qint64 bwq);
    void setBandwidthLimited(bool limited);
    void setChoked(bool choked);

    bool isBandwidthLimited() const { return _bandwidthLimited; }
    bool isChoked() const { return _choked; }
    qint64 bandwidthQuota() const { return _bandwidthQuota; }
    /// Bytes handed out so far.
    virtual qint64 readCount() const = 0;
    /// Bytes the upload last reported as sent.
    qint64 readWithProgress() const { return _readWithProgress; }

    BandwidthManager *bandwidthManager() const;
    /// Leaves the manager for good and reads freely from then on: for a body
    /// that another upload, metered itself, reads from.
    void leaveBandwidthManager();

public slots:
    void slotJobUploadProgress(qint64 sent, qint64 t);

protected:
    /// How many of `wanted` bytes may go now; those are taken from the quota.
    qint64 takeQuota(qint64 wanted);
    /// Gives back quota taken for bytes that could not be handed out after all.
    void returnQuota(qint64 unused);
    void unregisterFromManager();
    void wakeReader();

private:
    QPointer<BandwidthManager> _bandwidthManager;
    qint64 _bandwidthQuota = 0;
    qint64 _readWithProgress = 0;
    bool _bandwidthLimited = false;
    bool _choked = false;
};

} // namespace FHC
