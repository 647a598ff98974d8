#include "propagation/downloadtmpfilename.h"

#include "common/utility.h"

namespace FHC {

namespace {

    constexpr int maxNameUnits = 242;

    /// At most `maxNameUnits` UTF-16 units of `name`, without splitting a pair.
    QString leftUnits(const QString &name)
    {
        if (name.size() <= maxNameUnits)
            return name;
        const bool splitsPair = name.at(maxNameUnits - 1).isHighSurrogate() && name.at(maxNameUnits).isLowSurrogate();
        return name.left(splitsPair ? maxNameUnits - 1 : maxNameUnits);
    }

} // namespace

QString createDownloadTmpFileName(const QString &previous)
{
    const int slash = previous.lastIndexOf(QLatin1Char('/'));
    const QString directory = slash > 0 ? previous.left(slash) : QString();
    const QString name = slash >= 0 ? previous.mid(slash + 1) : previous;

    const QString number = QString::number(Utility::rand(), 16);
    const QString dot = QStringLiteral(".");
    const QString marker = QStringLiteral(".~");
    const int budget = Utility::maxFileNameBytes - dot.size() - marker.size() - number.size();
    const QString fileName = dot + Utility::leftUtf8Bytes(leftUnits(name), budget) + marker + number;
    return directory.isEmpty() ? fileName : directory + QLatin1Char('/') + fileName;
}

} // namespace FHC
