#!/bin/sh
# Soak of the randomized sync scenarios: runs N random seeds (default 1000)
# and prints the scenarios run, the failing seeds with their first problem,
# and how many runs each round needed to come to rest.
#   scripts/soak-scenarios.sh [N] [first-seed]
# With a first seed the seeds are first-seed, first-seed+1, ...; a failing
# seed replays with QUAYSTONE_SCENARIO_SEED=<seed> ... testSyncScenarios replay.
set -e
cd "$(dirname "$0")/.."
export QUAYSTONE_SCENARIO_SOAK="${1:-1000}"
if [ -n "$2" ]; then
  export QUAYSTONE_SCENARIO_SOAK_START="$2"
fi
exec ./scripts/test-env.sh build/bin/testSyncScenarios soak -maxwarnings 0
