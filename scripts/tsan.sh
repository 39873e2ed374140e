#!/usr/bin/env bash
# Builds the tree with ThreadSanitizer into build-tsan/ (or $VKZ_BUILD_DIR-tsan, or $VKZ_TSAN_BUILD_DIR)
# and runs the tests of the concurrent parts under it: the runtime, the process runners, the
# settings, the package model, the operations, the application core, and the WinGet COM back end's
# match resolver and shared local enumeration. Any race report fails its test, and so the script.
#   scripts/tsan.sh [--repeat N] [further ctest arguments]    (each test runs up to N times, default 1)
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build="${VKZ_TSAN_BUILD_DIR:-${VKZ_BUILD_DIR:-$root/build}-tsan}"

repeat=1
ctest_args=()
while [ $# -gt 0 ]; do
  case "$1" in
    --repeat) repeat="$2"; shift 2 ;;
    --repeat=*) repeat="${1#--repeat=}"; shift ;;
    *) ctest_args+=("$1"); shift ;;
  esac
done
if ! [[ "$repeat" =~ ^[1-9][0-9]*$ ]]; then
  echo "tsan.sh: --repeat needs a positive count, not '$repeat'" >&2
  exit 2
fi

VKZ_BUILD_DIR="$build" "$root/scripts/build.sh" -DVKZ_SANITIZE=thread -DVKZ_BUILD_BENCHMARKS=OFF

# The chosen tests are every case of the suites defined in these folders and files.
chosen=(
  "$root/tests/engine/foundation/Runtime"
  "$root/tests/engine/foundation/Processes"
  "$root/tests/engine/foundation/SettingsEngine"
  "$root/tests/engine/model"
  "$root/tests/engine/operations"
  "$root/tests/app/core"
  "$root/tests/platform/ProcessTest.cpp"
  "$root/tests/platform/ProcessTreeKillLinuxTest.cpp"
  "$root/tests/managers/WinGet/NativeSearchMatchesTest.cpp"
  "$root/tests/managers/WinGet/NativeWinGetListingsTest.cpp"
)
suites="$(grep -rhoE --include='*.cpp' '^[[:space:]]*(TEST|TEST_F|TEST_P|TYPED_TEST|TYPED_TEST_P)\([[:space:]]*[A-Za-z0-9_]+' \
  "${chosen[@]}" | sed -E 's/.*\([[:space:]]*//' | sort -u | paste -sd'|' -)"
if [ -z "$suites" ]; then
  echo "tsan.sh: no test suites found" >&2
  exit 2
fi

# GLib, which libsecret runs on, is not instrumented: its own thread hand-overs are suppressed.
export TSAN_OPTIONS="halt_on_error=1:second_deadlock_stack=1:suppressions=$root/scripts/tsan-suppressions.txt${TSAN_OPTIONS:+:$TSAN_OPTIONS}"
ctest --test-dir "$build" --output-on-failure --parallel "${CTEST_PARALLEL_LEVEL:-$(nproc)}" --timeout 600 \
  --repeat "until-fail:$repeat" -R "(^|/)($suites)\\." "${ctest_args[@]}"
