#!/usr/bin/env bash
# Runs a command in the test environment: offscreen Qt, UTC, C.UTF-8, no proxy,
# a throw-away HOME and XDG directories, a private D-Bus session and an unlocked
# secret service. Usage: scripts/test-env.sh <command> [args...]
set -euo pipefail

if [ -z "${QUAYSTONE_TEST_ENV_INNER:-}" ]; then
  scratch=$(mktemp -d -t quaystone-test.XXXXXX)
  # The keyring daemon may still be writing its files as it goes; one retry after it has.
  trap 'rm -rf "$scratch" 2>/dev/null || { sleep 1; rm -rf "$scratch"; } || true' EXIT
  mkdir -p "$scratch/home" "$scratch/config" "$scratch/data" "$scratch/cache" "$scratch/state" "$scratch/runtime"
  chmod 700 "$scratch/runtime"

  export HOME="$scratch/home"
  export XDG_CONFIG_HOME="$scratch/config"
  export XDG_DATA_HOME="$scratch/data"
  export XDG_CACHE_HOME="$scratch/cache"
  export XDG_STATE_HOME="$scratch/state"
  export XDG_RUNTIME_DIR="$scratch/runtime"
  export QT_QPA_PLATFORM=offscreen
  export QT_QUICK_BACKEND=software
  export LANG=C.UTF-8 LC_ALL=C.UTF-8
  export TZ=UTC
  unset http_proxy https_proxy HTTP_PROXY HTTPS_PROXY all_proxy ALL_PROXY ftp_proxy FTP_PROXY
  export no_proxy=127.0.0.1,localhost NO_PROXY=127.0.0.1,localhost
  export QTWEBENGINE_DISABLE_SANDBOX=1
  export QTWEBENGINE_CHROMIUM_FLAGS="--no-sandbox --disable-gpu --single-process"
  # Keep ccache's store where it was; the throw-away HOME would hide it.
  export QUAYSTONE_TEST_ENV_INNER=1

  status=0
  dbus-run-session -- "$0" "$@" || status=$?
  exit $status
fi

# Inside the private session bus: start an unlocked keyring with a throw-away password.
keyring_password=$(head -c 24 /dev/urandom | base64)
eval "$(printf '%s' "$keyring_password" | gnome-keyring-daemon --unlock --components=secrets)"
export GNOME_KEYRING_CONTROL SSH_AUTH_SOCK 2>/dev/null || true

status=0
"$@" || status=$?
kill "${GNOME_KEYRING_PID:-}" 2>/dev/null || true
exit $status
