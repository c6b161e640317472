#!/usr/bin/env bash
# Runs a command in a private network namespace where only loopback exists, so nothing the
# agent, the simulators or the tests send can leave this machine.
set -euo pipefail
if [ "$(id -u)" -eq 0 ]; then
    exec unshare -n -- bash -c 'ip link set lo up && exec "$@"' netns "$@"
else
    exec unshare -rn -- bash -c 'ip link set lo up && exec "$@"' netns "$@"
fi
