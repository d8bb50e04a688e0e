#!/usr/bin/env bash
# run-main.sh - sets everything up, builds the debug configuration and runs the main job: the
# tracker demonstration under examples/.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
"$root/scripts/setup.sh"
"$root/scripts/build.sh" debug Debug -DKESH_BUILD_TESTS=OFF -DKESH_BUILD_BENCH=OFF
"$root/build/debug/examples/tracker_demo"
