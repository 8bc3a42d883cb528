#!/usr/bin/env bash
# Merges the static libraries of one build of the wex patch into a single
# relocatable object whose defined symbols all carry PREFIX, so that it links
# into one program beside another build of the same code without a clash.
# Only defined symbols are renamed: the C library, libm and the C++ runtime
# stay shared. The patch's three entry points get plain C names:
# PREFIXnew(double), PREFIXfree(void *) and
# PREFIXprocessInline(void *, float *, float *, int). Each member's code
# section starts on a 4096-byte boundary, so that two builds of the same
# code lie alike in the program (the same addresses modulo a page): a
# difference of layout alone would otherwise show as a difference of time.
#
# Usage: bench/ratio-object.sh OUTPUT PREFIX LIBRARY...
# LD, NM, OBJCOPY and AR name the tools (defaults: ld, nm, objcopy, ar).
set -euo pipefail
[ $# -ge 3 ] || { echo "usage: $0 OUTPUT PREFIX LIBRARY..." >&2; exit 2; }
out=$1
prefix=$2
shift 2
ld=${LD:-ld}
nm=${NM:-nm}
objcopy=${OBJCOPY:-objcopy}
ar=${AR:-ar}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

n=0
for lib in "$@"; do
  mkdir -p "$work/lib$n"
  lib=$(cd "$(dirname "$lib")" && pwd)/$(basename "$lib")
  (cd "$work/lib$n" && "$ar" x "$lib")
  n=$((n + 1))
done
for member in "$work"/lib*/*.o; do
  "$objcopy" --set-section-alignment .text=4096 "$member"
done
"$ld" -r "$work"/lib*/*.o -o "$work/merged.o"
# One line per defined symbol: NAME TYPE VALUE [SIZE]; U is undefined.
"$nm" --defined-only --format=posix "$work/merged.o" | awk -v p="$prefix" '
  $1 ~ /^_Z[0-9]+dn_wex_newd$/ { print $1, p "new"; entry++; next }
  $1 ~ /^_Z[0-9]+dn_wex_freeP6DnBase$/ { print $1, p "free"; entry++; next }
  $1 ~ /^_Z[0-9]+dn_wex_process_inlineP6DnBasePfS1_i$/ { print $1, p "processInline"; entry++; next }
  $2 != "U" && !seen[$1]++ { print $1, p $1 }
  END { if (entry != 3) { print "ratio-object: " entry " of the 3 entry points found" > "/dev/stderr"; exit 1 } }
' >"$work/names"
"$objcopy" --redefine-syms="$work/names" "$work/merged.o" "$work/renamed.o"
# Nothing defined may keep its old name (a clash would link silently to the
# other build's copy of an inline function).
if "$nm" --defined-only --format=posix "$work/renamed.o" |
  awk -v p="$prefix" 'index($1, p) != 1 { print; bad++ } END { exit bad > 0 }' >&2; then
  mv "$work/renamed.o" "$out"
else
  echo "ratio-object: symbols left without the prefix $prefix" >&2
  exit 1
fi
