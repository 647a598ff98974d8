#pragma once

#include <QByteArray>
#include <QtGlobal>

namespace FHC {
namespace TestServer {

/**
 * The single "bytes=" range a GET asks for, resolved against the size of the
 * content. Anything we do not understand (several ranges, other units) is
 * answered with the whole content, as servers do.
 */
struct ByteRange
{
    enum class Kind { Whole, Partial, Unsatisfiable };
    Kind kind = Kind::Whole;
    qint64 from = 0;
    qint64 length = 0;

    static ByteRange parse(const QByteArray &rangeHeader, qint64 size);
    // "bytes from-last/size" for a partial answer, "bytes */size" for a 416.
    QByteArray contentRange(qint64 size) const;
};

} // namespace TestServer
} // namespace FHC
