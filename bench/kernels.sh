#!/usr/bin/env bash
# Instructions per 4-frame step of each signal kernel of the wex patch:
# wex-kernels runs one kernel for two step counts, and the difference of the
# two instruction counts divided by the difference in steps is the kernel's
# cost per step, with its run set-up spread over 16 steps (one 64-frame
# block) as in the patch. x86 builds are counted with callgrind, the armhf
# build under qemu-arm (bench/count.sh). Each count includes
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

. bench/count.sh

printf '%-10s %s\n' kernel "instructions per step"
for k in "${kernels[@]}"; do
  a=$(count_program "$k.$short" "$tool" "$k" $short)
  b=$(count_program "$k.$long" "$tool" "$k" $long)
  printf '%-10s %s\n' "$k" "$(steady "$a" "$b" $short $long)"
done
