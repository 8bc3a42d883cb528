#!/usr/bin/env bash
# The outside input's figures, on this machine, with the host build:
#  1. latency from an OSC packet's send to the start of the block in which it
#     takes effect, at the defaults (live-figures latency);
#  2. instructions per render of the probe patch (16 frames) without outside
#     input, with an idle hand-over and with a flood of 10,000 messages a
#     second (callgrind, collected inside render only);
#  3. a flood of 10,000 OSC messages a second into tarn (the probe patch) in
#     lockstep on the simulated cape: its xruns and what was delivered.
# Usage: bench/live/live-figures.sh [MESSAGES] [FLOOD_SECONDS]
set -euo pipefail
cd "$(dirname "$0")/../.."
messages=${1:-3000}
seconds=${2:-5}
build=build/host
cmake --preset host >/dev/null
cmake --build --preset host -j6 --target live-figures tarn-liveprobe >/dev/null
bin=$build/live-figures

echo "== latency ($messages messages)"
"$bin" latency "$messages" | grep -v '^OSC: listening'

echo "== instructions per render (callgrind)"
blocks=20000
for mode in off idle flood; do
  out=$(mktemp)
  valgrind --tool=callgrind --callgrind-out-file="$out" --collect-atstart=no \
    --toggle-collect='render(*' "$bin" render "$mode" "$blocks" >/dev/null 2>&1
  ir=$(sed -n 's/^summary: //p' "$out")
  rm -f "$out"
  echo "$mode $ir" | awk -v b="$blocks" '{printf "  %-5s %d instructions in %d renders: %.1f per render\n", $1, $2, b, $2 / b}'
done

# Lockstep runs faster than real time, so the flood is sent at 4 times the
# rate: at least 10,000 messages a second of audio (the run says how much
# audio it played). Real time is run too, at 10,000 a second.
flood() {
  local clock=$1 rate=$2 dir pid port
  echo "== a flood of $rate OSC messages a second (wall clock) for $seconds s into tarn, $clock"
  dir=$(mktemp -d)
  (cd $build && TARN_SIM_CLOCK=$clock TARN_SIM_AUDIO_OUT=null TARN_SIM_REPORT=1 \
     exec ./tarn-liveprobe --osc-port 0) >"$dir/out" 2>"$dir/err" &
  pid=$!
  for _ in $(seq 100); do grep -q 'OSC: listening' "$dir/out" 2>/dev/null && break; sleep 0.1; done
  port=$(sed -n 's/^OSC: listening on 127.0.0.1://p' "$dir/out")
  "$bin" flood "$port" "$seconds" "$rate" | sed 's/^/  /'
  sleep 0.2
  kill -INT $pid
  wait $pid || true
  grep -E 'halves|xrun|outside messages' "$dir/err" | sed 's/^/  /'
  rm -rf "$dir"
}
flood lockstep 40000
flood realtime 10000
