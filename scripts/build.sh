#!/usr/bin/env bash
# Configures and builds into ./build (or $QUAYSTONE_BUILD_DIR): the given
# targets, or everything.
#   scripts/build.sh [target...]
set -euo pipefail
cd "$(dirname "$0")/.."
build_dir="${QUAYSTONE_BUILD_DIR:-build}"
configure=(-G Ninja -DCMAKE_BUILD_TYPE="${QUAYSTONE_BUILD_TYPE:-Debug}")
# QUAYSTONE_BATCH_BUILD=1 sets a new build folder up to compile in batches:
# much quicker from nothing, slower after an edit. A folder keeps its setting.
if [ -n "${QUAYSTONE_BATCH_BUILD:-}" ] && [ ! -f "$build_dir/CMakeCache.txt" ]; then
  configure+=(-DQUAYSTONE_BATCH_BUILD=ON)
fi
cmake -S . -B "$build_dir" "${configure[@]}" >/dev/null
targets=()
for target in "$@"; do
  targets+=(--target "$target")
done
cmake --build "$build_dir" "${targets[@]}"
