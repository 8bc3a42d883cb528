#!/usr/bin/env bash
# Installs what is needed, builds the host flavour and plays the wex patch on
# the simulated cape in real time with tarn's default options, until Ctrl-C.
# The line output goes to a WAV file, and also to ALSA's default playback
# device when one opens (a sound card or a device of the user's ALSA set-up).
#   bash scripts/run.sh [tarn options...]
# Environment: TARN_WAV (WAV path, default build/host/tarn-line-out.wav; a
# relative path is taken from the folder the script is started in) and any
# TARN_SIM_* variable of the simulated cape (e.g. TARN_SIM_STOP_AFTER=10). A
# TARN_SIM_AUDIO_OUT of the user's is used as it is, instead of the WAV file.
# Exit status: tarn's own.
set -uo pipefail
caller=$PWD
cd "$(dirname "$0")/.."
root=$PWD

bash scripts/install-deps.sh || exit
cmake --preset host || exit
cmake --build --preset host || exit

cd "$root/build/host"  # tarn loads pru_rtaudio.bin from its working directory

# Help: nothing plays and no file is touched.
for arg in "$@"; do
  case $arg in
    -h | --help) TARN_SIM_AUDIO_OUT=null exec ./tarn "$@" ;;
  esac
done

# The user's own sinks.
if [ -n "${TARN_SIM_AUDIO_OUT:-}" ]; then
  echo "tarn: starting wex on the simulated cape; line output to $TARN_SIM_AUDIO_OUT. Ctrl-C stops."
  ./tarn "$@"
  status=$?
  echo "tarn: exited with status $status"
  exit "$status"
fi

wav=${TARN_WAV:-$root/build/host/tarn-line-out.wav}
case $wav in /*) ;; *) wav=$caller/$wav ;; esac

# tarn writes into a fresh file beside the WAV path, which replaces the WAV
# file only once audio was written: a run that plays nothing (an option error,
# a failed set-up) leaves the previous file as it was. Where no file can be
# made beside it, tarn gets the path itself and reports what is wrong.
target=$wav
if [ -d "$(dirname "$wav")" ] && [ -w "$(dirname "$wav")" ] && [ ! -d "$wav" ]; then
  target=$(mktemp "$(dirname "$wav")/.tarn-line-out.XXXXXX") || exit 1
fi
errors=$(mktemp) || exit 1
cleanup() {
  rm -f "$errors"
  [ "$target" = "$wav" ] || rm -f "$target"
}
trap cleanup EXIT
# Ctrl-C reaches tarn, which stops on its own; the script then reports.
trap '' INT

# Runs tarn with the given sinks; its standard error also goes to $errors.
run() {
  local sinks=$1
  shift
  echo "tarn: starting wex on the simulated cape; line output to ${sinks//$target/$wav}. Ctrl-C stops."
  : >"$errors"
  { (trap - INT; TARN_SIM_AUDIO_OUT=$sinks exec ./tarn "$@") 2>&1 >&3 3>&- | tee -a "$errors" >&2; } 3>&1
  status=${PIPESTATUS[0]}
}

run "alsa,wav:$target" "$@"
if [ "$status" -eq 1 ] &&
  grep -q -e 'cannot open ALSA device' -e 'not available in this build' "$errors"; then
  echo "tarn: no ALSA playback device opens; writing the WAV file only"
  run "wav:$target" "$@"
fi

# A WAV file holds audio once it is longer than its 44-byte header.
size=$(stat -c %s "$target" 2>/dev/null || echo 0)
if [ "$size" -gt 44 ]; then
  if [ "$target" != "$wav" ]; then
    # mktemp made it private; give it the mode a file tarn creates would have.
    chmod "$(printf '%o' $((0666 & ~0$(umask))))" "$target" && mv -f "$target" "$wav" || status=1
  fi
  if [ "$status" -eq 0 ]; then
    echo "tarn: line output written to $wav"
  else
    echo "tarn: exited with status $status; the line output so far is in $wav"
  fi
else
  if [ "$status" -eq 0 ]; then
    echo "tarn: no audio was played; $wav is left as it was"
  else
    echo "tarn: exited with status $status; nothing was played and $wav is left as it was"
  fi
fi
exit "$status"
