#!/usr/bin/env bash
# Builds the fuzz targets with clang and libFuzzer (address and undefined-behaviour sanitizers on)
# into build-fuzz-clang/ (or $VKZ_FUZZ_BUILD_DIR) and fuzzes one target, or all of them side by
# side, for the given number of seconds each:
#
#   scripts/fuzz.sh <target|all> <seconds>
#
# New corpus entries go to a scratch folder (build-fuzz-clang/fuzz-work/<target>/corpus), never to
# the committed seeds; every crash input is copied into fuzz/<target>/regressions/, whose inputs
# CTest replays from then on (fuzz.<target>). $VKZ_FUZZ_JOBS caps the targets run at once
# (default: half the cores). The targets' sandboxes live on a tmpfs ($VKZ_FUZZ_TMPFS, else /dev/shm)
# and are removed afterwards; one that a crash leaves behind is moved into the target's scratch tmp/.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build="${VKZ_FUZZ_BUILD_DIR:-$root/build-fuzz-clang}"

if [[ $# -ne 2 || ! "$2" =~ ^[0-9]+$ ]]; then
    echo "usage: $0 <target|all> <seconds>" >&2
    exit 2
fi
which="$1"
seconds="$2"

targets=()
for folder in "$root"/fuzz/*/; do
    name="$(basename "$folder")"
    [[ "$name" == support ]] && continue
    targets+=("$name")
done
if [[ "$which" != all ]]; then
    if [[ ! -d "$root/fuzz/$which/corpus" ]]; then
        echo "no such fuzz target: $which (have: ${targets[*]})" >&2
        exit 2
    fi
    targets=("$which")
fi

export CCACHE_BASEDIR="$root"
export CCACHE_NOHASHDIR=1
export CCACHE_SLOPPINESS="${CCACHE_SLOPPINESS:-time_macros,include_file_mtime,include_file_ctime}"
sanitizers="-fsanitize=fuzzer-no-link,address,undefined -fno-sanitize-recover=undefined -fno-omit-frame-pointer"
cmake -S "$root" -B "$build" -G Ninja \
    -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DCMAKE_C_FLAGS="$sanitizers" -DCMAKE_CXX_FLAGS="$sanitizers" \
    -DVKZ_BUILD_TESTS=OFF -DVKZ_BUILD_BENCHMARKS=OFF -DVKZ_BUILD_FUZZ=ON -DVKZ_FUZZ_ENGINE=libfuzzer >/dev/null
build_targets=()
for name in "${targets[@]}"; do
    build_targets+=("fuzz_$name")
done
cmake --build "$build" --parallel "${VKZ_FUZZ_BUILD_JOBS:-$(nproc)}" --target "${build_targets[@]}"

work="$build/fuzz-work"
# The targets' sandboxes live on a tmpfs: targets that save files run about four times faster there.
# $VKZ_FUZZ_TMPFS names one; otherwise /dev/shm when it is a tmpfs, else the scratch folder's disk. A
# tmpfs mounted noexec is passed over: targets start the programs they write there.
sandboxes=""
for candidate in "${VKZ_FUZZ_TMPFS:-}" /dev/shm; do
    if [[ -n "$candidate" && -d "$candidate" && -w "$candidate" && "$(stat -f -c %T "$candidate")" == tmpfs ]] &&
        ! findmnt -no OPTIONS -T "$candidate" | grep -qw noexec; then
        sandboxes="$(mktemp -d "$candidate/vkz-fuzz-XXXXXX")"
        break
    fi
done
if [[ -z "$sandboxes" ]]; then
    echo "no writable tmpfs found; the sandboxes stay on disk" >&2
fi
cleanup() {
    if [[ -n "$sandboxes" ]]; then rm -rf "$sandboxes"; fi
}
trap cleanup EXIT
export ASAN_OPTIONS="${ASAN_OPTIONS:-detect_leaks=1:abort_on_error=1:symbolize=1}"
export UBSAN_OPTIONS="${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}"

# Fuzzes one target; its crash inputs end up in its regressions folder.
run_one() {
    local name="$1"
    local scratch="$work/$name"
    # Artifacts of an earlier run were copied then; only this run's count.
    rm -rf "$scratch/artifacts"
    mkdir -p "$scratch/corpus" "$scratch/artifacts" "$scratch/tmp"
    local tmp="$scratch/tmp"
    if [[ -n "$sandboxes" ]]; then
        tmp="$sandboxes/$name"
        mkdir -p "$tmp"
    fi
    local status=0
    # The target's sandbox is made under TMPDIR; one that a crash leaves behind is moved into the scratch.
    (cd "$scratch" && TMPDIR="$tmp" "$build/bin/fuzz_$name" -max_total_time="$seconds" -timeout=25 -rss_limit_mb=2048 \
        -max_len=65536 -print_final_stats=1 -artifact_prefix="$scratch/artifacts/" \
        "$scratch/corpus" "$root/fuzz/$name/corpus" >"$scratch/log.txt" 2>&1) || status=$?
    if [[ "$tmp" != "$scratch/tmp" ]]; then
        find "$tmp" -mindepth 1 -maxdepth 1 -exec mv -t "$scratch/tmp" {} + 2>/dev/null || true
        rm -rf "$tmp"
    fi
    local found=0
    for artifact in "$scratch"/artifacts/*; do
        [[ -f "$artifact" ]] || continue
        mkdir -p "$root/fuzz/$name/regressions"
        cp "$artifact" "$root/fuzz/$name/regressions/$(basename "$artifact")"
        found=$((found + 1))
    done
    local execs
    execs="$(grep -o 'stat::number_of_executed_units: *[0-9]*' "$scratch/log.txt" | grep -o '[0-9]*$' || true)"
    if [[ $status -ne 0 || $found -ne 0 ]]; then
        echo "$name: FAILED (exit $status, $found crash input(s) copied to fuzz/$name/regressions/; log: $scratch/log.txt)"
        return 1
    fi
    echo "$name: ok (${execs:-?} inputs in ${seconds}s)"
}

jobs="${VKZ_FUZZ_JOBS:-$(( ($(nproc) + 1) / 2 ))}"
mkdir -p "$work"
for name in "${targets[@]}"; do
    while [[ $(jobs -rp | wc -l) -ge $jobs ]]; do
        wait -n || true
    done
    run_one "$name" >"$work/$name.result" 2>&1 &
done
wait || true
failed=0
for name in "${targets[@]}"; do
    cat "$work/$name.result"
    grep -q FAILED "$work/$name.result" && failed=1
done
exit $failed
