#!/usr/bin/env bash
# Builds the wex patch's libraries of an earlier commit from a clean export of
# its tree (git archive), with that commit's own CMake files and the same
# build type and compiler as this build, and merges them into one object
# with prefixed symbols (bench/ratio-object.sh). The export and its build
# stay in WORK_DIR, so a second call only relinks.
#
# Usage: bench/ratio-base.sh COMMIT OUTPUT WORK_DIR PREFIX
# CXX, CC, LD, NM and OBJCOPY name the tools; BUILD_TYPE the CMake build type
# (default RelWithDebInfo); JOBS the build's parallelism (default 6).
set -euo pipefail
[ $# -eq 4 ] || { echo "usage: $0 COMMIT OUTPUT WORK_DIR PREFIX" >&2; exit 2; }
commit=$1
out=$2
work=$3
prefix=$4
here=$(cd "$(dirname "$0")" && pwd)
top=$(git -C "$here" rev-parse --show-toplevel)
full=$(git -C "$top" rev-parse --verify --quiet "$commit^{commit}") ||
  { echo "ratio-base: commit $commit is not in this repository's history" >&2; exit 1; }
src="$work/src-$full"
bld="$work/build-$full"
if [ ! -f "$src/source/dunlin/CMakeLists.txt" ]; then
  rm -rf "$src" "$src.part"
  mkdir -p "$src.part"
  git -C "$top" archive --format=tar "$full" | tar -x -C "$src.part"
  mv "$src.part" "$src"
fi
cmake -S "$src" -B "$bld" -G Ninja -DCMAKE_BUILD_TYPE="${BUILD_TYPE:-RelWithDebInfo}" \
  ${CXX:+-DCMAKE_CXX_COMPILER="$CXX"} ${CC:+-DCMAKE_C_COMPILER="$CC"} \
  -DTARN_BUILD_TESTS=OFF -DTARN_BUILD_BENCH=OFF >"$work/configure-$full.log" ||
  { cat "$work/configure-$full.log" >&2; exit 1; }
cmake --build "$bld" --target dunlin_wex -j "${JOBS:-6}" >"$work/build-$full.log" ||
  { cat "$work/build-$full.log" >&2; exit 1; }
libs=()
for name in wex signal control core; do
  lib=$(find "$bld" -name "libdunlin_$name.a" -print -quit)
  [ -n "$lib" ] || { echo "ratio-base: no libdunlin_$name.a in $bld" >&2; exit 1; }
  libs+=("$lib")
done
bash "$here/ratio-object.sh" "$out" "$prefix" "${libs[@]}"
