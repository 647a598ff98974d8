#pragma once

#include "propagation/bandwidthlimitedupload.h"
#include "quaystonesyncexport.h"

#include <QFile>

namespace FHC {

/**
 * A read-only window [start, start + size) of a local file, used as the body
 * of an upload. It hands out only what the bandwidth manager allows; a
 * throttled read returns 0 bytes and a queued `readyRead` resumes it.
 * Not sequential, so a failed request can seek back and send it again.
 */
class QUAYSTONESYNC_EXPORT UploadDevice : public BandwidthLimitedUpload
{
    Q_OBJECT
public:
    UploadDevice(const QString &fileName, qint64 start, qint64 size, BandwidthManager *bwm);
    ~UploadDevice() override;

    bool open(QIODevice::OpenMode mode) override;
    void close() override;
    qint64 size() const override;
    bool seek(qint64 pos) override;

    /// Bytes handed out so far, relative to the start of the range.
    qint64 readCount() const override { return _read; }

protected:
    qint64 readData(char *data, qint64 maxlen) override;
    qint64 writeData(const char *data, qint64 len) override;

private:
    qint64 allowedReadLength(qint64 maxlen);
    /// Reads the next block of the range into the read-ahead buffer: its size, or -1.
    qint64 readAhead(qint64 wanted);
    void dropReadAhead();

    QFile _file;
    qint64 _start = 0;
    qint64 _size = 0;
    qint64 _read = 0;
    /// Bytes read from the file and not yet handed out: the network asks
    /// for 16 KiB at a time, the file is read a block at a time.
    QByteArray _ahead;
    int _aheadPos = 0;
};

} // namespace FHC
