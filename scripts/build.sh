#!/usr/bin/env bash
# Configures and builds into ./build (or $QUAYSTONE_BUILD_DIR): the given
# targets, or everything.
#   scripts/build.sh [target...]
set -euo pipefail
cd "$(dirname "$0")/.."
build_dir="${QUAYSTONE_BUILD_DIR:-build}"
cmake -S . -B "$build_dir" -G Ninja -DCMAKE_BUILD_TYPE="${QUAYSTONE_BUILD_TYPE:-Debug}" >/dev/null
targets=()
for target in "$@"; do
  targets+=(--target "$target")
done
cmake --build "$build_dir" "${targets[@]}"
