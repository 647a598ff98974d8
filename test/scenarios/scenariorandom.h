#pragma once

// Every random choice of a scenario comes from one generator seeded with the
// scenario's seed, so the seed alone replays it.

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

    int below(int n) { return n <= 1 ? 0 : static_cast<int>(std::uniform_int_distribution<int>(0, n - 1)(_engine)); }
    bool chance(double p) { return std::uniform_real_distribution<double>(0.0, 1.0)(_engine) < p; }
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
