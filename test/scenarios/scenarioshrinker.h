#pragma once

// Makes a failing scenario smaller: drops one operation or fault at a time,
// last first, and keeps it dropped while the scenario still fails.

#include "scenarios/scenariorunner.h"

#include <functional>

namespace Scenarios {

class ScenarioShrinker
{
public:
    /// At most `attempts` replays.
    static ScenarioResult shrink(const ScenarioConfig &config, const ScenarioResult &failing, int attempts = 60);
};

} // namespace Scenarios
