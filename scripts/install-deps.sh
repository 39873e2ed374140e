#!/usr/bin/env bash
# Installs the Debian packages the build and the tests need. Idempotent: only missing packages
# are installed, and the package lists are refreshed only when something is missing.
set -euo pipefail

packages=(
  build-essential cmake ninja-build ccache pkg-config git python3
  libboost-json1.81-dev libboost1.81-dev
  libicu-dev libssl-dev libfmt-dev libpcre2-dev libyaml-dev
  libcurl4-openssl-dev libsqlite3-dev libzip-dev zipcmp zipmerge ziptool libpugixml-dev
  libgtest-dev libgmock-dev googletest libbenchmark-dev
  osslsigncode openssl wixl msitools libmsi-dev libglib2.0-dev
  libsecret-1-dev libsecret-tools gnome-keyring dbus-daemon
  python3-pip python3-venv unicode-data
)
# npm comes with some builds of nodejs and as a package of its own with Debian's.
if ! command -v npm >/dev/null 2>&1; then
  packages+=(nodejs npm)
fi

missing=()
for p in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
    missing+=("$p")
  fi
done

if [ ${#missing[@]} -eq 0 ]; then
  echo "All build dependencies are installed."
  exit 0
fi

SUDO=""
if [ "$(id -u)" -ne 0 ]; then SUDO="sudo"; fi
echo "Installing: ${missing[*]}"
export DEBIAN_FRONTEND=noninteractive
$SUDO apt-get update -q
$SUDO apt-get install -y -q --no-install-recommends "${missing[@]}"
