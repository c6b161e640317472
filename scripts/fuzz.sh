#!/usr/bin/env bash
# Builds the libFuzzer targets (clang, in the instrumented build ./build-san) and runs each one for
# the given number of seconds (default 60) inside a private network namespace, starting from the
# seeds in fuzz/corpus/<target>/. New inputs go to build-san/fuzz-corpus/<target>/, crashes to
# build-san/fuzz-artifacts/<target>/. Names after the seconds run only those targets.
#     scripts/fuzz.sh            every target, 60 s each
#     scripts/fuzz.sh 30 dscifile
# Replay one input: scripts/netns.sh build-san/fuzz/fuzz_<target> <file>   (TARN_FUZZ_LOG=1 logs)
set -euo pipefail
cd "$(dirname "$0")/.."
seconds=${1:-60}
[ $# -gt 0 ] && shift
build=${BUILD_DIR:-build-san}

if [ -z "${TARN_FUZZ_INSIDE:-}" ]; then
    BUILD_DIR=$build BUILD_TARGET=tarn_fuzzers scripts/sanitize-build.sh >/dev/null
    [ -f "$build/fuzz-targets.txt" ] || { echo "no fuzz targets: clang++ is needed" >&2; exit 1; }
    TARN_FUZZ_INSIDE=1 exec scripts/netns.sh "$0" "$seconds" "$@"
fi

targets=("$@")
[ ${#targets[@]} -eq 0 ] && mapfile -t targets < <(grep -v '^$' "$build/fuzz-targets.txt")
export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=1:allocator_may_return_null=1}
export LSAN_OPTIONS=${LSAN_OPTIONS:-suppressions=$PWD/tests/lsan.supp:print_suppressions=0}
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}

failed=()
for target in "${targets[@]}"; do
    work=$build/fuzz-corpus/$target
    artifacts=$build/fuzz-artifacts/$target
    mkdir -p "$work" "$artifacts" "fuzz/corpus/$target"
    log=$build/fuzz-$target.log
    extra=()
    [ -f "fuzz/dict/$target.dict" ] && extra+=("-dict=fuzz/dict/$target.dict")
    printf '%-16s %4ss ... ' "$target" "$seconds"
    if "$build/fuzz/fuzz_$target" -max_total_time="$seconds" -timeout=30 -rss_limit_mb=4096 \
        -print_final_stats=1 -artifact_prefix="$artifacts/" "${extra[@]}" \
        "$work" "fuzz/corpus/$target" >"$log" 2>&1; then
        runs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$log")
        cov=$(grep -o 'cov: [0-9]*' "$log" | tail -1)
        echo "clean (${runs:-?} runs, ${cov:-cov: ?})"
    else
        echo "FAILED (see $log; input in $artifacts/)"
        tail -40 "$log" | sed 's/^/    /'
        failed+=("$target")
    fi
done
if [ ${#failed[@]} -gt 0 ]; then
    echo "fuzz targets that failed: ${failed[*]}" >&2
    exit 1
fi
