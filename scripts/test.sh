#!/usr/bin/env bash
# Installs what the build needs, builds, and runs every test: first in the normal tree, then in a
# second tree built with AddressSanitizer and UndefinedBehaviorSanitizer (scripts/sanitize.sh), then
# the Windows leg: the cross-built suites under wine (scripts/windows/test.sh), whose libraries build
# in the background meanwhile.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build="${VKZ_BUILD_DIR:-$root/build}"
"$root/scripts/install-deps.sh"

# The Windows leg's static libraries and Qt take a third of a fresh run and need nothing of the
# Linux trees: they build meanwhile, at the lowest priority, on the processors the Linux builds and
# tests leave idle. The Windows leg then reuses them (or builds what did not get done here, and
# fails there if it cannot).
prepare_log="$(mktemp "${TMPDIR:-/tmp}/vkz-windows-prepare.XXXXXX")"
setsid nice -n 19 bash -c '"$1/scripts/windows/build-deps.sh" && "$1/scripts/windows/build-qt.sh"' _ "$root" \
  >"$prepare_log" 2>&1 </dev/null &
prepare_pid=$!
stop_prepare() { kill -- "-$prepare_pid" 2>/dev/null || true; }
trap stop_prepare EXIT

"$root/scripts/build.sh"
ctest --test-dir "$build" --output-on-failure --parallel "${CTEST_PARALLEL_LEVEL:-$(nproc)}" --timeout 300
"$root/scripts/sanitize.sh"

prepare_status=0
wait "$prepare_pid" || prepare_status=$?
trap - EXIT
tail -n 5 "$prepare_log" >&2
if [ "$prepare_status" -ne 0 ]; then
  printf '[windows] building the libraries beside the Linux trees failed (exit %s); the Windows leg tries again\n' \
    "$prepare_status" >&2
fi
rm -f "$prepare_log"
"$root/scripts/windows/test.sh"
