#!/usr/bin/env bash
# build.sh <name> <build type> [cmake options...] - configures and builds build/<name>.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
name=$1
type=$2
shift 2
cmake -S "$root" -B "$root/build/$name" -DCMAKE_BUILD_TYPE="$type" \
  -DKESH_BUILD_TESTS=ON -DKESH_BUILD_BENCH=ON -DKESH_BUILD_EXAMPLES=ON -DKESH_SANITIZE=OFF "$@" >/dev/null
cmake --build "$root/build/$name" -j "$(nproc)"
