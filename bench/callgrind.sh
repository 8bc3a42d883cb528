#!/usr/bin/env bash
# Instructions per frame of the patch's block function, counted by callgrind
# on two fixed renders of wex-render. Only instructions inside
# dn_wex_process_inline (and what it calls) are counted; the difference of
# the two renders cancels the load sequence and the first block, leaving the
# steady-state cost per frame. Also prints the hottest functions.
#
# Usage: bench/callgrind.sh [BUILD_DIR] [BLOCK]   (defaults: build/host, 64)
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build/host}
block=${2:-64}
tool="$build/wex-render"
[ -x "$tool" ] || { echo "no $tool: build the flavour first" >&2; exit 1; }
command -v valgrind >/dev/null || { echo "valgrind is not installed" >&2; exit 1; }

# Both lengths are whole blocks of 64 (and so of 16 and 4).
short=44800
long=486400
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

count() {
  local frames=$1 out="$work/callgrind.$1"
  valgrind --tool=callgrind --toggle-collect='dn_wex_process_inline*' \
    --callgrind-out-file="$out" "$tool" --frames "$frames" --block "$block" \
    --raw /dev/null >/dev/null 2>"$work/log.$frames"
  awk '/^(summary|totals):/ { print $2; exit }' "$out"
}

ir_short=$(count $short)
ir_long=$(count $long)
per_frame=$(awk -v a="$ir_short" -v b="$ir_long" -v fa=$short -v fb=$long \
  'BEGIN { printf "%.1f", (b - a) / (fb - fa) }')
echo "block $block: $ir_long instructions for $long frames, $ir_short for $short frames"
echo "block $block: $per_frame instructions per frame (steady state)"
echo
echo "hottest functions (self cost, $long-frame render):"
callgrind_annotate --inclusive=no --auto=no "$work/callgrind.$long" 2>/dev/null | sed -n '/^Ir/,$p' | head -25
