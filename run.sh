#!/usr/bin/env bash
# Installs what is missing, builds, and starts the client.
set -euo pipefail
cd "$(dirname "$0")"
./scripts/install-deps.sh
./scripts/build.sh client
exec "${QUAYSTONE_BUILD_DIR:-build}/bin/Quaystone" "$@"
