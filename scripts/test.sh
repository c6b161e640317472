#!/usr/bin/env bash
# Installs, builds with warnings as errors and runs every test inside a private network namespace.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-deps.sh
BUILD_DIR=${BUILD_DIR:-build-test} scripts/build.sh -DTARN_WERROR=ON
scripts/netns.sh ctest --test-dir "${BUILD_DIR:-build-test}" --output-on-failure -j2 "$@"
