#!/usr/bin/env bash
# ARM instructions per frame of wex-render from the armhf build, counted
# exactly under qemu-arm: qemu logs every translated block with its
# instructions (in_asm) and every execution of a block (exec, with chaining
# off so that none is skipped); each execution adds its block's count. Two
# renders of different lengths are counted and their difference divided by
# the difference in frames, which cancels start-up, the load sequence and
# the first restarts: the steady-state cost of the whole process per frame.
# The log is streamed through a pipe, never stored. Also lists the functions
# that executed the most instructions in the longer render.
#
# Usage: bench/qemu-count.sh [BUILD_DIR] [BLOCK]   (defaults: build/armhf, 64)
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build/armhf}
block=${2:-64}
tool="$build/wex-render"
[ -x "$tool" ] || { echo "no $tool: build the armhf flavour first" >&2; exit 1; }
command -v qemu-arm >/dev/null || { echo "qemu-arm is not installed" >&2; exit 1; }

# Both lengths are whole blocks of 64 (and so of 16 and 4).
short=8960
long=44800
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# count FRAMES: instructions executed by one render.
count() {
  local frames=$1 fifo="$work/log.$1"
  mkfifo "$fifo"
  awk '
    # A translated block: "IN:", one "0xADDRESS:  ..." line per instruction,
    # then an empty line. Executions: "Trace N: HOST [FLAGS/ADDRESS/...]".
    # "IN:" names the function the block belongs to (when it has a symbol).
    /^IN:/ { inBlock = 1; n = 0; name = substr($0, 5); next }
    inBlock && /^0x[0-9a-f]+:/ {
      if (n++ == 0) { first = substr($1, 3, length($1) - 3); owner[first] = name }
      next
    }
    inBlock { if (n > 0) size[first] = n; inBlock = 0 }
    /^Trace / {
      split($0, field, "[][/]")
      k = field[3]
      if (k in size) { total += size[k]; byName[owner[k]] += size[k] } else missing++
    }
    END {
      printf "%.0f %d\n", total, missing
      for (f in byName) printf "%.0f %s\n", byName[f], f > "/dev/stderr"
    }' "$fifo" >"$work/count.$frames" 2>"$work/functions.$frames" &
  local reader=$!
  qemu-arm -L /usr/arm-linux-gnueabihf -d in_asm,exec,nochain -D "$fifo" "$tool" \
    --frames "$frames" --block "$block" --raw /dev/null >/dev/null
  wait "$reader"
  cat "$work/count.$frames"
}

read -r n_short miss_short < <(count $short)
read -r n_long miss_long < <(count $long)
per_frame=$(awk -v a="$n_short" -v b="$n_long" -v fa=$short -v fb=$long \
  'BEGIN { printf "%.1f", (b - a) / (fb - fa) }')
echo "block $block: $n_long instructions for $long frames, $n_short for $short frames"
echo "block $block: $per_frame ARM instructions per frame (steady state, whole process)"
echo
echo "instructions per frame by function, steady state (blocks without a symbol: '-')"
awk -v fa=$short -v fb=$long '
  { n = $1; $1 = ""; name = $0 == "" ? " -" : $0 }
  FNR == NR { a[name] = n; next }
  { b[name] = n }
  END { for (f in b) printf "%8.1f %s\n", (b[f] - a[f]) / (fb - fa), f }' \
  "$work/functions.$short" "$work/functions.$long" | sort -rn | head -20
if [ "$miss_short" != 0 ] || [ "$miss_long" != 0 ]; then
  echo "warning: $miss_short / $miss_long block executions had no logged translation" >&2
fi
