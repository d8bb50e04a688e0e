#!/usr/bin/env bash
# fuzz-smoke.sh - builds the libFuzzer targets of the stream decoders, the codecs, the object readers
# of both formats and tvtool's generic readers with clang
# (debug, in build/fuzz) and runs each over its seed corpus for a fixed number of runs.
#   FUZZ_RUNS=<n>  runs per target (default 20000)
# A fault stops the script with the fuzzer's report; the crashing input is left in build/fuzz.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
runs=${FUZZ_RUNS:-20000}
build="$root/build/fuzz"

targets=()
for codec in RLE LZSS LZW; do
  targets+=("StreamAdapter${codec}DecodeFuzzer" "StreamAdapter${codec}RoundTripFuzzer")
done
targets+=("ChunkProcessorBinaryFuzzer" "ChunkProcessorXMLFuzzer" "TvtoolReaderFuzzer")

CC=clang CXX=clang++ cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=Debug -DKESH_SANITIZE=OFF -DKESH_FUZZ=ON \
  -DKESH_BUILD_TESTS=OFF -DKESH_BUILD_BENCH=OFF -DKESH_BUILD_EXAMPLES=OFF >/dev/null
cmake --build "$build" -j 2 --target "${targets[@]}"

status=0
for target in "${targets[@]}"; do
  echo "=== $target ($runs runs) ==="
  # New inputs go to a scratch corpus; the seed corpus in the tree stays as it is.
  scratch=$(mktemp -d)
  log="$build/$target.log"
  if (cd "$build" && "$build/fuzz/$target" -runs="$runs" -seed=1 -max_len=4096 "$scratch" \
      "$root/fuzz/corpus/$target" >"$log" 2>&1); then
    grep -E "^#[0-9]+[[:space:]]+DONE" "$log" | tail -n 1 || true
  else
    tail -n 40 "$log"
    echo "$target: FAILED (log $log, crashing input in $build)"
    status=1
  fi
  rm -rf "$scratch"
done
exit $status
