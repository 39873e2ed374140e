#!/usr/bin/env bash
# Installs what the build needs, builds, and runs every test: first in the normal tree, then in a
# second tree built with AddressSanitizer and UndefinedBehaviorSanitizer (scripts/sanitize.sh), then
# the Windows leg: the cross-built suites under wine (scripts/windows/test.sh).
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build="${VKZ_BUILD_DIR:-$root/build}"
"$root/scripts/install-deps.sh"
"$root/scripts/build.sh"
ctest --test-dir "$build" --output-on-failure --parallel "${CTEST_PARALLEL_LEVEL:-$(nproc)}" --timeout 300
"$root/scripts/sanitize.sh"
"$root/scripts/windows/test.sh"
