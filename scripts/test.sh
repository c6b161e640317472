#!/usr/bin/env bash
# Installs, builds with warnings as errors and runs every test inside a private network namespace.
# SANITIZE=1 runs the suite in the AddressSanitizer/UndefinedBehaviorSanitizer build instead
# (./build-san, see scripts/sanitize-build.sh). Extra arguments go to ctest.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-deps.sh
if [ "${SANITIZE:-0}" = 1 ]; then
    export BUILD_DIR=${BUILD_DIR:-build-san}
    scripts/sanitize-build.sh
else
    export BUILD_DIR=${BUILD_DIR:-build-test}
    scripts/build.sh -DTARN_WERROR=ON
fi
scripts/netns.sh ctest --test-dir "$BUILD_DIR" --output-on-failure -j2 "$@"
