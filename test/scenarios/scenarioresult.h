#pragma once

// What one scenario did and found.

#include "scenarios/scenarioop.h"

#include <QSet>
#include <QStringList>
#include <QVector>

#include <cstdint>

namespace Scenarios {

struct ScenarioResult
{
    std::uint64_t seed = 0;
    QSet<int> dropped;
    QStringList failures; // "rule N: ..." or a failure of the harness itself
    QStringList log; // operations, faults and runs, in order
    QVector<Op> ops;
    QVector<int> runsToConverge; // per round, after faults were switched off
    int runBound = 0;

    bool passed() const { return failures.isEmpty(); }
    /// The command that replays this scenario with the same operations dropped.
    QString replayCommand() const;
    QString report() const;
};

} // namespace Scenarios
