#!/usr/bin/env bash
# Screenshots of what the program shows a person, for review by eye (not run
# by CI). Builds the harness in test/screenshots and runs it on a virtual X
# display; each window is opened the way the program opens it and saved as a
# PNG in build/screenshots/ (or $QUAYSTONE_BUILD_DIR/screenshots/):
#   delete-confirmation.png  deleting an item whose name holds markup
#   conflict-dialog.png      the two versions of a conflicting file, one checked
#   invalid-filename.png     renaming a file whose name this system refuses
#   sharing-error.png        a failed public link, the server's message as plain text
#   move-item.png            choosing where to move an item
#   relogin-flow2.png        logging in again through the browser, counting down to the next poll
#   relogin-webview.png      logging in again inside the embedded web view, the server's login form
#   client-certificate.png   choosing a client certificate after a failed import, the error in red
# Needs xvfb-run (Debian package xvfb) and xauth.
#   scripts/screenshots.sh
set -euo pipefail
cd "$(dirname "$0")/.."
build_dir="${QUAYSTONE_BUILD_DIR:-build}"
./scripts/build.sh quaystone-screenshots
out="$build_dir/screenshots"
mkdir -p "$out"
# A throw-away home: the harness writes nothing into the user's own settings.
scratch=$(mktemp -d -t quaystone-screenshots.XXXXXX)
trap 'rm -rf "$scratch"' EXIT
mkdir -m 700 "$scratch/runtime"
HOME="$scratch" XDG_CONFIG_HOME="$scratch/config" XDG_DATA_HOME="$scratch/data" XDG_CACHE_HOME="$scratch/cache" \
  XDG_RUNTIME_DIR="$scratch/runtime" LANG=C.UTF-8 LC_ALL=C.UTF-8 QT_QPA_PLATFORM=xcb \
  QTWEBENGINE_DISABLE_SANDBOX=1 QTWEBENGINE_CHROMIUM_FLAGS="--no-sandbox --disable-gpu" \
  xvfb-run -a -s "-screen 0 1280x1024x24" "$build_dir/bin/quaystone-screenshots" "$out"
ls -1 "$out"/*.png
