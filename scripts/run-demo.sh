#!/usr/bin/env bash
# Installs, builds and runs the agent (headless) against the local demo server, inside a private
# network namespace. Type commands for the server on standard input, e.g.
#     deviceips request
# Ctrl+C ends the demo. DEMO_SECONDS=N ends it after N seconds.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-deps.sh
export BUILD_DIR=${BUILD_DIR:-build}
echo "Building into $BUILD_DIR ..."
scripts/build.sh
exec scripts/netns.sh scripts/demo-session.sh
