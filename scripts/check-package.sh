#!/usr/bin/env bash
# Unpacks a .deb into a throw-away root (dpkg -x, nothing is installed on this machine), checks
# that it holds what it should and runs "tarn-client --version" from there, inside a private
# network namespace.
#     scripts/check-package.sh build-package/tarn-client_1.0.0_amd64.deb
set -euo pipefail
cd "$(dirname "$0")/.."
deb=${1:?usage: check-package.sh <package.deb>}
root=$(mktemp -d /tmp/tarn-package-XXXXXX)
trap 'rm -rf "$root"' EXIT
dpkg -x "$deb" "$root"
for f in usr/bin/tarn-client usr/share/applications/tarn-client.desktop \
         usr/share/icons/hicolor/64x64/apps/tarn-client.png \
         usr/lib/systemd/user/tarn-client.service usr/share/doc/tarn-client/README.md; do
    [ -e "$root/$f" ] || { echo "missing in the package: $f" >&2; exit 1; }
done
grep -q '^ExecStart=/usr/bin/tarn-client --headless$' "$root/usr/lib/systemd/user/tarn-client.service"
dpkg-deb -f "$deb" Package Version Depends
version=$(HOME=$root QT_QPA_PLATFORM=offscreen scripts/netns.sh "$root/usr/bin/tarn-client" --version)
echo "$version"
[[ "$version" == *"$(dpkg-deb -f "$deb" Version)"* ]] || { echo "unexpected version output" >&2; exit 1; }
