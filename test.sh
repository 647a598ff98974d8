#!/usr/bin/env bash
# Installs what is missing, builds, and runs every test.
set -euo pipefail
cd "$(dirname "$0")"
./scripts/install-deps.sh
# A new build folder compiles in batches: every target is built here.
QUAYSTONE_BATCH_BUILD=1 ./scripts/build.sh
build_dir="${QUAYSTONE_BUILD_DIR:-build}"
status=0
./scripts/test-env.sh ctest --test-dir "$build_dir" --output-on-failure -j "$(nproc)" "$@" || status=$?
if [ "$status" -ne 0 ]; then
  # The failures again at the end, where a truncated log still shows them.
  echo "--- what failed ---"
  grep -a -A4 -E '^(FAIL!|XPASS)|Received a fatal error|Segmentation fault|Subprocess aborted|Exception:' \
    "$build_dir/Testing/Temporary/LastTest.log" 2>/dev/null | cut -c1-300 | tail -n 80 || true
fi
exit "$status"
