#!/usr/bin/env bash
# Installs the Debian packages the build and the tests need. Idempotent: only missing packages
# are installed, and the package lists are refreshed only when something is missing.
set -euo pipefail

packages=(
  build-essential cmake ninja-build ccache pkg-config git python3
  libboost-json1.81-dev libboost1.81-dev
  libicu-dev libssl-dev libfmt-dev libpcre2-dev libyaml-dev
  libcurl4-openssl-dev libsqlite3-dev libexpat1-dev libzip-dev zipcmp zipmerge ziptool libpugixml-dev
  libgtest-dev libgmock-dev googletest libbenchmark-dev
  openssl wixl msitools libmsi-dev libglib2.0-dev
  libsecret-1-dev libsecret-tools gnome-keyring dbus-daemon
  python3-pip python3-venv unicode-data
  qt6-base-dev qt6-svg-dev qt6-qpa-plugins fonts-dejavu-core xvfb xdotool libxml2-utils libxcb1-dev
  dunst qt6-translations-l10n fonts-material-design-icons-iconfont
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

# The tests sign and verify MSIX packages with osslsigncode, which handles that format from 2.6 on;
# bookworm itself has 2.5, its backports 2.9.
signer_version="$(dpkg-query -W -f='${Version}' osslsigncode 2>/dev/null || true)"
need_signer=0
if [ -z "$signer_version" ] || dpkg --compare-versions "$signer_version" lt 2.9; then
  need_signer=1
fi

if [ ${#missing[@]} -eq 0 ] && [ "$need_signer" -eq 0 ]; then
  echo "All build dependencies are installed."
  exit 0
fi

SUDO=""
if [ "$(id -u)" -ne 0 ]; then SUDO="sudo"; fi
export DEBIAN_FRONTEND=noninteractive
if [ "$need_signer" -eq 1 ] && ! grep -rqs "bookworm-backports" /etc/apt/sources.list /etc/apt/sources.list.d/; then
  echo "Adding the bookworm-backports source"
  printf 'Types: deb\nURIs: http://deb.debian.org/debian\nSuites: bookworm-backports\nComponents: main\nSigned-By: %s\n' \
    /usr/share/keyrings/debian-archive-keyring.gpg |
    $SUDO tee /etc/apt/sources.list.d/bookworm-backports.sources >/dev/null
fi
$SUDO apt-get update -q
if [ ${#missing[@]} -gt 0 ]; then
  echo "Installing: ${missing[*]}"
  $SUDO apt-get install -y -q --no-install-recommends "${missing[@]}"
fi
if [ "$need_signer" -eq 1 ]; then
  echo "Installing: osslsigncode from bookworm-backports"
  $SUDO apt-get install -y -q --no-install-recommends -t bookworm-backports osslsigncode
fi
