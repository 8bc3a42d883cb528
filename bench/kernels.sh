#!/usr/bin/env bash
# Instructions per 4-frame step of each signal kernel of the wex patch:
# wex-kernels runs one kernel for two step counts, and the difference of the
# two instruction counts divided by the difference in steps is the kernel's
# cost per step, with its run set-up spread over 16 steps (one 64-frame
# block) as in the patch. x86 builds are counted with callgrind, the armhf
# build under qemu-arm (as bench/qemu-count.sh does). Each count includes
# one input load and one vector sum per step around the kernel.
#
# Usage: bench/kernels.sh [BUILD_DIR] [KERNEL...]   (default: build/host, all)
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build/host}
shift || true
kernels=("$@")
[ ${#kernels[@]} -eq 0 ] && kernels=(none biquad noise phasor tabread tabwrite tapread tappair floor recip mul sin tanh exp log
  sqrt pow positive sbiquad z1 z1loop div sine blsaw blsquare adsr adsrgate pink delwrite deltapint
  deltaplin deltapcub deltapintk deltaplink deltapcubk echo taps4)
tool="$build/wex-kernels"
[ -x "$tool" ] || { echo "no $tool: build the flavour first" >&2; exit 1; }
short=1600
long=17600
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

arm=0
if file -L "$tool" | grep -q 'ARM'; then arm=1; fi

# count KERNEL STEPS: instructions of one run of wex-kernels.
count() {
  local kernel=$1 steps=$2
  if [ $arm -eq 1 ]; then
    local fifo="$work/log.$kernel.$steps"
    mkfifo "$fifo"
    awk '
      /^IN:/ { inBlock = 1; n = 0; next }
      inBlock && /^0x[0-9a-f]+:/ { if (n++ == 0) first = substr($1, 3, length($1) - 3); next }
      inBlock { if (n > 0) size[first] = n; inBlock = 0 }
      /^Trace / { split($0, field, "[][/]"); if (field[3] in size) total += size[field[3]] }
      END { printf "%.0f\n", total }' "$fifo" >"$work/count" &
    local reader=$!
    qemu-arm -L /usr/arm-linux-gnueabihf -d in_asm,exec,nochain -D "$fifo" "$tool" "$kernel" \
      "$steps" >/dev/null
    wait "$reader"
    cat "$work/count"
  else
    local out="$work/callgrind.$kernel.$steps"
    valgrind --tool=callgrind --callgrind-out-file="$out" "$tool" "$kernel" "$steps" \
      >/dev/null 2>"$work/log"
    awk '/^(summary|totals):/ { print $2; exit }' "$out"
  fi
}

printf '%-10s %s\n' kernel "instructions per step"
for k in "${kernels[@]}"; do
  a=$(count "$k" $short)
  b=$(count "$k" $long)
  awk -v k="$k" -v a="$a" -v b="$b" -v sa=$short -v sb=$long \
    'BEGIN { printf "%-10s %.1f\n", k, (b - a) / (sb - sa) }'
done
