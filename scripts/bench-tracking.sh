#!/usr/bin/env bash
# bench-tracking.sh [rounds] - the kit's binary save and load in the tracking release against the
# plain release. The two builds are separate programs, so no single run can hold both: the script
# runs BinaryStreamBench of build/release and of build/tracking one after the other, `rounds`
# times (default 5), and prints each pair's ratio and the median ratio over the rounds. Both
# builds must exist (scripts/build.sh release Release; scripts/build.sh tracking Tracking).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
rounds=${1:-5}
for build in release tracking; do
  if [ ! -x "$root/build/$build/bench/BinaryStreamBench" ]; then
    echo "missing build/$build/bench/BinaryStreamBench" >&2
    exit 1
  fi
done

# The medians (ms) of the kit's save and load of the 20,000-object graph in one run of one build:
# "save load".
medians() {
  "$root/build/$1/bench/BinaryStreamBench" --benchmark_filter='BM_Torvane.*/20000/' 2>/dev/null |
    sed 's/\x1b\[[0-9;]*m//g' | awk '/BM_TorvaneSave.*_median/ {s = $2} /BM_TorvaneLoad.*_median/ {l = $2} END {print s, l}'
}

ratios=$(mktemp)
trap 'rm -f "$ratios"' EXIT
for ((round = 1; round <= rounds; ++round)); do
  read -r plainSave plainLoad < <(medians release)
  read -r trackSave trackLoad < <(medians tracking)
  # One line for the reader, the two ratios for the medians.
  awk -v r="$round" -v ps="$plainSave" -v pl="$plainLoad" -v ts="$trackSave" -v tl="$trackLoad" \
    -v out="$ratios" 'BEGIN {
    printf "round %d: save %.2f / %.2f ms = %.2fx, load %.2f / %.2f ms = %.2fx\n", r, ts, ps, ts / ps, tl, pl, tl / pl
    print ts / ps, tl / pl >> out
  }'
done
for column in 1 2; do
  name=$([ "$column" = 1 ] && echo save || echo load)
  cut -d' ' -f"$column" "$ratios" | sort -g |
    awk -v name="$name" '{v[NR] = $1} END {m = NR % 2 ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2; printf "median ratio tracking / plain, %s: %.2fx\n", name, m}'
done
