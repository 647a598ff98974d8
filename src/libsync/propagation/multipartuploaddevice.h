#pragma once

#include "propagation/bandwidthlimitedupload.h"
#include "quaystonesyncexport.h"

#include <QByteArray>
#include <QMap>
#include <QPointer>
#include <QVector>

#include <vector>

namespace FHC {

/**
 * The body of a multipart/related request, framed as RFC 2046 has it and
 * read part after part from one opened device per part. It is metered as one
 * upload: the parts go one after the other, so the request as a whole takes
 * the limit. A throttled read, or a part with nothing to give yet, returns
 * what there is, 0 bytes included; the quota's or the part's `readyRead`
 * resumes it. Qt's own multipart body cannot be throttled this way: it loops
 * on a part until the part gives bytes, which holds the thread that would
 * hand out the quota.
 *
 * The devices stay their owner's; the body only reads and positions them.
 * Not sequential, so a request can be sent again from the start.
 */
class QUAYSTONESYNC_EXPORT MultiPartUploadDevice : public BandwidthLimitedUpload
{
    Q_OBJECT
public:
    struct Part
    {
        QIODevice *device = nullptr;
        /// Written in the map's order, which is ascending byte order of the names.
        QMap<QByteArray, QByteArray> headers;
    };

    MultiPartUploadDevice(const QVector<Part> &parts, BandwidthManager *bwm, QObject *parent = nullptr);

    /// The request's Content-Type: the related type with this body's boundary.
    QByteArray contentType() const;

    bool open(QIODevice::OpenMode mode) override;
    qint64 size() const override;
    bool seek(qint64 pos) override;
    qint64 readCount() const override { return _position; }

protected:
    qint64 readData(char *data, qint64 maxlen) override;
    qint64 writeData(const char *data, qint64 len) override;

private:
    /// A stretch of the body: framing text, or a part's content.
    struct Segment
    {
        qint64 start = 0;
        qint64 size = 0;
        QByteArray text;
        QPointer<QIODevice> device;
    };

    void appendText(const QByteArray &text);
    void appendDevice(QIODevice *device);
    const Segment &segmentAt(qint64 pos) const;
    /// Up to `length` bytes of the segment from `offset`: the count, 0 when a
    /// part has nothing yet, or -1 with the error text set.
    qint64 readSegment(const Segment &segment, qint64 offset, char *data, qint64 length);

    QByteArray _boundary;
    std::vector<Segment> _segments;
    qint64 _size = 0;
    qint64 _position = 0;
};

} // namespace FHC
