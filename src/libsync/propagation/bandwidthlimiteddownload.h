#pragma once

#include "quaystonesyncexport.h"

#include <QtGlobal>

class QObject;

namespace FHC {

/**
 * What the bandwidth manager needs of a download that it meters: flags that
 * stop or bound its reading, a quota, and how far the file has come.
 * The download job implements it; the manager never owns the download.
 */
class QUAYSTONESYNC_EXPORT BandwidthLimitedDownload
{
public:
    virtual ~BandwidthLimitedDownload() = default;

    /// The object whose `destroyed` signal ends the registration. It is also
    /// the key that unregisterDownloadJob() takes, since the interface can no
    /// longer be reached once destruction has begun.
    virtual QObject *downloadObject() = 0;

    /// While limited, the download reads no more than its quota.
    virtual void setBandwidthLimited(bool limited) = 0;
    /// While choked, the download reads nothing.
    virtual void setChoked(bool choked) = 0;
    /// Replaces (does not add to) the bytes the download may still read.
    virtual void giveBandwidthQuota(qint64 bytes) = 0;
    /// Bytes of the file received so far, a resumed start included.
    virtual qint64 currentDownloadPosition() const = 0;
};

} // namespace FHC
