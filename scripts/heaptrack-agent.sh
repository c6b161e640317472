#!/usr/bin/env bash
# Runs the agent under heaptrack (apt-get install heaptrack) for a heap profile of a soak run:
#     scripts/netns.sh build/tools/tarn-soak --agent scripts/heaptrack-agent.sh ...
#     heaptrack_print -f <profile>.zst -M massif.out   # live heap over time, in massif's format
# The soak stops its agent with SIGTERM; heaptrack's own script would not pass it on, so this one
# does, and the agent shuts down cleanly and the profile is complete.
# TARN_AGENT: the tarn-client executable (default build/src/tarn-client);
# HEAPTRACK_OUT: the profile's name without extension (default heaptrack-tarn-client).
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
agent=${TARN_AGENT:-$root/build/src/tarn-client}
heaptrack -o "${HEAPTRACK_OUT:-$PWD/heaptrack-tarn-client}" "$agent" "$@" &
profiler=$!
trap 'pkill -TERM -P "$profiler" -x tarn-client || true; wait "$profiler"; exit 0' TERM INT
wait "$profiler"
