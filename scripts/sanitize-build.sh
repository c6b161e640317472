#!/usr/bin/env bash
# Configures and builds the instrumented build (./build-san, or $BUILD_DIR): AddressSanitizer and
# UndefinedBehaviorSanitizer everywhere (warnings as errors, as in the normal build), plus the
# libFuzzer targets when clang is there. The sanitized test suite (SANITIZE=1 scripts/test.sh)
# and scripts/fuzz.sh share it, so CI compiles the instrumented code once. BUILD_TARGET=<target>
# builds only that target.
set -euo pipefail
cd "$(dirname "$0")/.."
export BUILD_DIR=${BUILD_DIR:-build-san}
# Debug keeps the assertions; the sanitizer flags raise the optimisation to -O1.
export BUILD_TYPE=${BUILD_TYPE:-Debug}
options=(-DTARN_SANITIZE=ON -DTARN_BUILD_BENCH=OFF -DTARN_WERROR=ON)
if [ -z "${CXX:-}" ]; then
    for candidate in clang++-14 clang++; do
        if command -v "$candidate" >/dev/null; then export CXX=$candidate; break; fi
    done
fi
if [[ "${CXX:-}" == *clang* ]]; then
    options+=(-DTARN_FUZZ=ON)
fi
exec scripts/build.sh "${options[@]}" "$@"
