#include "propagation/downloadtmpfilename.h"

#include "common/utility.h"

namespace FHC {

namespace {

    constexpr int maxNameUnits = 242;
    constexpr int maxFileNameBytes = 255; // NAME_MAX of the usual file systems

    int utf8Size(uint codePoint)
    {
        return codePoint < 0x80 ? 1 : codePoint < 0x800 ? 2 : codePoint < 0x10000 ? 3 : 4;
    }

    /// The longest prefix of `name` of whole characters within both limits;
    /// a surrogate pair or a multi-byte sequence is never split.
    QString cutName(const QString &name, int maxUnits, int maxBytes)
    {
        int units = 0;
        int bytes = 0;
        while (units < name.size()) {
            const bool pair = name.at(units).isHighSurrogate() && units + 1 < name.size() && name.at(units + 1).isLowSurrogate();
            const int step = pair ? 2 : 1;
            const uint codePoint = pair ? QChar::surrogateToUcs4(name.at(units), name.at(units + 1)) : name.at(units).unicode();
            // A lone surrogate becomes U+FFFD (3 bytes) in UTF-8.
            const int size = utf8Size(codePoint);
            if (units + step > maxUnits || bytes + size > maxBytes)
                break;
            units += step;
            bytes += size;
        }
        return name.left(units);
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
    const int budget = maxFileNameBytes - dot.size() - marker.size() - number.size();
    const QString fileName = dot + cutName(name, maxNameUnits, budget) + marker + number;
    return directory.isEmpty() ? fileName : directory + QLatin1Char('/') + fileName;
}

} // namespace FHC
