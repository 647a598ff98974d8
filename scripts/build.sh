#!/usr/bin/env bash
# Configures and builds into ./build (or $QUAYSTONE_BUILD_DIR).
set -euo pipefail
cd "$(dirname "$0")/.."
build_dir="${QUAYSTONE_BUILD_DIR:-build}"
cmake -S . -B "$build_dir" -G Ninja -DCMAKE_BUILD_TYPE="${QUAYSTONE_BUILD_TYPE:-Debug}" >/dev/null
# When the configuration changed (new sources after a merge), let AUTOMOC
# rescan every target: its own dependency tracking misses added headers.
find "$build_dir" -path '*_autogen/timestamp' ! -newer "$build_dir/build.ninja" -delete
cmake --build "$build_dir"
