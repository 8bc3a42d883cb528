#!/usr/bin/env bash
# The figure of record for the time of the wex block function: its thread
# CPU time per frame as a ratio of commit TARN_RATIO_BASE's (8cd2149 unless
# the build sets another), both built with this build's compiler and build
# type and run alternately in one process on one pinned CPU (wex-ratio, see
# bench/WexRatio.cpp), at blocks of 16 and 64. A copy's place in memory alone
# moves its time by some per cent, so each block size is measured four
# times: the two objects linked in either order (wex-ratio and
# wex-ratio-swapped), each with either context made first; the figure is the
# geometric mean of the four medians, and the four are printed. Builds what
# it needs: the earlier commit's libraries on first use (in BUILD_DIR/ratio),
# then the programs. Prints the load average, since the machine may be
# shared.
#
# Usage: bench/ratio.sh [BUILD_DIR] [CPU] [PAIRS]   (defaults: build/host, 13, 400)
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build/host}
cpu=${2:-13}
pairs=${3:-400}
[ -f "$build/CMakeCache.txt" ] || { echo "no $build: configure the host flavour first" >&2; exit 1; }
command -v taskset >/dev/null || { echo "taskset is not installed" >&2; exit 1; }
cmake --build "$build" --target wex-ratio wex-ratio-swapped -j 6 >/dev/null
base=$(awk -F= '/^TARN_RATIO_BASE:/ { print $2 }' "$build/CMakeCache.txt")
echo "base: commit $base; this tree: $(git describe --always --dirty 2>/dev/null || echo unknown)"
echo "load average: $(cut -d' ' -f1-3 /proc/loadavg)"
out=$(mktemp)
trap 'rm -f "$out"' EXIT
for block in 16 64; do
  medians=()
  for program in wex-ratio wex-ratio-swapped; do
    for first in "" --base-first; do
      taskset -c "$cpu" "$build/$program" --block "$block" --pairs "$pairs" $first >"$out"
      median=$(awk '/^ratio of thread CPU time/ { print $(NF - 6) }' "$out" | tr -d ,)
      medians+=("$median")
      printf '%-18s %-13s %s\n' "$program" "${first:-this first}" \
        "$(grep -E '^ratio of|^this machine|^outputs|^pairs with' "$out" | tr '\n' ';')"
    done
  done
  awk -v b="$block" 'BEGIN { s = 0; n = 0 }
    { for (i = 1; i <= NF; i++) { s += log($i); n++ } }
    END { printf "block %s: ratio to the base, geometric mean of the four medians: %.3f\n\n", b, exp(s / n) }' \
    <<<"${medians[*]}"
done
echo "load average: $(cut -d' ' -f1-3 /proc/loadavg)"
