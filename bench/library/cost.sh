#!/usr/bin/env bash
# Instructions per frame of each library part: lib-cost-NAME runs the part
# on noise (bench/library/LibraryCost.cpp) for two render lengths, and the
# difference of the two counts divided by the difference in frames is the
# steady-state count per frame of the whole process, start-up and load
# sequence cancelled; the part's own cost is its figure less that of none
# (the noise, the input and the output alone). x86 builds are counted with
# callgrind, the armhf build under qemu-arm (as bench/qemu-count.sh does).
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

# count PROGRAM FRAMES: instructions of one run.
count() {
  local tool=$1 frames=$2
  if file -L "$tool" | grep -q 'ARM'; then
    local fifo="$work/log.$(basename "$tool").$frames"
    mkfifo "$fifo"
    awk '
      /^IN:/ { inBlock = 1; n = 0; next }
      inBlock && /^0x[0-9a-f]+:/ { if (n++ == 0) first = substr($1, 3, length($1) - 3); next }
      inBlock { if (n > 0) size[first] = n; inBlock = 0 }
      /^Trace / { split($0, field, "[][/]"); if (field[3] in size) total += size[field[3]] }
      END { printf "%.0f\n", total }' "$fifo" >"$work/count" &
    local reader=$!
    qemu-arm -L /usr/arm-linux-gnueabihf -d in_asm,exec,nochain -D "$fifo" "$tool" "$frames" \
      >/dev/null
    wait "$reader"
    cat "$work/count"
  else
    local out="$work/callgrind.$(basename "$tool").$frames"
    valgrind --tool=callgrind --callgrind-out-file="$out" "$tool" "$frames" >/dev/null \
      2>"$work/log"
    awk '/^(summary|totals):/ { print $2; exit }' "$out"
  fi
}

printf '%-10s %s\n' part "instructions per frame"
for p in "${parts[@]}"; do
  tool="$build/bench/library/lib-cost-$p"
  [ -x "$tool" ] || { echo "no $tool: build the target lib-cost-$p first" >&2; exit 1; }
  a=$(count "$tool" $short)
  b=$(count "$tool" $long)
  awk -v p="$p" -v a="$a" -v b="$b" -v sa=$short -v sb=$long \
    'BEGIN { printf "%-10s %.1f\n", p, (b - a) / (sb - sa) }'
done
