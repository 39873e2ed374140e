#!/usr/bin/env bash
# Builds Qt for the Windows x86-64 desktop program from Debian's own source packages, static, into a
# prefix of its own beside the engine's (scripts/windows/build-deps.sh). A separate script, so the
# engine prefix's key, which hashes build-deps.sh, does not change when Qt's stage does; this
# prefix is keyed by this script, the toolchain file and Qt's source versions alone.
#
# Prints the prefix's path as its last line; with --print-prefix it only prints where the prefix is
# or would be. VKZ_WINDOWS_PREFIX_ROOT moves the cache (default /var/cache/vkz-windows);
# VKZ_BUILD_JOBS sets the parallelism. The cross compiler comes from build-deps.sh.
set -euo pipefail

here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
cache_root="${VKZ_WINDOWS_PREFIX_ROOT:-/var/cache/vkz-windows}"
jobs="${VKZ_BUILD_JOBS:-$(nproc)}"
SUDO=""
if [ "$(id -u)" -ne 0 ]; then SUDO="sudo"; fi
export DEBIAN_FRONTEND=noninteractive

log() { printf '[windows-qt] %s\n' "$*" >&2; }

# The host's Qt of the same version gives the build tools (moc, rcc, uic) and lrelease.
declare -A source_version=(
  [qt6-base]="6.4.2+dfsg-10"
  [qt6-translations]="6.4.2-1"
)
order=(qt6-base qt6-translations)

install_packages() {
  local wanted=(qt6-base-dev qt6-base-dev-tools qt6-l10n-tools qt6-translations-l10n
    g++-mingw-w64-x86-64-posix dpkg-dev cmake ninja-build)
  local missing=()
  for p in "${wanted[@]}"; do
    dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
  done
  if [ ${#missing[@]} -gt 0 ]; then
    log "installing: ${missing[*]}"
    $SUDO apt-get update -q
    $SUDO apt-get install -y -q --no-install-recommends "${missing[@]}"
  fi
  if [ "$(dpkg-query -W -f='${Version}' qt6-base-dev-tools)" != "${source_version[qt6-base]}" ]; then
    log "the host's qt6-base-dev-tools is not ${source_version[qt6-base]}: its moc would not match"
    return 1
  fi
}

key_input="$(sha256sum "$here/build-qt.sh" "$here/toolchain.cmake" | awk '{print $1}')"
for p in "${order[@]}"; do
  key_input+=" $p=${source_version[$p]}"
done
key="$(printf '%s' "$key_input" | sha256sum | cut -c1-16)"
prefix="$cache_root/qt-$key"
if [ "${1:-}" = "--print-prefix" ]; then
  echo "$prefix"
  exit 0
fi
if [ -f "$prefix/.complete" ]; then
  log "reusing $prefix"
  echo "$prefix"
  exit 0
fi

install_packages
$SUDO mkdir -p "$cache_root"
$SUDO chown "$(id -u):$(id -g)" "$cache_root"
work="$(mktemp -d "$cache_root/build-qt.XXXXXX")"
trap 'rm -rf "$work"' EXIT
mkdir -p "$prefix"

fetch() {
  local pkg="$1"
  # Each step returns its failure itself: callers test the result, which turns errexit off.
  (cd "$work" && apt-get source -q --download-only "$pkg=${source_version[$pkg]}" >&2) || return 1
  # Unpacking applies Debian's own patches, which are part of the pinned source.
  (cd "$work" && dpkg-source -x "$(ls "$work"/"${pkg}"_*.dsc | head -1)" "$work/src-$pkg" >/dev/null) || return 1
  echo "$work/src-$pkg"
}

# Only the modules the desktop program links (Core, Gui, Widgets) and the Windows platform plugin.
# Debian's +dfsg tarball drops src/3rdparty/wintab, which the plugin's tablet support includes.
# Zlib, PCRE2, HarfBuzz, FreeType, PNG and JPEG come from Qt's bundled copies, so nothing but the
# Windows system libraries is linked beside the archives.
build_qt6-base() {
  local src bld="$work/b-qtbase"; src="$(fetch qt6-base)"
  cmake -S "$src" -B "$bld" -G Ninja -DCMAKE_TOOLCHAIN_FILE="$here/toolchain.cmake" \
    -DCMAKE_BUILD_TYPE=Release -DCMAKE_INSTALL_PREFIX="$prefix" -DBUILD_SHARED_LIBS=OFF \
    -DQT_HOST_PATH=/usr -DQT_HOST_PATH_CMAKE_DIR=/usr/lib/x86_64-linux-gnu/cmake \
    -DQT_BUILD_EXAMPLES=OFF -DQT_BUILD_TESTS=OFF -DQT_BUILD_BENCHMARKS=OFF \
    -DFEATURE_sql=OFF -DFEATURE_dbus=OFF -DFEATURE_printsupport=OFF -DFEATURE_network=OFF \
    -DFEATURE_testlib=OFF -DFEATURE_xml=OFF -DFEATURE_concurrent=OFF -DFEATURE_openssl=OFF \
    -DFEATURE_tabletevent=OFF \
    -DFEATURE_system_zlib=OFF -DFEATURE_system_pcre2=OFF -DFEATURE_system_harfbuzz=OFF \
    -DFEATURE_system_freetype=OFF -DFEATURE_system_png=OFF -DFEATURE_system_jpeg=OFF \
    >"$bld.configure.log" 2>&1 || { tail -60 "$bld.configure.log" >&2; return 1; }
  cmake --build "$bld" --parallel "$jobs" >"$bld.build.log" 2>&1 || { tail -60 "$bld.build.log" >&2; return 1; }
  cmake --install "$bld" >/dev/null
}

# The toolkit's German texts (qtbase_de.qm) in the prefix's translations folder, where the program
# looks for them beside its own installation. Compiled from the source package; where the archive
# no longer serves its tarball (it answered 404 when this was written), the same version's compiled
# file from Debian's qt6-translations-l10n, which holds the same bytes for every system.
build_qt6-translations() {
  local src
  mkdir -p "$prefix/translations"
  if src="$(fetch qt6-translations)"; then
    /usr/lib/qt6/bin/lrelease -silent "$src/translations/qtbase_de.ts" -qm "$prefix/translations/qtbase_de.qm"
    return
  fi
  local installed; installed="$(dpkg-query -W -f='${Version}' qt6-translations-l10n 2>/dev/null || true)"
  if [ "$installed" != "${source_version[qt6-translations]}" ]; then
    log "qt6-translations ${source_version[qt6-translations]} is neither served as source nor installed (installed: ${installed:-none})"
    return 1
  fi
  log "qt6-translations: the source is not served; using qt6-translations-l10n $installed"
  cp /usr/share/qt6/translations/qtbase_de.qm "$prefix/translations/qtbase_de.qm"
}

started=$SECONDS
for p in "${order[@]}"; do
  if [ -f "$prefix/.installed-$p" ]; then
    continue
  fi
  t=$SECONDS
  log "building $p ${source_version[$p]}"
  "build_$p"
  touch "$prefix/.installed-$p"
  log "$p done in $((SECONDS - t)) s"
done

printf '%s\n' "$key_input" >"$prefix/.versions"
touch "$prefix/.complete"
log "built in $((SECONDS - started)) s: $prefix"
echo "$prefix"
