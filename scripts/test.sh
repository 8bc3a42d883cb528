#!/usr/bin/env bash
# Builds every flavour and runs its tests:
#   host (SSE2), asan (host with ASan+UBSan), scalar (portable vector back end),
#   armhf (ARMv7 NEON cross build under qemu-arm),
#   board (the board program: optimised cross build on the board back end,
#   packaged as tarn_<version>_armhf.deb, its symbols checked).
# Usage: scripts/test.sh [flavour...]   (default: all five)
set -uo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh || { echo "dependency install failed"; exit 1; }

flavours=("$@")
[ ${#flavours[@]} -eq 0 ] && flavours=(host asan scalar armhf board)
jobs=$(nproc)
status=0
for f in "${flavours[@]}"; do
  echo "=== flavour $f ==="
  if ! cmake --preset "$f" >/dev/null; then echo "configure failed: $f"; status=1; continue; fi
  if ! cmake --build --preset "$f" -j "$jobs"; then echo "build failed: $f"; status=1; continue; fi
  if [ "$f" = board ]; then
    # No test suites here: the package, and the program's symbols.
    if ! cpack --preset board; then echo "package failed: board"; status=1; continue; fi
    nm=$(sed -n 's/^CMAKE_NM:FILEPATH=//p' build/board/CMakeCache.txt)
    cmake -DNM="$nm" -DBINARY=build/board/tarn -P cmake/CheckBoardBinary.cmake || status=1
    continue
  fi
  ctest --preset "$f" -j "$jobs" || status=1
done
[ $status -eq 0 ] && echo "all flavours passed" || echo "some flavours FAILED"
exit $status
