/*
 * Lays a request body out as one run of segments: framing text held in memory, and devices that
 * are read on demand. The constructor fixes every start offset and the total size before the first
 * read. A read takes quota, finds the segment under `_position`, copies from it and goes on until
 * the allowance is spent or a device has nothing to give. Seeking moves only `_position`; a device
 * is repositioned when its segment is next read.
 */
#include "propagation/multipartuploaddevice.h"

#include <QRandomGenerator>

#include <algorithm>
#include <cstring>

namespace FHC {

namespace {

    QByteArray randomBoundary()
    {
        // Random enough that no file's content holds it by chance.
        quint32 words[6];
        // 24 random bytes become 48 hex digits, 58 characters with the prefix, which stays within
        // the 70 that RFC 2046 allows.
        QRandomGenerator::global()->fillRange(words);
        return "quaystone-" + QByteArray(reinterpret_cast<const char *>(words), sizeof words).toHex();
    }

} // namespace

MultiPartUploadDevice::MultiPartUploadDevice(const QVector<Part> &parts, BandwidthManager *bwm, QObject *parent)
    : BandwidthLimitedUpload(bwm, parent)
    , _boundary(randomBoundary())
{
    QByteArray text;
    for (const Part &part : parts) {
        text += "--" + _boundary + "\r\n";
        for (auto it = part.headers.cbegin(); it != part.headers.cend(); ++it)
            text += it.key() + ": " + it.value() + "\r\n";
        text += "\r\n";
        // A device that is empty now gets no segment and no connection; its headers and closing
        // line break run on into the next text segment.
        if (part.device && part.device->size() > 0) {
            appendText(text);
            text.clear();
            appendDevice(part.device);
        }
        text += "\r\n";
    }
    text += "--" + _boundary + "--\r\n";
    appendText(text);
}

void MultiPartUploadDevice::appendText(const QByteArray &text)
{
    Segment segment;
    segment.start = _size;
    segment.size = text.size();
    segment.text = text;
    _segments.push_back(segment);
    _size += segment.size;
}

void MultiPartUploadDevice::appendDevice(QIODevice *device)
{
    Segment segment;
    segment.start = _size;
    // Measured once: bytes a device gains later are not sent, as the body's size must not change
    // under the request.
    segment.size = device->size();
    segment.device = device;
    _segments.push_back(segment);
    _size += segment.size;
    // A part that had nothing to give says so when it has.
    connect(device, &QIODevice::readyRead, this, &QIODevice::readyRead);
}

QByteArray MultiPartUploadDevice::contentType() const
{
    return "multipart/related; boundary=\"" + _boundary + '"';
}

bool MultiPartUploadDevice::open(QIODevice::OpenMode mode)
{
    // ReadWrite contains the WriteOnly bit, so it is refused too.
    if (mode & (QIODevice::WriteOnly | QIODevice::Append | QIODevice::Truncate)) {
        setErrorString(tr("An upload device can only be read"));
        return false;
    }
    _position = 0;
    return QIODevice::open(mode);
}

qint64 MultiPartUploadDevice::size() const
{
    return _size;
}

bool MultiPartUploadDevice::seek(qint64 pos)
{
    if (pos < 0 || pos > _size)
        return false;
    if (!QIODevice::seek(pos))
        return false;
    // The parts are positioned when they are read next.
    _position = pos;
    return true;
}

const MultiPartUploadDevice::Segment &MultiPartUploadDevice::segmentAt(qint64 pos) const
{
    // Finds the first segment that starts after `pos` and steps back one. With starts 0, 120 and
    // 620, position 120 gives the second segment. `pos` must lie in [0, _size); the first start is
    // 0, so there is a segment to step back to.
    const auto after = std::upper_bound(_segments.cbegin(), _segments.cend(), pos,
        [](qint64 p, const Segment &segment) { return p < segment.start; });
    return *(after - 1);
}

qint64 MultiPartUploadDevice::readSegment(const Segment &segment, qint64 offset, char *data, qint64 length)
{
    // Text segments are never empty, so an empty text marks a device segment.
    if (!segment.text.isEmpty()) {
        std::memcpy(data, segment.text.constData() + offset, static_cast<size_t>(length));
        return length;
    }
    QIODevice *device = segment.device;
    if (!device) {
        setErrorString(tr("A file of the upload went away while it was being sent"));
        return -1;
    }
    if (device->pos() != offset && !device->seek(offset)) {
        setErrorString(device->errorString());
        return -1;
    }
    const qint64 got = device->read(data, length);
    if (got < 0)
        setErrorString(device->errorString());
    return got;
}

qint64 MultiPartUploadDevice::readData(char *data, qint64 maxlen)
{
    if (_position >= _size) {
        unregisterFromManager();
        return -1;
    }

    // With no quota left the loop is skipped and the read returns 0, which means "later", not the
    // end.
    const qint64 allowed = takeQuota(qMin(maxlen, _size - _position));
    qint64 handed = 0;
    while (handed < allowed) {
        const Segment &segment = segmentAt(_position);
        const qint64 offset = _position - segment.start;
        const qint64 got = readSegment(segment, offset, data + handed, qMin(allowed - handed, segment.size - offset));
        if (got < 0) {
            // If 1000 bytes were allowed and the device fails after 300, 700 go back to the quota.
            returnQuota(allowed - handed);
            // What came goes out; the next read fails.
            return handed > 0 ? handed : -1;
        }
        if (got == 0)
            break; // the part's readyRead resumes the transfer
        handed += got;
        _position += got;
    }
    returnQuota(allowed - handed);
    return handed;
}

qint64 MultiPartUploadDevice::writeData(const char *, qint64)
{
    return -1;
}

} // namespace FHC
