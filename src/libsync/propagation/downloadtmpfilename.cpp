/*
 * Splits off the directory, shortens only the last path component to make room for the random
 * suffix, and joins the two again.
 */
#include "propagation/downloadtmpfilename.h"

#include "common/utility.h"

namespace FHC {

namespace {

    constexpr int maxNameUnits = 242;

} // namespace

QString createDownloadTmpFileName(const QString &previous)
{
    const int slash = previous.lastIndexOf(QLatin1Char('/'));
    const QString directory = slash > 0 ? previous.left(slash) : QString();
    const QString name = slash >= 0 ? previous.mid(slash + 1) : previous;

    const QString number = QString::number(Utility::rand(), 16);
    const QString dot = QStringLiteral(".");
    const QString marker = QStringLiteral(".~");
    // The added parts are plain ASCII, so size() counts bytes: eight hex digits leave
    // maxFileNameBytes minus 11 for the name.
    const int budget = Utility::maxFileNameBytes - dot.size() - marker.size() - number.size();
    const QString fileName = dot + Utility::leftWithin(name, budget, maxNameUnits) + marker + number;
    return directory.isEmpty() ? fileName : directory + QLatin1Char('/') + fileName;
}

} // namespace FHC
