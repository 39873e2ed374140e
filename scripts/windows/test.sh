#!/usr/bin/env bash
# The Windows leg of the tests: cross-builds the engine, the built-in winget core, `vkz`, the desktop
# program and the suites that build for Windows into build-win/ (or $VKZ_WINDOWS_BUILD_DIR) with mingw-w64, then
# runs `vkz.exe` and those suites under wine in a fresh wine prefix. The cases that cannot pass
# there yet are named, each with its reason, in tests/windows-exclusions.txt.
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
root="$(cd "$here/../.." && pwd)"
build="${VKZ_WINDOWS_BUILD_DIR:-$root/build-win}"
jobs="${VKZ_BUILD_JOBS:-$(nproc)}"
suites=(
  platform_tests foundation_tests model_tests operations_tests managers_tests tamsel_core_tests app_core_tests
  console_tests broker_model_tests broker_api_tests broker_client_tests agentbroker_tests trust_tests
  desktop_tests
)
started=$SECONDS

log() { printf '[windows] %s\n' "$*" >&2; }

# The cross compiler and wine; always the -posix tools (only they have std::thread), whichever
# thread model the unsuffixed names follow.
packages=(g++-mingw-w64-x86-64-posix gcc-mingw-w64-x86-64-posix mingw-w64-tools wine wine64 fonts-dejavu-core
  fonts-material-design-icons-iconfont)
missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
if [ ${#missing[@]} -gt 0 ]; then
  SUDO=""
  if [ "$(id -u)" -ne 0 ]; then SUDO="sudo"; fi
  log "installing: ${missing[*]}"
  $SUDO env DEBIAN_FRONTEND=noninteractive apt-get update -q
  $SUDO env DEBIAN_FRONTEND=noninteractive apt-get install -y -q --no-install-recommends "${missing[@]}"
fi

# The static library prefix: reused when a run on this machine built it, else built now.
prefix="$(VKZ_BUILD_JOBS="$jobs" "$here/build-deps.sh" | tail -n 1)"
log "library prefix $prefix ($((SECONDS - started)) s)"
# Qt for the desktop program, cached beside it the same way.
qt_prefix="$(VKZ_BUILD_JOBS="$jobs" "$here/build-qt.sh" | tail -n 1)"
log "Qt prefix $qt_prefix ($((SECONDS - started)) s)"

export CCACHE_BASEDIR="$root"
export CCACHE_NOHASHDIR=1
export CCACHE_SLOPPINESS="${CCACHE_SLOPPINESS:-time_macros,include_file_mtime,include_file_ctime}"
# No debug information in the test build: nothing reads it under wine, and without it the suites
# compile faster and link in a fraction of the time (the desktop suite alone was 600 MB).
cmake -S "$root" -B "$build" -G Ninja -DCMAKE_TOOLCHAIN_FILE="$here/toolchain.cmake" -DVKZ_WINDOWS_PREFIX="$prefix" \
  -DVKZ_WINDOWS_QT_PREFIX="$qt_prefix" -DVKZ_BUILD_TESTS=ON -DVKZ_BUILD_BENCHMARKS=OFF -DVKZ_BUILD_FUZZ=OFF -DVKZ_WARNINGS_AS_ERRORS=ON \
  "-DCMAKE_C_FLAGS_RELWITHDEBINFO=-O2 -DNDEBUG" "-DCMAKE_CXX_FLAGS_RELWITHDEBINFO=-O2 -DNDEBUG" >/dev/null
cmake --build "$build" --parallel "$jobs" --target vkz vkz_desktop_program "${suites[@]}"
log "built ($((SECONDS - started)) s)"
# The desktop suite runs offscreen, whose font list on Windows is the fonts folder of the toolkit's
# prefix (lib/fonts beside the programs, after their qt.conf), not the system's; wine has no fonts of
# its own here either. The Linux tree's fonts, sans only, so a family the window names but nobody has
# falls back to the same face as there.
mkdir -p "$build/bin/lib/fonts"
cp /usr/share/fonts/truetype/dejavu/DejaVuSans.ttf /usr/share/fonts/truetype/dejavu/DejaVuSans-Bold.ttf \
  /usr/share/fonts/truetype/material-design-icons-iconfont/MaterialIcons-Regular.ttf "$build/bin/lib/fonts/"

# A wine prefix of this run only, with its server kept up so each process starts in a tenth of a
# second instead of one.
WINEPREFIX="$(mktemp -d "${TMPDIR:-/tmp}/vkz-wine.XXXXXX")"
export WINEPREFIX WINEDEBUG=-all WINEARCH=win64
cleanup() {
  wineserver -k 2>/dev/null || true
  rm -rf "$WINEPREFIX"
}
trap cleanup EXIT
wineboot -i >/dev/null 2>&1
wineserver -w
# wine 8 knows no Windows 11 mode; the version it reports follows these values, and the programs
# refuse anything older than 10.0.22000.
version_key='HKLM\Software\Microsoft\Windows NT\CurrentVersion'
wine reg add "$version_key" /v CurrentVersion /t REG_SZ /d 10.0 /f >/dev/null 2>&1
wine reg add "$version_key" /v CurrentBuildNumber /t REG_SZ /d 22000 /f >/dev/null 2>&1
wine reg add "$version_key" /v CurrentBuild /t REG_SZ /d 22000 /f >/dev/null 2>&1
wine reg add "$version_key" /v CurrentMajorVersionNumber /t REG_DWORD /d 10 /f >/dev/null 2>&1
wine reg add "$version_key" /v CurrentMinorVersionNumber /t REG_DWORD /d 0 /f >/dev/null 2>&1
wine reg add "$version_key" /v CSDVersion /t REG_SZ /d "" /f >/dev/null 2>&1
wineserver -w
wineserver -p
log "wine prefix $WINEPREFIX ($((SECONDS - started)) s)"

# The console program itself: its help, its version, and a status run with no desktop program
# (no command pipe to hand it to), which answers standalone as on Linux.
vkz="$build/bin/vkz.exe"
wine "$vkz" --help >/dev/null
version="$(wine "$vkz" --version | tr -d '\r')"
log "vkz --version: $version"
status_code=0
status="$(wine "$vkz" status 2>&1 | tr -d '\r')" || status_code=$?
printf '%s\n' "$status"
if [ "$status_code" -ne 0 ] || [ "$(head -n 1 <<<"$status")" != "status: ok" ]; then
  log "vkz status failed with exit code $status_code"
  exit 1
fi

# Each line of the list: a CTest name regex, then its reason.
excluded="$(grep -v '^[[:space:]]*\(#\|$\)' "$root/tests/windows-exclusions.txt" | awk '{print $1}' | paste -sd '|' -)"
labels="$(IFS='|'; echo "${suites[*]}")"
# wine 8's CreateProcessW now and then fails with an internal error under parallel load (about 1
# start in 100 here), so a failed case runs once more; one that fails twice fails the leg.
ctest --test-dir "$build" -L "^($labels)\$" ${excluded:+-E "$excluded"} --output-on-failure \
  --parallel "${CTEST_PARALLEL_LEVEL:-$(nproc)}" --timeout 300 --repeat until-pass:2
log "Windows leg done in $((SECONDS - started)) s"
