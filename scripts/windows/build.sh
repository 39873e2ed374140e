#!/usr/bin/env bash
# Builds the Windows x86-64 programs (the console program `vkz.exe` and the desktop program
# `VKZ.UpdateManager.exe`) into one folder that runs on Windows as it is: build-windows/bin (or
# $VKZ_WINDOWS_RELEASE_DIR/bin), the programs with their Assets and the toolkit's German texts beside
# them, every library linked in. Installs the cross compiler and builds the library and Qt prefixes
# first where this machine has none (scripts/windows/build-deps.sh, build-qt.sh). Prints the folder.
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
root="$(cd "$here/../.." && pwd)"
build="${VKZ_WINDOWS_RELEASE_DIR:-$root/build-windows}"
jobs="${VKZ_BUILD_JOBS:-$(nproc)}"

prefix="$(VKZ_BUILD_JOBS="$jobs" "$here/build-deps.sh" | tail -n 1)"
qt_prefix="$(VKZ_BUILD_JOBS="$jobs" "$here/build-qt.sh" | tail -n 1)"
export CCACHE_BASEDIR="$root"
export CCACHE_NOHASHDIR=1
export CCACHE_SLOPPINESS="${CCACHE_SLOPPINESS:-time_macros,include_file_mtime,include_file_ctime}"
cmake -S "$root" -B "$build" -G Ninja -DCMAKE_TOOLCHAIN_FILE="$here/toolchain.cmake" -DVKZ_WINDOWS_PREFIX="$prefix" \
  -DVKZ_WINDOWS_QT_PREFIX="$qt_prefix" -DCMAKE_BUILD_TYPE=Release -DVKZ_BUILD_TESTS=OFF -DVKZ_BUILD_BENCHMARKS=OFF -DVKZ_BUILD_FUZZ=OFF \
  -DVKZ_WARNINGS_AS_ERRORS=ON >/dev/null
cmake --build "$build" --parallel "$jobs" --target vkz vkz_desktop_program vkz_assets
echo "$build/bin"
