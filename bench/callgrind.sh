#!/usr/bin/env bash
# Instructions per frame of wex-render, counted by callgrind on two fixed
# renders: once for the whole process, once only inside the patch's block
# function dn_wex_process_inline (and what it calls). The difference of the
# two renders cancels start-up, the load sequence and the first block,
# leaving the steady-state cost per frame. Also prints the hottest functions.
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

. bench/count.sh

# count FRAMES NAME [VALGRIND OPTION...]: instructions of one render.
count() {
  local frames=$1 name=$2
  shift 2
  count_callgrind "$name.$frames" "$@" -- "$tool" --frames "$frames" --block "$block" --raw /dev/null
}

# report WHAT NAME [VALGRIND OPTION...]
report() {
  local what=$1 name=$2
  shift 2
  local ir_short ir_long per_frame
  ir_short=$(count $short "$name" "$@")
  ir_long=$(count $long "$name" "$@")
  per_frame=$(steady "$ir_short" "$ir_long" $short $long)
  echo "$what, block $block: $ir_long instructions for $long frames, $ir_short for $short frames"
  echo "$what, block $block: $per_frame instructions per frame (steady state)"
}

report "whole process" all
report "block function" block --toggle-collect='dn_wex_process_inline*'
echo
echo "hottest functions (self cost, $long-frame render):"
# awk reads its whole input (head would close the pipe early, and under
# pipefail the writer's SIGPIPE would become the script's exit status).
callgrind_annotate --inclusive=no --auto=no "$work/callgrind.block.$long" 2>/dev/null |
  awk '/^Ir/ { on = 1 } on && shown < 25 { print; shown++ }'
