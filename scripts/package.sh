#!/usr/bin/env bash
# Builds the release executable and packs it as a Debian package (CPack): the executable, the
# desktop entry and icons, the systemd user unit (tarn-client --headless) and the README.
# The .deb lands in ./build-package (or $BUILD_DIR); its path is the last line printed.
#     scripts/package.sh
#     sudo apt install ./build-package/tarn-client_*.deb
set -euo pipefail
cd "$(dirname "$0")/.."
export BUILD_DIR=${BUILD_DIR:-build-package}
BUILD_TYPE=${BUILD_TYPE:-Release} BUILD_TARGET=tarn-client scripts/build.sh \
    -DTARN_WERROR=ON "$@" >/dev/null
(cd "$BUILD_DIR" && cpack -G DEB >/dev/null)
ls -t "$BUILD_DIR"/tarn-client_*.deb | head -1
