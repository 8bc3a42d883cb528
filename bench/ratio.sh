#!/usr/bin/env bash
# The figure of record for the time of the wex block function: its thread
# CPU time per frame as a ratio of commit TARN_RATIO_BASE's (8cd2149 unless
# the build sets another), both built with this build's compiler and build
# type and run alternately in one process on one pinned CPU (wex-ratio, see
# bench/WexRatio.cpp), at blocks of 16 and 64. Builds what it needs: the
# earlier commit's libraries on first use (in BUILD_DIR/ratio), then
# wex-ratio. Prints the load average around each run, since the machine may
# be shared.
#
# Usage: bench/ratio.sh [BUILD_DIR] [CPU] [PAIRS]   (defaults: build/host, 13, 400)
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build/host}
cpu=${2:-13}
pairs=${3:-400}
[ -f "$build/CMakeCache.txt" ] || { echo "no $build: configure the host flavour first" >&2; exit 1; }
command -v taskset >/dev/null || { echo "taskset is not installed" >&2; exit 1; }
cmake --build "$build" --target wex-ratio -j 6 >/dev/null
base=$(awk -F= '/^TARN_RATIO_BASE:/ { print $2 }' "$build/CMakeCache.txt")
echo "base: commit $base; this tree: $(git describe --always --dirty 2>/dev/null || echo unknown)"
for block in 16 64; do
  taskset -c "$cpu" "$build/wex-ratio" --block "$block" --pairs "$pairs"
  echo
done
