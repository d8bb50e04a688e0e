#!/usr/bin/env bash
# run-main.sh - sets everything up, builds the debug configuration and runs the main job: the
# serializer demonstration under examples/ (saves and reloads an object graph in every registered
# format, prints the table and the leak report). The libraries write their own text (the leak
# report at shut-down, diagnoses) to standard error, so the demo's standard error joins its
# standard output here: the job's output shows the table and the leak report in order.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
"$root/scripts/setup.sh"
"$root/scripts/build.sh" debug Debug -DKESH_BUILD_TESTS=OFF -DKESH_BUILD_BENCH=OFF
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
"$root/build/debug/examples/serializer_demo" "$work" 2>&1
