#!/usr/bin/env bash
# Installs what is needed, builds the host flavour and plays the wex patch on
# the simulated cape in real time with tarn's default options, until Ctrl-C.
# The line output goes to a WAV file, and also to ALSA's default playback
# device when one opens (a sound card or a device of the user's ALSA set-up).
#   bash scripts/run.sh [tarn options...]
# Environment: TARN_WAV (WAV path, default build/host/tarn-line-out.wav; a
# relative path is taken from the folder the script is started in) and any
# TARN_SIM_* variable of the simulated cape (e.g. TARN_SIM_STOP_AFTER=10). A
# TARN_SIM_AUDIO_OUT of the user's is used instead of the WAV file, a relative
# path of a wav: sink in it also taken from the folder the script is started in.
# Exit status: tarn's own.
set -uo pipefail
caller=$PWD
cd "$(dirname "$0")/.."
root=$PWD

bash scripts/install-deps.sh || exit
cmake --preset host || exit
# Only what it runs: tarn (and the stand-in firmware image it loads).
cmake --build --preset host --target tarn || exit

cd "$root/build/host"  # tarn loads pru_rtaudio.bin from its working directory

# Help and version: nothing plays and no file is touched.
for arg in "$@"; do
  case $arg in
    -h | --help | --version) TARN_SIM_AUDIO_OUT=null exec ./tarn "$@" ;;
  esac
done

wav=${TARN_WAV:-$root/build/host/tarn-line-out.wav}
case $wav in /*) ;; *) wav=$caller/$wav ;; esac

errors=$(mktemp) || exit 1
probe=$(mktemp) || exit 1
target=$wav
cleanup() {
  rm -f "$errors" "$probe"
  [ "$target" = "$wav" ] || rm -f "$target"
}
trap cleanup EXIT

# The options first, without playing: a cape whose PRU does not open ends
# tarn's set-up (status 255) right after it has read them, while an option
# error (or a simulated-cape setting tarn refuses) ends it with status 1.
# That shows tarn's own message and nothing else.
env -u TARN_SIM_TRACE TARN_SIM_FAULT=pru-open TARN_SIM_AUDIO_OUT=null ./tarn "$@" \
  >"$probe" 2>"$errors"
if [ $? -eq 1 ]; then
  status=1
  cat "$probe"
  cat "$errors" >&2
  if [ -n "${TARN_SIM_AUDIO_OUT:-}" ]; then
    echo "tarn: exited with status $status; nothing was played"
  else
    echo "tarn: exited with status $status; nothing was played and $wav is left as it was"
  fi
  exit "$status"
fi

# The user's own sinks, with a relative WAV path taken from where the user
# stands, as TARN_WAV is.
if [ -n "${TARN_SIM_AUDIO_OUT:-}" ]; then
  rest=",$TARN_SIM_AUDIO_OUT"
  sinks=
  while [[ $rest == *,wav:* ]]; do
    sinks+="${rest%%,wav:*},wav:"
    rest=${rest#*,wav:}
    case $rest in /* | '' | ,*) ;; *) sinks+="$caller/" ;; esac
  done
  sinks=${sinks}${rest}
  sinks=${sinks#,}
  echo "tarn: starting wex on the simulated cape; line output to $sinks. Ctrl-C stops."
  TARN_SIM_AUDIO_OUT=$sinks ./tarn "$@"
  status=$?
  echo "tarn: exited with status $status"
  exit "$status"
fi

# tarn writes into a fresh file beside the WAV path, which replaces the WAV
# file only once audio was written: a run that plays nothing (a failed
# set-up) leaves the previous file as it was. Where no file can be made
# beside it, tarn gets the path itself and reports what is wrong.
if [ -d "$(dirname "$wav")" ] && [ -w "$(dirname "$wav")" ] && [ ! -d "$wav" ]; then
  target=$(mktemp "$(dirname "$wav")/.tarn-line-out.XXXXXX" 2>/dev/null) || target=$wav
fi
# Ctrl-C reaches tarn, which stops on its own; the script then reports.
trap '' INT

# Shows tarn's standard error and keeps it in $errors, the fresh file it
# writes named by the WAV path that file replaces.
shown() {
  local line
  while IFS= read -r line || [ -n "$line" ]; do
    line=${line//"$target"/"$wav"}
    printf '%s\n' "$line" >>"$errors"
    printf '%s\n' "$line" >&2
  done
}

# Runs tarn with the given sinks; its standard error also goes to $errors.
run() {
  local sinks=$1
  shift
  echo "tarn: starting wex on the simulated cape; line output to ${sinks//$target/$wav}. Ctrl-C stops."
  : >"$errors"
  { (trap - INT; TARN_SIM_AUDIO_OUT=$sinks exec ./tarn "$@") 2>&1 >&3 3>&- | shown; } 3>&1
  status=${PIPESTATUS[0]}
}

# ALSA is tried before anything plays, so that a run starts only once; a
# device that fails when the run opens it again still falls back.
alsaFailed() {
  grep -q -e 'cannot open ALSA device' -e 'not available in this build' "$errors"
}
if env -u TARN_SIM_TRACE TARN_SIM_AUDIO_OUT=alsa ./tarn -h >/dev/null 2>"$errors"; then
  run "alsa,wav:$target" "$@"
  if [ "$status" -eq 1 ] && alsaFailed; then
    echo "tarn: no ALSA playback device opens; writing the WAV file only"
    run "wav:$target" "$@"
  fi
else
  if alsaFailed; then
    echo "tarn: no ALSA playback device opens; writing the WAV file only"
  else
    cat "$errors" >&2
  fi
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
