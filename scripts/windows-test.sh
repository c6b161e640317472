#!/usr/bin/env bash
# Runs the Windows build's test programs (scripts/windows-build.sh) under Wine, inside a private
# network namespace (scripts/netns.sh), and prints how many ran, passed and were skipped.
#
#     scripts/netns.sh scripts/windows-test.sh [build-win [name-pattern]]
#
# Tests of what only Linux has skip themselves on Windows (they say why). The ones named below are
# left out under Wine, which cannot run them although Windows could.
set -euo pipefail
cd "$(dirname "$0")/.."
build=$(realpath "${1:-build-win}")
cache=${TARN_WINDOWS_CACHE:-${XDG_CACHE_HOME:-$HOME/.cache}/tarn-windows}
per_test_seconds=${WINDOWS_TEST_SECONDS:-300}
# Left out under Wine, each with the reason. All three need a simulated controller to answer UDP
# from its own loopback address. Under Wine a UDP socket bound to 127.0.0.x sends from 127.0.0.1
# (Wine binds it to the interface rather than the address, so that it gets broadcasts as on
# Windows), and the agent rightly takes no description or announcement from an address other than
# the controller's.
declare -A left_out_reasons=(
    [tst_clientdiscovery]="announcements and scan answers come from 127.0.0.1, not the controller's address"
    [tst_tbdeviceinterface]="the TB identity answer comes from 127.0.0.1, not the controller's address"
    [tst_clientfamilies]="its TB controller's identity answer comes from 127.0.0.1, not its address"
)
left_out=" ${WINDOWS_LEFT_OUT_TESTS-${!left_out_reasons[*]}} "

if ip -o link show | grep -v ': lo:' | grep -q .; then
    echo "windows-test: run me inside scripts/netns.sh (only loopback may exist)" >&2
    exit 2
fi

winpath() { echo "Z:$(echo "$1" | tr '/' '\\')"; }
root=$(mktemp -d /tmp/tarn-windows-test-XXXXXX)
trap 'wineserver -k 2>/dev/null || true; rm -rf "$root"' EXIT
export WINEPREFIX=$root/wine WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
mingw_cxx=$(x86_64-w64-mingw32-g++-posix -print-file-name=libstdc++-6.dll)
mingw_thread=$(x86_64-w64-mingw32-g++-posix -print-file-name=libwinpthread-1.dll)
export WINEPATH="$(winpath "$cache/sdk/bin");$(winpath "$(dirname "$mingw_cxx")");$(winpath "$(dirname "$mingw_thread")");$(winpath "$cache/openssl/bin")"
# Wine passes no QT_ variables on; WINEQT_ ones arrive without the prefix.
export WINEQT_QPA_PLATFORM=offscreen WINEQT_FORCE_STDERR_LOGGING=1
export WINEQT_PLUGIN_PATH="$(winpath "$cache/sdk/plugins");$(winpath "$cache/openssl-backend")"
wineboot -i >/dev/null 2>&1 || true
wineserver -w

passed=0 failed=0 skipped_programs=0 functions_passed=0 functions_skipped=0
failures=()
for exe in "$build"/tests/tst_*${2:-}*.exe; do
    name=$(basename "$exe" .exe)
    if [[ $left_out == *" $name "* ]]; then
        echo "SKIP  $name (left out under Wine: ${left_out_reasons[$name]:-asked})"
        skipped_programs=$((skipped_programs + 1))
        continue
    fi
    log=$root/$name.log
    # A program that fails runs once more: Wine on a busy machine is slower than the time limits
    # some tests derive from their time-outs. A pass at the second run is reported as such.
    note=
    for attempt in 1 2; do
        set +e
        (cd "$root" && timeout -k 10 "$per_test_seconds" wine "$exe" >"$log" 2>&1)
        rc=$?
        set -e
        [ "$rc" -eq 0 ] && grep -aq '^Totals:' "$log" && break
        if [ "$attempt" = 1 ]; then
            note=" (at the second run; the first failed: $(grep -a -m1 '^FAIL!' "$log" | cut -c1-120 || true))"
            cp "$log" "$log.first"
        fi
    done
    totals=$(grep -a '^Totals:' "$log" | tail -1 || true)
    p=$(sed -n 's/.* \([0-9]*\) passed.*/\1/p' <<<"$totals")
    s=$(sed -n 's/.* \([0-9]*\) skipped.*/\1/p' <<<"$totals")
    functions_passed=$((functions_passed + ${p:-0}))
    functions_skipped=$((functions_skipped + ${s:-0}))
    if [ "$rc" -eq 0 ] && [ -n "$totals" ]; then
        echo "PASS  $name: ${totals#Totals: }$note"
        passed=$((passed + 1))
    else
        echo "FAIL  $name (exit $rc): ${totals#Totals: }"
        { grep -a -E '^(FAIL!|   Loc:|   Actual|   Expected|QFATAL)' "$log" || tail -n 5 "$log"; } |
            head -n 12 | sed 's/^/      /' || true
        failed=$((failed + 1))
        failures+=("$name")
    fi
done
echo "windows-test: $((passed + failed)) test programs ran under Wine: $passed passed, $failed failed;" \
    "$skipped_programs left out under Wine; test functions passed $functions_passed, skipped $functions_skipped"
[ "$failed" -eq 0 ] || { echo "windows-test: failed: ${failures[*]}" >&2; exit 1; }
