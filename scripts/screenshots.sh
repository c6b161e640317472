#!/usr/bin/env bash
# Saves pictures of the tray menu and of every dialog into docs/screenshots/, taken from the
# agent's own windows on a virtual display (Debian's xvfb) while it reads the demo site's simulated
# controllers (two VX, one MX, one Unico, one TB); the editors are opened for the first VX
# controller. Everything runs inside a private network namespace.
#     BUILD_DIR=build scripts/screenshots.sh
set -euo pipefail
cd "$(dirname "$0")/.."
build=${BUILD_DIR:-build}

if [ -z "${TARN_SCREENSHOTS_IN_NETNS:-}" ]; then
    cmake --build "$build" -j2 --target tarn-screenshots tarn-device-sim tarn-demo-server
    export TARN_SCREENSHOTS_IN_NETNS=1 BUILD_DIR=$build
    exec scripts/netns.sh "$0" "$@"
fi

out=$PWD/docs/screenshots
mkdir -p "$out"
root=$(mktemp -d /tmp/tarn-shots-XXXXXX)
export HOME=$root/home XDG_CONFIG_HOME=$root/config TMPDIR=$root/tmp
mkdir -p "$HOME" "$XDG_CONFIG_HOME/Morvane" "$TMPDIR"
certs=$PWD/tools/demoserver/certs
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

# The demo site's controllers, as scripts/demo-session.sh starts them.
"$build/tools/tarn-device-sim" --address 127.0.0.11 --profile vx600 > "$root/device11.log" 2>&1 &
pids+=($!)
"$build/tools/tarn-device-sim" --address 127.0.0.12 --profile vx4s-n > "$root/device12.log" 2>&1 &
pids+=($!)
for sim in "127.0.0.13 mx" "127.0.0.14 unico" "127.0.0.15 tb"; do
    set -- $sim
    "$build/tools/tarn-device-sim" --address "$1" --family "$2" > "$root/device$1.log" 2>&1 &
    pids+=($!)
done
"$build/tools/tarn-demo-server" < /dev/null > "$root/server.log" 2>&1 &
pids+=($!)
sleep 0.5

# A window manager and a panel with a system tray (tint2), so the tray icon and its notification
# show as on a desktop.
QT_LOGGING_RULES='*.debug=false' xvfb-run -a -s "-screen 0 1600x1000x24" bash -c '
    openbox --sm-disable & tint2 > /dev/null 2>&1 &
    sleep 1
    exec "$@"' desktop \
    "$build/tools/tarn-screenshots" "$out" 127.0.0.11 127.0.0.12 127.0.0.13 127.0.0.14 127.0.0.15
