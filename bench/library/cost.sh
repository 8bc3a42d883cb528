#!/usr/bin/env bash
# Instructions per frame of each library part: lib-cost-NAME runs the part
# on noise (bench/library/LibraryCost.cpp) for two render lengths, and the
# difference of the two counts divided by the difference in frames is the
# steady-state count per frame of the whole process, start-up and load
# sequence cancelled; the part's own cost is its figure less that of none
# (the noise, the input and the output alone). x86 builds are counted with
# callgrind, the armhf build under qemu-arm (bench/count.sh).
#
# Usage: bench/library/cost.sh [BUILD_DIR] [PART...]   (default: build/host, all)
set -euo pipefail
cd "$(dirname "$0")/../.."
build=${1:-build/host}
shift || true
parts=("$@")
[ ${#parts[@]} -eq 0 ] && parts=(none lowpass highpass bandpass notch slowpass shighpass sbandpass
  snotch sine saw square ssine ssaw ssquare adsr ar white pink sampler echo vdelay taps4)
short=9600
long=48000
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

. bench/count.sh

printf '%-10s %s\n' part "instructions per frame"
for p in "${parts[@]}"; do
  tool="$build/bench/library/lib-cost-$p"
  [ -x "$tool" ] || { echo "no $tool: build the target lib-cost-$p first" >&2; exit 1; }
  a=$(count_program "$p.$short" "$tool" $short)
  b=$(count_program "$p.$long" "$tool" $long)
  printf '%-10s %s\n' "$p" "$(steady "$a" "$b" $short $long)"
done
