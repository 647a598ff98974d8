/*
 * Turns a Range header into an offset and a length within content of a known size, and formats the
 * matching Content-Range value; callers look at kind first to choose the answer.
 */
#include "server/byterange.h"

#include <QRegularExpression>

namespace FHC {
namespace TestServer {

ByteRange ByteRange::parse(const QByteArray &rangeHeader, qint64 size)
{
    ByteRange r;
    r.length = size;
    const QByteArray range = rangeHeader.trimmed();
    static const QRegularExpression single(QStringLiteral("^bytes=(\\d*)-(\\d*)$"));
    const auto m = single.match(QString::fromLatin1(range));
    // The pattern also matches "bytes=-", which names no range, so both captures are checked. The
    // result stays Whole with the full length.
    if (range.isEmpty() || !m.hasMatch() || (m.captured(1).isEmpty() && m.captured(2).isEmpty()))
        return r;
    if (m.captured(1).isEmpty()) {
        const qint64 suffix = m.captured(2).toLongLong();
        // Counts from the end: with size 1000, "-200" gives from 800 and length 200, and "-5000"
        // is cut to the whole 1000 bytes.
        r.from = qMax<qint64>(0, size - suffix);
        r.length = size - r.from;
    } else {
        r.from = m.captured(1).toLongLong();
        // The last position is inclusive and cut to the content: with size 1000, "900-" and
        // "900-5000" both end at 999, giving length 100. "1000-" starts past the end and is
        // Unsatisfiable.
        const qint64 last = m.captured(2).isEmpty() ? size - 1 : qMin(size - 1, m.captured(2).toLongLong());
        if (r.from >= size || last < r.from) {
            r.kind = Kind::Unsatisfiable;
            return r;
        }
        r.length = last - r.from + 1;
    }
    r.kind = Kind::Partial;
    return r;
}

QByteArray ByteRange::contentRange(qint64 size) const
{
    if (kind == Kind::Unsatisfiable)
        return "bytes */" + QByteArray::number(size);
    return "bytes " + QByteArray::number(from) + '-' + QByteArray::number(from + length - 1) + '/' + QByteArray::number(size);
}

} // namespace TestServer
} // namespace FHC
