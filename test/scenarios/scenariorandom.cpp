#include "scenarios/scenariorandom.h"

#include <cmath>

namespace Scenarios {

namespace {

const QVector<QString> &words()
{
    static const QVector<QString> list { QStringLiteral("alpha"), QStringLiteral("Beta"), QStringLiteral("notes"), QStringLiteral("report 2"),
        QStringLiteral("my file"), QStringLiteral("Ünïcødé"), QStringLiteral("данные"), QStringLiteral("文件"), QStringLiteral("x"),
        QStringLiteral("plan (final)"), QStringLiteral("a+b=c"), QStringLiteral("emoji 🌊") };
    return list;
}

// Cuts to at most `bytes` of UTF-8 without splitting a character.
QString cutToBytes(const QString &text, int bytes)
{
    QString result;
    for (int i = 0; i < text.size(); ++i) {
        const int step = text.at(i).isHighSurrogate() && i + 1 < text.size() ? 2 : 1;
        const QString next = text.mid(i, step);
        if (result.toUtf8().size() + next.toUtf8().size() > bytes)
            break;
        result += next;
        i += step - 1;
    }
    return result;
}

// x * range as a 128-bit number: its high and low 64 bits.
void multiply(std::uint64_t x, std::uint32_t range, std::uint64_t *high, std::uint64_t *low)
{
    const std::uint64_t lowPart = (x & 0xffffffffu) * range;
    const std::uint64_t highPart = (x >> 32) * range + (lowPart >> 32);
    *high = highPart >> 32;
    *low = (highPart << 32) | (lowPart & 0xffffffffu);
}

} // namespace

// Both mappings give what libstdc++'s distributions gave for this engine,
// which the recorded seeds were found with: multiply-and-reject (Lemire's
// method) for a range, and the draw rounded to the nearest double, ties to
// even, over 2^64 for a chance.
int ScenarioRandom::below(int n)
{
    if (n <= 1)
        return 0;
    const auto range = static_cast<std::uint32_t>(n);
    std::uint64_t high = 0;
    std::uint64_t low = 0;
    multiply(_engine(), range, &high, &low);
    if (low < range) {
        const std::uint64_t threshold = (0 - std::uint64_t(range)) % range;
        while (low < threshold)
            multiply(_engine(), range, &high, &low);
    }
    return static_cast<int>(high);
}

bool ScenarioRandom::chance(double p)
{
    const std::uint64_t x = _engine();
    // Rounded by hand: how a conversion rounds is left to the platform.
    int shift = 0;
    while ((x >> shift) >= (std::uint64_t(1) << 53))
        ++shift;
    std::uint64_t kept = x >> shift;
    if (shift > 0) {
        const std::uint64_t rest = x & ((std::uint64_t(1) << shift) - 1);
        const std::uint64_t half = std::uint64_t(1) << (shift - 1);
        if (rest > half || (rest == half && (kept & 1) != 0))
            ++kept;
    }
    const double unit = std::ldexp(static_cast<double>(kept), shift - 64);
    return (unit < 1.0 ? unit : std::nextafter(1.0, 0.0)) < p;
}

QString ScenarioRandom::name()
{
    // One draw after the other: the order of two in one expression is the compiler's choice.
    const QString number = QString::number(below(1000));
    QString base = pick(words()) + number;
    switch (below(8)) {
    case 0:
        base = QLatin1Char('.') + base;
        break;
    case 1: {
        // Close to the 255-byte limit of a name.
        QString longName = base;
        while (longName.toUtf8().size() < 260)
            longName += QLatin1Char(' ') + pick(words());
        base = cutToBytes(longName, 240 + below(15)).trimmed();
        break;
    }
    case 2:
        base += QStringLiteral(".txt");
        break;
    default:
        break;
    }
    return base;
}

int ScenarioRandom::size()
{
    switch (below(10)) {
    case 0:
        return 0;
    case 1:
        return 64 * 1024 + below(3 * 64 * 1024);
    default:
        return below(2000);
    }
}

QByteArray ScenarioRandom::content(int size)
{
    if (size == 0)
        return QByteArray();
    QByteArray data = QByteArray("v") + QByteArray::number(_nextVersion++) + '|';
    data.reserve(size);
    while (data.size() < size)
        data.append(static_cast<char>('a' + below(26)));
    data.truncate(qMax(size, data.indexOf('|') + 1));
    return data;
}

} // namespace Scenarios
