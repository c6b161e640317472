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
# tst_clientdiscovery: LAN announcements and broadcast scans on loopback addresses, which Wine's
# sockets do not deliver (its scans over veth pairs skip on Windows by themselves).
left_out=" ${WINDOWS_LEFT_OUT_TESTS-tst_clientdiscovery} "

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
        echo "SKIP  $name (left out under Wine)"
        skipped_programs=$((skipped_programs + 1))
        continue
    fi
    log=$root/$name.log
    set +e
    (cd "$root" && timeout -k 10 "$per_test_seconds" wine "$exe" >"$log" 2>&1)
    rc=$?
    set -e
    totals=$(grep -a '^Totals:' "$log" | tail -1 || true)
    p=$(sed -n 's/.* \([0-9]*\) passed.*/\1/p' <<<"$totals")
    s=$(sed -n 's/.* \([0-9]*\) skipped.*/\1/p' <<<"$totals")
    functions_passed=$((functions_passed + ${p:-0}))
    functions_skipped=$((functions_skipped + ${s:-0}))
    if [ "$rc" -eq 0 ] && [ -n "$totals" ]; then
        echo "PASS  $name: ${totals#Totals: }"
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
