#!/usr/bin/env bash
# Soak of the randomized sync scenarios: N seeds (default 1000), consecutive
# from a first seed (default: a random one), split over J processes (default:
# one per core). Prints one summary: scenarios run and how long it took, the
# failing seeds with their first problem, and how many runs each round needed
# to come to rest once the faults were off.
#   scripts/soak-scenarios.sh [N] [first-seed] [jobs]
# A failing seed replays with
#   QUAYSTONE_SCENARIO_SEED=<seed> ./scripts/test-env.sh build/bin/testSyncScenarios replay
set -euo pipefail
cd "$(dirname "$0")/.."
count="${1:-1000}"
first="${2:-$(( (RANDOM << 15 | RANDOM) + 1 ))}"
jobs="${3:-$(nproc)}"
logs=$(mktemp -d -t quaystone-soak.XXXXXX)
# A soak runs far longer than QtTest allows one test function by default.
export QTEST_FUNCTION_TIMEOUT=$((24 * 3600 * 1000))

started=$(date +%s)
per=$(( (count + jobs - 1) / jobs ))
seed=$first
left=$count
part=0
while [ "$left" -gt 0 ]; do
  n=$(( left < per ? left : per ))
  QUAYSTONE_SCENARIO_SOAK=$n QUAYSTONE_SCENARIO_SOAK_START=$seed \
    ./scripts/test-env.sh build/bin/testSyncScenarios soak -maxwarnings 0 >"$logs/$part.log" 2>&1 &
  seed=$((seed + n))
  left=$((left - n))
  part=$((part + 1))
done
wait || true
elapsed=$(( $(date +%s) - started ))

# Each part ends with "scenarios run: X in Y s; failures: Z", its failing
# seeds, and "runs to converge ...: K runs: M rounds; ...".
strip() { sed -e 's/^[^\t]*\t//'; }
run=0
failures=0
unfinished=""
for log in "$logs"/*.log; do
  summary=$(grep -a "scenarios run:" "$log" | strip || true)
  if [ -z "$summary" ]; then
    unfinished="$unfinished $log"
    continue
  fi
  run=$(( run + $(sed -E 's/.*scenarios run: ([0-9]+).*/\1/' <<<"$summary") ))
  failures=$(( failures + $(sed -E 's/.*failures: ([0-9]+).*/\1/' <<<"$summary") ))
done
echo "scenarios run: $run of $count (seeds $first to $((first + count - 1))) in $elapsed s on $jobs processes; failures: $failures"
grep -ah "^QINFO.*   seed [0-9]*:" "$logs"/*.log | strip | sed 's/^ */  /' || true
grep -ah "runs to converge" "$logs"/*.log | strip | grep -oE '[0-9]+ runs: [0-9]+ rounds' |
  awk '{ rounds[$1] += $3 } END { for (r in rounds) print r, rounds[r] }' | sort -n |
  awk '{ line = line sprintf(" %s runs: %d rounds;", $1, $2) } END { print "runs to converge (after faults off):" line }'
if [ -n "$unfinished" ]; then
  echo "parts that did not finish (see their logs):$unfinished"
  grep -ah "still running after" $unfinished | sed 's/^/  /' || true
  exit 1
fi
echo "logs: $logs"
[ "$failures" -eq 0 ]
