#!/usr/bin/env bash
# Configures and builds the tree into build/ (or $VKZ_BUILD_DIR). Extra arguments go to CMake.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build="${VKZ_BUILD_DIR:-$root/build}"

# ccache hits across clones: paths relative to the checkout, directory not hashed.
export CCACHE_BASEDIR="$root"
export CCACHE_NOHASHDIR=1
export CCACHE_SLOPPINESS="${CCACHE_SLOPPINESS:-time_macros,include_file_mtime,include_file_ctime}"

cmake -S "$root" -B "$build" -G Ninja -DVKZ_WARNINGS_AS_ERRORS=ON "$@"
cmake --build "$build" --parallel "${VKZ_BUILD_JOBS:-$(nproc)}"
