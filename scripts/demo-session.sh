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
# The first controller's firmware upgrade service.
"$build/tools/tarn-firmware-sim" --listen 127.0.0.11 --port 8080 \
    > >(sed -u 's/^/[firmware] /') 2>&1 &
pids+=($!)

"$build/tools/tarn-demo-server" --script tools/demoserver/demo.script \
    > >(sed -u 's/^/[server] /') 2>&1 <&0 &
pids+=($!)
sleep 0.5
"$build/src/tarn-client" --headless > >(sed -u 's/^/[agent]  /') 2>&1 &
pids+=($!)

if [ -n "${DEMO_SECONDS:-}" ]; then
    sleep "$DEMO_SECONDS"
else
    wait "${pids[0]}"
fi
