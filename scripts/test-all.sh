#!/usr/bin/env bash
# test-all.sh - sets everything up, builds the three configurations (debug, tracking release,
# plain release) and the debug configuration under AddressSanitizer and
# UndefinedBehaviorSanitizer, runs every test of each with ctest, builds and runs a consumer
# project against the installed debug and release builds, then runs each fuzz target for a
# fixed number of runs on its seed corpus.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
"$root/scripts/setup.sh"

builds=(
  "debug Debug"
  "tracking Tracking"
  "release Release"
  "sanitize Debug -DKESH_SANITIZE=ON -DKESH_BUILD_BENCH=OFF"
)
summary=()
status=0
for entry in "${builds[@]}"; do
  read -r name type options <<<"$entry"
  echo "=== build $name ($type ${options:-}) ==="
  # shellcheck disable=SC2086
  "$root/scripts/build.sh" "$name" "$type" ${options:-}
  echo "=== test $name ==="
  if (cd "$root/build/$name" && ctest --output-on-failure -j "$(nproc)" | tee ctest.log); then
    summary+=("$name: $(grep -E 'tests passed' "$root/build/$name/ctest.log" | tail -n 1)")
  else
    summary+=("$name: FAILED - $(grep -E 'tests passed' "$root/build/$name/ctest.log" | tail -n 1)")
    status=1
  fi
done
echo "=== consumer (installed kit through find_package and pkg-config) ==="
if "$root/scripts/test-consumer.sh" "$root/build/debug" "$root/build/release"; then
  summary+=("consumer: debug and release installed side by side, built and run through find_package and pkg-config")
else
  summary+=("consumer: FAILED")
  status=1
fi
echo "=== fuzz smoke (clang, libFuzzer) ==="
if "$root/scripts/fuzz-smoke.sh"; then
  summary+=("fuzz: every target (stream codecs, binary object reader) ran its fixed number of runs clean")
else
  summary+=("fuzz: FAILED")
  status=1
fi
echo "=== summary ==="
printf '%s\n' "${summary[@]}"
exit $status
