#!/usr/bin/env bash
# Builds the whole tree with AddressSanitizer and UndefinedBehaviorSanitizer into build-asan/ (or
# $VKZ_BUILD_DIR-asan, or $VKZ_ASAN_BUILD_DIR) and runs every test there: any memory error, leak or
# undefined behaviour fails its test. Extra arguments go to CMake.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build="${VKZ_ASAN_BUILD_DIR:-${VKZ_BUILD_DIR:-$root/build}-asan}"

# The benchmarks measure nothing useful when instrumented.
VKZ_BUILD_DIR="$build" "$root/scripts/build.sh" -DVKZ_SANITIZE=address,undefined -DVKZ_BUILD_BENCHMARKS=OFF "$@"

export ASAN_OPTIONS="detect_leaks=1${ASAN_OPTIONS:+:$ASAN_OPTIONS}"
export LSAN_OPTIONS="suppressions=$root/scripts/lsan-suppressions.txt${LSAN_OPTIONS:+:$LSAN_OPTIONS}"
export UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1${UBSAN_OPTIONS:+:$UBSAN_OPTIONS}"
ctest --test-dir "$build" --output-on-failure --parallel "${CTEST_PARALLEL_LEVEL:-$(nproc)}" --timeout 300
