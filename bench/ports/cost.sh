#!/usr/bin/env bash
# Instructions per frame of each ported instrument beside the same
# instrument compiled from the other compiler's program. Ours is
# patches/NAME.dnp, run by port-run-NAME of a build; the other is
# bench/ports/NAME.dsp, turned into C++ by the command `faust` (Debian's
# package of that name, installed by hand for this measurement only) and
# compiled by the same compiler as the build's, -O3 -ffp-contract=off, into
# other-run (bench/ports/OtherRun.cpp). Both drivers run blocks of 64 frames
# at 44100 Hz on the same input loop. Each side is counted for two render
# lengths, and the difference divided by the difference in frames is the
# steady-state count per frame of the whole process: callgrind for the host
# build, qemu-arm (bench/count.sh) for the armhf build. A
# build folder that is missing, or a missing `faust`, is skipped with a note.
#
# Usage: bench/ports/cost.sh [HOST_BUILD] [ARMHF_BUILD] [PORT...]
#        (defaults: build/host build/armhf, every port)
set -euo pipefail
shopt -s inherit_errexit
cd "$(dirname "$0")/../.."
host=${1:-build/host}
armhf=${2:-build/armhf}
shift 2 2>/dev/null || shift $#
# Each port with the most of the other's count it may take.
declare -A target=([karplus]=1.0 [fmfeedback]=1.0 [filtersweep]=1.5 [stereoecho]=1.0 [stepseq]=1.0)
ports=("$@")
[ ${#ports[@]} -eq 0 ] && ports=(karplus fmfeedback filtersweep stereoecho stepseq)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

other=1
if ! command -v faust >/dev/null; then
  other=0
  echo "note: the other compiler (command faust) is not installed: its side is skipped" \
    "(apt-get install faust, on a measuring machine only)"
fi

. bench/count.sh

# count_host PROGRAM FRAMES: instructions of one run, by callgrind.
count_host() {
  count_callgrind "$(basename "$1").$2" -- "$1" "$2"
}

# count_arm PROGRAM FRAMES: ARM instructions of one run under qemu-arm.
count_arm() {
  count_qemu "$(basename "$1").$2" "$1" "$2"
}

# per_frame COUNTER PROGRAM SHORT LONG: steady-state instructions per frame.
per_frame() {
  local a b
  a=$("$1" "$2" "$3")
  b=$("$1" "$2" "$4")
  [[ "$a" =~ ^[0-9]+$ && "$b" =~ ^[0-9]+$ && "$b" -gt "$a" ]] ||
    { echo "no instruction counts for $2 ('$a', '$b')" >&2; exit 1; }
  steady "$a" "$b" "$3" "$4"
}

# other_program CXX FLAGS... : builds other-run for $port into $work.
other_program() {
  local cxx=$1 exe="$work/other-$port-$(basename "$1")"
  shift
  "$cxx" -std=c++17 -O3 -ffp-contract=off "$@" -I. -I"$work" \
    -DPORT_DSP_HEADER="\"$port.dsp.h\"" bench/ports/OtherRun.cpp -o "$exe" -lm
  echo "$exe"
}

# flavour NAME BUILD COUNTER SHORT LONG CXX FLAGS...: one table.
flavour() {
  local name=$1 build=$2 counter=$3 short=$4 long=$5 cxx=$6
  shift 6
  if [ ! -d "$build" ]; then
    echo "note: no $build: the $name figures are skipped (cmake --preset $name && cmake --build --preset $name)"
    return
  fi
  echo "$name ($build): instructions per frame, steady state, block 64, 44100 Hz"
  printf '  %-11s %10s %10s %7s %7s\n' port ours other ratio target
  for port in "${ports[@]}"; do
    local ours theirs ratio verdict
    [ -x "$build/port-run-$port" ] ||
      { echo "no $build/port-run-$port: build the flavour first" >&2; exit 1; }
    ours=$(per_frame "$counter" "$build/port-run-$port" "$short" "$long")
    if [ $other -eq 1 ]; then
      faust -cn PortDsp -o "$work/$port.dsp.h" "bench/ports/$port.dsp"
      theirs=$(per_frame "$counter" "$(other_program "$cxx" "$@")" "$short" "$long")
      ratio=$(awk -v a="$ours" -v b="$theirs" 'BEGIN { printf "%.2f", a / b }')
      verdict=$(awk -v r="$ratio" -v t="${target[$port]}" 'BEGIN { print r <= t ? "met" : "MISSED" }')
      printf '  %-11s %10s %10s %7s %7s %s\n' "$port" "$ours" "$theirs" "$ratio" "${target[$port]}" "$verdict"
    else
      printf '  %-11s %10s %10s %7s %7s\n' "$port" "$ours" - - "${target[$port]}"
    fi
  done
}

if command -v valgrind >/dev/null; then
  flavour host "$host" count_host 44800 486400 g++
else
  echo "note: valgrind is not installed: the host figures are skipped"
fi
if command -v qemu-arm >/dev/null && command -v arm-linux-gnueabihf-g++ >/dev/null; then
  flavour armhf "$armhf" count_arm 8960 44800 arm-linux-gnueabihf-g++ \
    -mcpu=cortex-a8 -mfpu=neon -mfloat-abi=hard
else
  echo "note: qemu-arm or the cross compiler is missing: the armhf figures are skipped"
fi
