#!/usr/bin/env bash
# test-all.sh - sets everything up, builds the three configurations (debug, tracking release,
# plain release), the debug configuration under AddressSanitizer and UndefinedBehaviorSanitizer
# and the debug configuration with the processor-specific fast paths compiled out
# (KESH_PORTABLE=ON: the LZSS encoder's and the CRC's plain paths must give the same bytes, which
# the golden and reference-encoder tests check), and runs every test of each with ctest. Then it
# builds and runs a consumer project against the installed debug and release builds, follows the
# getting-started guide to the letter on a fresh install, runs the multi-threaded tests (the
# platform's and the serializers on two threads) under ThreadSanitizer and each fuzz target for a
# fixed number of runs on its seed corpus.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
"$root/scripts/setup.sh"

builds=(
  "debug Debug"
  "tracking Tracking"
  "release Release"
  "sanitize Debug -DKESH_SANITIZE=ON -DKESH_BUILD_BENCH=OFF"
  "portable Debug -DKESH_PORTABLE=ON -DKESH_BUILD_BENCH=OFF -DKESH_BUILD_EXAMPLES=OFF"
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
# ThreadSanitizer: only the tests that start threads are built and run: the platform's (the lock,
# the per-thread debug regions and comments, the four-thread tracker stress test) and the object
# library's serializers on two threads (handler registry, XML library start, class registry).
# Death tests fork and are left out.
echo "=== build tsan (Debug -DKESH_TSAN=ON, keshbase_tests and torvane_tests only) ==="
cmake -S "$root" -B "$root/build/tsan" -DCMAKE_BUILD_TYPE=Debug -DKESH_TSAN=ON -DKESH_SANITIZE=OFF \
  -DKESH_BUILD_TESTS=ON -DKESH_BUILD_BENCH=OFF -DKESH_BUILD_EXAMPLES=OFF >/dev/null
cmake --build "$root/build/tsan" -j "$(nproc)" --target keshbase_tests torvane_tests
echo "=== test tsan ==="
tsan_filter='PlatformStressTest.*:PlatformLockTest.*:PlatformRegionTest.*:-*DeathTest*'
tsan_torvane_filter='SerializerThreadTest.*'
if (cd "$root/build/tsan" && export TSAN_OPTIONS="halt_on_error=1 second_deadlock_stack=1" &&
    tests/keshbase_tests --gtest_filter="$tsan_filter" 2>&1 | tee tsan.log &&
    tests/torvane_tests --gtest_filter="$tsan_torvane_filter" 2>&1 | tee tsan-torvane.log); then
  passed_keshbase=$(grep -E '^\[  PASSED  \]' "$root/build/tsan/tsan.log" | tail -n 1)
  passed_torvane=$(grep -E '^\[  PASSED  \]' "$root/build/tsan/tsan-torvane.log" | tail -n 1)
  summary+=("tsan: keshbase $passed_keshbase, torvane $passed_torvane")
else
  summary+=("tsan: FAILED (logs build/tsan/tsan.log, build/tsan/tsan-torvane.log)")
  status=1
fi

echo "=== consumer (installed kit through find_package and pkg-config) ==="
if "$root/scripts/test-consumer.sh" "$root/build/debug" "$root/build/release"; then
  summary+=("consumer: debug and release installed side by side, built and run through find_package and pkg-config")
else
  summary+=("consumer: FAILED")
  status=1
fi

echo "=== guide (docs/getting-started.md to the letter, fresh release install) ==="
if "$root/scripts/test-guide.sh"; then
  summary+=("guide: every shell step of getting-started.md ran as written on a fresh install; shop built through find_package, saved and loaded in every format; tvtool commands passed")
else
  summary+=("guide: FAILED")
  status=1
fi

echo "=== fuzz smoke (clang, libFuzzer) ==="
if "$root/scripts/fuzz-smoke.sh"; then
  summary+=("fuzz: every target (stream codecs, binary and XML object readers) ran its fixed number of runs clean")
else
  summary+=("fuzz: FAILED")
  status=1
fi
echo "=== summary ==="
printf '%s\n' "${summary[@]}"
exit $status
