#!/usr/bin/env bash
# Installs what is missing, builds the client and the test server to try it
# against, and starts the client.
set -euo pipefail
cd "$(dirname "$0")"
./scripts/install-deps.sh
./scripts/build.sh client quaystone-testserver
exec "${QUAYSTONE_BUILD_DIR:-build}/bin/Quaystone" "$@"
