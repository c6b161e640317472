#!/usr/bin/env bash
# The Windows agent as a site runs it: the installer (scripts/windows-build.sh) installed
# silently under Wine, then the installed agent started headless against the demo server and a
# simulated VX controller (both the Linux builds). Passes when the server has accepted the
# agent's proof and received a "deviceinfo" report of the controller's serial, and when the
# agent, with its OpenSSL backend taken away, says once that it has no TLS 1.3 and never
# connects.
#
#     scripts/netns.sh scripts/windows-smoke.sh build-win/tarn-client-1.0.0-win64.exe
#
# Runs only inside a private network namespace (scripts/netns.sh). The Linux tools come from
# $LINUX_BUILD_DIR (build-test).
set -euo pipefail
cd "$(dirname "$0")/.."
installer=$(realpath "$1")
build=${LINUX_BUILD_DIR:-build-test}
deadline=${SMOKE_SECONDS:-180}
vx_address=127.0.0.11
vx_serial=1122-3344-5566-7788

if ip -o link show | grep -v ': lo:' | grep -q .; then
    echo "windows-smoke: run me inside scripts/netns.sh (only loopback may exist)" >&2
    exit 2
fi

root=$(mktemp -d /tmp/tarn-windows-smoke-XXXXXX)
export WINEPREFIX=$root/wine WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
pids=()
finish() {
    for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done
    wineserver -k 2>/dev/null || true
    wait 2>/dev/null || true
    rm -rf "$root"
}
trap finish EXIT INT TERM

echo "windows-smoke: installing $(basename "$installer") silently"
wine "$installer" /S
wineserver -w
agent="$WINEPREFIX/drive_c/Program Files/Tarn Client/bin/tarn-client.exe"
[ -f "$agent" ] || { echo "windows-smoke: the installer put no tarn-client.exe in Program Files" >&2; exit 1; }
echo "windows-smoke: installed: $(cd "$(dirname "$agent")" && ls | tr '\n' ' ')"

# The agent's settings where Windows keeps them, as a site's installation would have them.
key='HKCU\Software\Morvane\Tarn-Client'
ca="Z:$(echo "$PWD/tools/demoserver/certs/ca.pem" | tr '/' '\\')"
wine reg add "$key" /v serverUrls /t REG_SZ /d 'wss://localhost:8443/' /f >/dev/null
wine reg add "$key" /v caCertificates /t REG_SZ /d "$ca" /f >/dev/null

cat >"$root/smoke.script" <<SCRIPT
wait-auth
deviceips apply $vx_address
SCRIPT
"$build/tools/tarn-device-sim" --address "$vx_address" --profile vx600 >"$root/device.log" 2>&1 &
pids+=($!)
"$build/tools/tarn-demo-server" --script "$root/smoke.script" >"$root/server.log" 2>&1 </dev/null &
pids+=($!)
sleep 1

echo "windows-smoke: starting the installed agent headless"
WINEQT_FORCE_STDERR_LOGGING=1 WINEQT_LOGGING_RULES='tarn.*.debug=true' \
    wine "$agent" --headless >"$root/agent.log" 2>&1 &
pids+=($!)

authenticated=0
reported=0
for _ in $(seq "$deadline"); do
    grep -q 'Proof accepted' "$root/server.log" && authenticated=1
    grep '<- deviceinfo/' "$root/server.log" | grep -q "$vx_serial" && reported=1
    [ "$reported" = 1 ] && break
    sleep 1
done
tls_line() {
    echo "$(grep -m1 -o 'TLS backend: .*' "$1" || true); $(grep -m1 -o 'Cipher Name: .*' "$1" || true)"
}
if [ "$authenticated" != 1 ] || [ "$reported" != 1 ]; then
    echo "windows-smoke: failed (authenticated=$authenticated reported=$reported); the server said:" >&2
    tail -n 20 "$root/server.log" >&2
    echo "windows-smoke: the agent said:" >&2
    tail -n 40 "$root/agent.log" >&2
    exit 1
fi
echo "windows-smoke: the agent's TLS: $(tls_line "$root/agent.log")"
echo "windows-smoke: the server accepted the Windows agent and received its report of $vx_serial:"
grep -m1 'Proof accepted' "$root/server.log"
grep '<- deviceinfo/' "$root/server.log" | grep -m1 "$vx_serial" | cut -c1-160

# Without the OpenSSL backend, Wine's Windows 10 (build 18362) has only Schannel, without TLS
# 1.3: the agent must say so once and leave the server alone.
wineserver -k
wineserver -w
rm "$(dirname "$agent")/tls/qopensslbackend.dll"
connections=$(grep -c 'Agent connected' "$root/server.log" || true)
WINEQT_FORCE_STDERR_LOGGING=1 WINEQT_LOGGING_RULES='tarn.*.debug=true' \
    timeout 20 wine "$agent" --headless >"$root/agent-schannel.log" 2>&1 || true
said=$(grep -c 'Server links cannot be made: no TLS 1.3' "$root/agent-schannel.log" || true)
after=$(grep -c 'Agent connected' "$root/server.log" || true)
if [ "$said" != 1 ] || [ "$after" != "$connections" ]; then
    echo "windows-smoke: without OpenSSL the agent said \"no TLS 1.3\" $said times and" \
        "connected $((after - connections)) times (want once and never):" >&2
    tail -n 20 "$root/agent-schannel.log" >&2
    exit 1
fi
echo "windows-smoke: without the OpenSSL backend, once in 20 s:"
grep -m1 -o 'Server links cannot be made: .*' "$root/agent-schannel.log" | cut -c1-160
