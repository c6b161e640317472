#!/usr/bin/env bash
# One demo session; runs inside the private network namespace (see run-demo.sh).
set -euo pipefail
cd "$(dirname "$0")/.."
build=${BUILD_DIR:-build}
root=$(mktemp -d /tmp/tarn-demo-XXXXXX)
export HOME=$root/home XDG_CONFIG_HOME=$root/config TMPDIR=$root/tmp
mkdir -p "$HOME" "$XDG_CONFIG_HOME/Morvane" "$TMPDIR"
certs=$PWD/tools/demoserver/certs

# The agent's settings: the demo server, and the demo CA that signed its certificate.
cat > "$XDG_CONFIG_HOME/Morvane/Tarn-Client.conf" <<CONF
[General]
serverUrls=wss://localhost:8443/
caCertificates=$certs/ca.pem
CONF

# A command file for the first controller (serial 1122-3344-5566-7788): three brightness writes
# to its receiving cards, 25 %, 50 % and 75 %, as a server would run it with "load binfile".
scr_dir=$XDG_CONFIG_HOME/tarn-client/1122-3344-5566-7788
mkdir -p "$scr_dir"
frame=55AA0000FE00010000000100010000020100
printf "$(echo "${frame}40DEAD${frame}80DEAD${frame}C0DEAD" | sed 's/../\\x&/g')" \
    > "$scr_dir/demo.scr"

pids=()
cleanup() {
    for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done
    wait 2>/dev/null || true
    rm -rf "$root"
}
trap cleanup EXIT INT TERM

# Two simulated controllers of the VX family, on their own loopback addresses.
"$build/tools/tarn-device-sim" --address 127.0.0.11 --profile vx600 \
    > >(sed -u 's/^/[device] /') 2>&1 &
pids+=($!)
"$build/tools/tarn-device-sim" --address 127.0.0.12 --profile vx4s-n \
    > >(sed -u 's/^/[device] /') 2>&1 &
pids+=($!)
# One controller of each other family: MX (HTTP API), Unico (login + API) and TB (UDP identity).
for sim in "127.0.0.13 mx" "127.0.0.14 unico" "127.0.0.15 tb"; do
    set -- $sim
    "$build/tools/tarn-device-sim" --address "$1" --family "$2" \
        > >(sed -u 's/^/[device] /') 2>&1 &
    pids+=($!)
done
# The first controller's firmware upgrade service.
"$build/tools/tarn-firmware-sim" --listen 127.0.0.11 --port 8080 \
    > >(sed -u 's/^/[firmware] /') 2>&1 &
pids+=($!)

"$build/tools/tarn-demo-server" --script tools/demoserver/demo.script \
    > >(sed -u 's/^/[server] /') 2>&1 <&0 &
pids+=($!)
sleep 0.5
# The demo shows the agent in full: the handshake and every message, not only the operator lines.
QT_LOGGING_RULES=${QT_LOGGING_RULES:-tarn.*.debug=true} "$build/src/tarn-client" --headless > >(sed -u 's/^/[agent]  /') 2>&1 &
pids+=($!)

if [ -n "${DEMO_SECONDS:-}" ]; then
    sleep "$DEMO_SECONDS"
else
    wait "${pids[0]}"
fi
