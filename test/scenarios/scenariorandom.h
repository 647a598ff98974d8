#pragma once

// Every random choice of a scenario comes from a generator seeded with the
// scenario's seed, so the seed alone replays it, on any compiler and standard
// library: the engine's output is fixed by the standard, and the mappings of
// its numbers to ranges and chances are our own, not the library's.

#include <QByteArray>
#include <QString>
#include <QVector>

#include <cstdint>
#include <random>

namespace Scenarios {

class ScenarioRandom
{
public:
    explicit ScenarioRandom(std::uint64_t seed)
        : _engine(seed)
    {
    }

    /// 0 to n - 1.
    int below(int n);
    /// True with probability p.
    bool chance(double p);
    template <typename T>
    const T &pick(const QVector<T> &from) { return from.at(below(from.size())); }

    /// A name that no exclude pattern matches: plain, with spaces, non-ASCII,
    /// a leading dot, or close to 255 bytes.
    QString name();
    /// A file size: mostly small, now and then a few transfer blocks.
    int size();
    /// `size` bytes that begin with a tag unique in the scenario, so that a
    /// version can be found again by its content.
    QByteArray content(int size);

private:
    std::mt19937_64 _engine;
    int _nextVersion = 1;
};

} // namespace Scenarios
