# Instruction counts shared by the benchmark scripts, sourced by them. The
# caller sets work to a scratch folder of its own (and removes it).
# x86 programs are counted with callgrind; armhf programs under qemu-arm,
# which logs every translated block with its instructions (in_asm) and every
# execution of a block (exec, with chaining off so that none is skipped):
# each execution adds its block's count. The log goes through a pipe.

# count_callgrind NAME [VALGRIND OPTION...] -- COMMAND...: instructions of
# one run; the profile is kept in $work/callgrind.NAME.
count_callgrind() {
  local out="$work/callgrind.$1" log="$work/log.$1"
  shift
  local options=()
  while [ "$1" != "--" ]; do options+=("$1"); shift; done
  shift
  valgrind --tool=callgrind "${options[@]}" --callgrind-out-file="$out" "$@" >/dev/null \
    2>"$log" || { cat "$log" >&2; echo "callgrind failed on $1" >&2; exit 1; }
  awk '/^(summary|totals):/ { print $2; exit }' "$out"
}

# count_qemu NAME COMMAND...: ARM instructions of one run under qemu-arm.
count_qemu() {
  local fifo="$work/fifo.$1"
  shift
  mkfifo "$fifo"
  awk '
    /^IN:/ { inBlock = 1; n = 0; next }
    inBlock && /^0x[0-9a-f]+:/ { if (n++ == 0) first = substr($1, 3, length($1) - 3); next }
    inBlock { if (n > 0) size[first] = n; inBlock = 0 }
    /^Trace / { split($0, field, "[][/]"); if (field[3] in size) total += size[field[3]] }
    END { printf "%.0f\n", total }' "$fifo" >"$fifo.count" &
  local reader=$!
  qemu-arm -L /usr/arm-linux-gnueabihf -d in_asm,exec,nochain -D "$fifo" "$@" >/dev/null ||
    { echo "qemu-arm failed on $1" >&2; exit 1; }
  wait "$reader"
  cat "$fifo.count"
}

# count_program NAME COMMAND...: instructions of one run, by qemu-arm for an
# ARM program and by callgrind otherwise.
count_program() {
  if file -L "$2" | grep -q 'ARM'; then
    count_qemu "$@"
  else
    local name=$1
    shift
    count_callgrind "$name" -- "$@"
  fi
}

# steady A B UNITS_A UNITS_B: the steady-state count per unit (frame or
# step) from the counts A and B of two runs, start-up cancelled.
steady() {
  awk -v a="$1" -v b="$2" -v ua="$3" -v ub="$4" 'BEGIN { printf "%.1f", (b - a) / (ub - ua) }'
}
