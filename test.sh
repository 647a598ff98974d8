#!/usr/bin/env bash
# Installs what is missing, builds, and runs every test.
set -euo pipefail
cd "$(dirname "$0")"
./scripts/install-deps.sh
./scripts/build.sh
build_dir="${QUAYSTONE_BUILD_DIR:-build}"
exec ./scripts/test-env.sh ctest --test-dir "$build_dir" --output-on-failure -j "$(nproc)" "$@"
