#!/usr/bin/env bash
# Installs what is needed, builds the host flavour and plays the wex patch on
# the simulated cape in real time with tarn's default options, until Ctrl-C.
# The line output always goes to a WAV file, and also to the sound card when
# a playback device exists.
#   bash scripts/run.sh [tarn options...]
# Environment: TARN_WAV (WAV path, default build/host/tarn-line-out.wav) and
# any TARN_SIM_* variable of the simulated cape (e.g. TARN_SIM_STOP_AFTER=10).
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD

bash scripts/install-deps.sh
cmake --preset host
cmake --build --preset host

wav=${TARN_WAV:-$root/build/host/tarn-line-out.wav}
case $wav in /*) ;; *) wav=$root/$wav ;; esac

have_playback=no
for dev in /dev/snd/pcmC*D*p; do
  [ -e "$dev" ] && have_playback=yes && break
done

cd "$root/build/host"  # tarn loads pru_rtaudio.bin from its working directory
run() {
  echo "tarn: playing wex on the simulated cape; line output to $1. Ctrl-C stops."
  status=0
  TARN_SIM_AUDIO_OUT=$1 ./tarn "${@:2}" || status=$?
}
if [ "$have_playback" = yes ]; then
  run "alsa,wav:$wav" "$@"
  # Status 1 with no options given: the cape could not use the sound card.
  if [ "$status" -eq 1 ] && [ $# -eq 0 ]; then
    echo "tarn: the playback device cannot be used; writing the WAV file only"
    run "wav:$wav" "$@"
  fi
else
  run "wav:$wav" "$@"
fi
echo "tarn: line output written to $wav"
exit "$status"
