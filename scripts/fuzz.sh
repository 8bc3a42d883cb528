#!/usr/bin/env bash
# Fuzzes the outside inputs with libFuzzer under AddressSanitizer and
# UndefinedBehaviorSanitizer: the MIDI byte parser, the OSC path from packet
# bytes through the hand-over ring into a patch, and the events-format
# reader. Each target runs for SECONDS (default 60) from a small seed corpus;
# any finding stops the script with a non-zero status and its reproducer
# in build/fuzz/. Installs clang and its fuzzer runtime when they are missing.
# Usage: scripts/fuzz.sh [SECONDS]
set -euo pipefail
cd "$(dirname "$0")/.."
seconds=${1:-60}
case "$seconds" in '' | *[!0-9]*) echo "usage: scripts/fuzz.sh [SECONDS]" >&2; exit 2 ;; esac

need=()
command -v clang++ >/dev/null || need+=(clang)
dpkg-query -W -f='${Status}' libclang-rt-dev 2>/dev/null | grep -q "install ok installed" || need+=(libclang-rt-dev)
dpkg-query -W -f='${Status}' liblo-dev 2>/dev/null | grep -q "install ok installed" || need+=(liblo-dev)
if [ ${#need[@]} -gt 0 ]; then
  if [ "$(id -u)" -eq 0 ]; then SUDO=(); else SUDO=(sudo); fi
  export DEBIAN_FRONTEND=noninteractive
  "${SUDO[@]}" apt-get update -qq
  "${SUDO[@]}" apt-get install -y -qq --no-install-recommends "${need[@]}"
fi

out=build/fuzz
mkdir -p "$out"
flags=(-std=c++17 -g -O1 -I. -ffp-contract=off -fno-fast-math
       -fsanitize=fuzzer,address,undefined -fno-sanitize-recover=undefined)
live=(source/live/LiveEvent.cpp source/live/LiveRing.cpp source/live/LiveDelivery.cpp
      source/live/EventsFormat.cpp source/live/MidiParser.cpp)
runtime=(source/dunlin/DnMessage.cpp source/dunlin/DnCheck.cpp)

echo "building the fuzz targets"
clang++ "${flags[@]}" tests/fuzz/MidiFuzz.cpp "${live[@]}" "${runtime[@]}" -o "$out/midi-fuzz"
clang++ "${flags[@]}" tests/fuzz/OscFuzz.cpp source/live/OscPacket.cpp "${live[@]}" "${runtime[@]}" \
  $(pkg-config --cflags --libs liblo) -o "$out/osc-fuzz"
clang++ "${flags[@]}" tests/fuzz/EventsFuzz.cpp "${live[@]}" "${runtime[@]}" -o "$out/events-fuzz"

# Seeds: a few well-formed inputs of each kind.
seed() { mkdir -p "$out/corpus-$1"; printf "$3" > "$out/corpus-$1/$2"; }
seed midi notes '\x90\x3c\x64\x3e\x00\x80\x3c\x40'
seed midi mixed '\xf0\x7e\x01\xf7\xb0\x07\x64\xf8\xe0\x00\x40\xc3\x05'
seed osc float '/freq\x00\x00\x00,f\x00\x00\x43\xdc\x00\x00'
seed osc list '/gate\x00\x00\x00,sih\x00\x00\x00\x00ab\x00\x00\x00\x00\x00\x07\x00\x00\x00\x00\x00\x00\x00\x01'
seed osc bang '/gate\x00\x00\x00,\x00\x00\x00'
seed osc query '/tarn/receivers\x00,\x00\x00\x00'
seed events line '120 mode "saw" 1.5 -2e3'
seed events bang '0 gate'

status=0
for t in midi osc events; do
  echo "fuzzing $t for $seconds s"
  log="$out/$t-fuzz.log"
  if (cd "$out" && "./$t-fuzz" -max_total_time="$seconds" -print_final_stats=1 \
        -artifact_prefix="$t-" "corpus-$t") > "$log" 2>&1; then
    runs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$log")
    echo "  $t: $runs inputs in $seconds s, no finding"
  else
    echo "  $t: FINDING, see $log and build/fuzz/$t-*"
    tail -30 "$log"
    status=1
  fi
done
exit $status
