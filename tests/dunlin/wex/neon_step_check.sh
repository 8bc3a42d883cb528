#!/usr/bin/env bash
# Reads the disassembly of the wex patch's signal runs (the 4-frame steps and
# the set-up and wind-down of their run: the usual run and the out-of-line
# runs for rarer cases, such as the one that tests every table object, each
# a function of its own) from an ARMv7 build and fails when one contains an
# instruction that stalls the board's in-order core:
# - scalar VFP arithmetic, compare or conversion (an s register with a
#   float type, any .f64 operation), or a read of the VFP status (vmrs);
# - a move between NEON/VFP and core registers (vmov, vdup), except the
#   pair moves (vmov rA, rB, dN) of the indexed table reads' indices, of
#   which there may be at most MAX_PAIRS in each function: the two of the
#   step's pair of taps, whose lower indices leave as two pairs;
# - a call other than to the failure reporters and to the pair of taps'
#   out-of-line read apart (reached only when the pair's test fails; no
#   libm call).
#
# Usage: neon_step_check.sh OBJDUMP FILE      check FILE's signal run
#        neon_step_check.sh --self-test       check the checker on a fixture
set -euo pipefail
MAX_PAIRS=2
# Every signal run of the patch: signalRun and the out-of-line runs it hands
# the rarer cases to (signalRunTested and the like), each checked on its own.
RUN_PATTERN='<\(anonymous namespace\)::signalRun[A-Za-z]*\(Context_wex\*, float\*, float\*, int\)>:'

# Reads "address: mnemonic operands" lines; prints each offending line and
# exits 1 if there is one.
check() {
  awk -v maxPairs="$MAX_PAIRS" '
    function isCore(op) { return op ~ /^(r[0-9]+|sl|fp|ip|sp|lr|pc)!?$/ }
    function isFp(op) { return op ~ /^[sdq][0-9]+(\[[0-9]\])?$/ }
    {
      line = $0
      sub(/^[ \t]*[0-9a-f]+:[ \t]*/, "", line)
      sub(/[ \t]*[@;].*$/, "", line)
      n = split(line, f, /[ \t,{}]+/)
      m = f[1]
      if (m == "") next
      core = 0; fp = 0; single = 0
      for (i = 2; i <= n; i++) {
        if (isCore(f[i])) core++
        if (isFp(f[i])) fp++
        if (f[i] ~ /^s[0-9]+$/) single++
      }
      bad = ""
      if (m ~ /^vm(rs|sr)/) bad = "VFP status access"
      else if (m ~ /^vcmpe?\./) bad = "scalar VFP compare"
      else if (m ~ /\.f64/ || (m ~ /\.f(32|16)/ && single > 0)) bad = "scalar VFP operation"
      else if (m ~ /^v(mov|dup)/ && core > 0 && fp > 0) {
        if (m == "vmov" && core == 2 && n == 4 && f[4] ~ /^d[0-9]+$/ && ++pairs <= maxPairs) bad = ""
        else bad = "NEON/VFP and core register transfer"
      } else if (m ~ /^blx?(\.[nw])?$/ && line !~ /<(dn_checkFailed|sTabread_leavesTable|sTabwrite_leavesTable|sTabread_indexFailed|sTabread_indexPairFailed|sTabread_indexPairApart)\(/) bad = "call"
      else if (line ~ /@plt>/) bad = "library call"
      if (bad != "") { print bad ": " $0; failed = 1 }
    }
    END { exit failed }'
}

if [ "${1:-}" = "--self-test" ]; then
  # Every line of the first group must be reported, none of the second.
  flagged=$'   10:\tvcmpe.f32\ts12, #0.0
   14:\tvmrs\tAPSR_nzcv, fpscr
   18:\tvadd.f32\ts0, s1, s2
   1c:\tvmul.f64\td0, d1, d2
   20:\tvcvt.s32.f32\ts0, s0
   24:\tvmov\tr3, s4
   28:\tvmov\ts9, r3
   2c:\tvmov.32\tr3, d6[1]
   30:\tvdup.32\tq8, r3
   34:\tvmov\td0, r2, r3
   38:\tblx\t162c <floorf@plt>
   3c:\tbl\t1234 <somethingElse(int)>'
  clean=$'   40:\tvadd.f32\tq8, q9, q10
   44:\tvmul.f32\td16, d17, d18
   48:\tvdup.32\tq12, d2[0]
   4c:\tvld1.32\t{d16[], d17[]}, [r3]
   50:\tvldr\ts15, [r0]
   54:\tvcgt.f32\tq8, q9, q10
   58:\tvcvt.s32.f32\tq8, q8
   5c:\tvmov.f32\tq6, #1\t@ 0x3f800000
   60:\tvmov\tq8, q9
   64:\tvmov\tr3, r2, d22
   68:\tbl\tb464 <dn_checkFailed(char const*, char const*, char const*)>
   6a:\tbl\t0 <sTabread_indexPairFailed(__simd128_int32_t, unsigned int, bool)>
   6e:\tbl\t0 <sTabread_indexPairApart(SignalTabreadIndexRun const*, SignalTabreadIndexRun const*, __simd128_int32_t, bool)>
   6c:\tldr\tr3, [sp, #648]\t@ 0x288
   70:\tbls.w\t1b4a <f(int)+0x1706>'
  status=0
  while IFS= read -r l; do
    if printf '%s\n' "$l" | check >/dev/null; then echo "not reported: $l"; status=1; fi
  done <<<"$flagged"
  if ! out=$(printf '%s\n' "$clean" | check); then echo "reported wrongly: $out"; status=1; fi
  # More index pair moves than the pair of taps makes in one copy of the
  # step are reported.
  pairs=$(for i in $(seq 1 $((MAX_PAIRS + 1))); do printf '   7%d:\tvmov\tr1, r0, d%d\n' "$i" "$i"; done)
  if printf '%s\n' "$pairs" | check >/dev/null; then echo "pair move $((MAX_PAIRS + 1)) not reported"; status=1; fi
  [ $status -eq 0 ] && echo "checker self-test passed"
  exit $status
fi

[ $# -eq 2 ] || { echo "usage: $0 OBJDUMP FILE | --self-test" >&2; exit 2; }
objdump=$1 file=$2
disassembly=$("$objdump" -d --no-show-raw-insn -C "$file")
mapfile -t functions < <(printf '%s\n' "$disassembly" | grep -oE "$RUN_PATTERN" | sort -u)
for required in signalRun signalRunTested; do
  printf '%s\n' "${functions[@]}" | grep -q "::$required(" ||
    { echo "$required not found in $file" >&2; exit 1; }
done
status=0
for function in "${functions[@]}"; do
  name=${function#*::}
  name=${name%%(*}
  body=$(printf '%s\n' "$disassembly" |
    awk -v fn="$function" 'index($0, fn) { on = 1; next } /^$/ { on = 0 } on')
  count=$(printf '%s\n' "$body" | grep -c ':' || true)
  [ "$count" -gt 100 ] || { echo "$name not found in $file ($count lines)" >&2; exit 1; }
  if printf '%s\n' "$body" | check; then
    echo "$name: $count instructions, none that stalls the core"
  else
    echo "$name of $file has the instructions above" >&2
    status=1
  fi
done
exit $status
