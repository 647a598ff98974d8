#!/usr/bin/env bash
# Installs the Debian packages the whole project needs, and any named as arguments;
# does nothing when all are present.
set -euo pipefail

packages=(
  build-essential cmake ninja-build ccache pkg-config lld
  qtbase5-dev qtbase5-private-dev qtdeclarative5-dev qtquickcontrols2-5-dev qtwebengine5-dev
  libqt5websockets5-dev libqt5svg5-dev qttools5-dev qttools5-dev-tools
  qtkeychain-qt5-dev libkf5widgetsaddons-dev
  chromium chromium-driver
  libssl-dev openssl libsqlite3-dev zlib1g-dev libzip-dev python3 python3-cryptography
  dbus dbus-x11 gnome-keyring libsecret-tools xvfb libglib2.0-bin
  qml-module-qtquick2 qml-module-qtquick-controls2 qml-module-qtquick-layouts
  qml-module-qtquick-window2 qml-module-qtgraphicaleffects qml-module-qttest
  qml-module-qt-labs-platform qml-module-qtqml-models2 qml-module-org-kde-kirigami2
  fonts-noto-color-emoji
  "$@"
)

# One query for all: a package dpkg has never heard of is missing as well.
installed=$(dpkg-query -W -f='${Package} ${Status}\n' "${packages[@]}" 2>/dev/null | awk '/install ok installed$/ { print $1 }' || true)
missing=()
for p in "${packages[@]}"; do
  if ! grep -qxF "$p" <<<"$installed"; then
    missing+=("$p")
  fi
done

if [ ${#missing[@]} -eq 0 ]; then
  exit 0
fi

echo "Installing: ${missing[*]}"
export DEBIAN_FRONTEND=noninteractive
SUDO=""
if [ "$(id -u)" -ne 0 ]; then SUDO="sudo"; fi
$SUDO apt-get update -qq
$SUDO apt-get install -y -qq --no-install-recommends "${missing[@]}" </dev/null
