#!/usr/bin/env bash
# Builds every flavour and runs its tests:
#   host (SSE2), asan (host with ASan+UBSan), scalar (portable vector back end),
#   armhf (ARMv7 NEON cross build under qemu-arm),
#   board (the board program: optimised cross build on the board back end,
#   packaged as tarn_<version>_armhf.deb and its -dbgsym, the program's
#   symbols and the package checked, lintian when it is installed).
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
    rm -f build/board/tarn_*_armhf.deb build/board/tarn_*_armhf-dbgsym.ddeb
    if ! cpack --preset board; then echo "package failed: board"; status=1; continue; fi
    nm=$(sed -n 's/^CMAKE_NM:FILEPATH=//p' build/board/CMakeCache.txt)
    readelf=$(sed -n 's/^CMAKE_READELF:FILEPATH=//p' build/board/CMakeCache.txt)
    cmake -DNM="$nm" -DBINARY=build/board/tarn -P cmake/CheckBoardBinary.cmake || status=1
    deb=$(ls build/board/tarn_*_armhf.deb)
    # The program runs under qemu-arm as the armhf tests do (cmake/armhf.cmake).
    emulator="qemu-arm;-L;/usr/arm-linux-gnueabihf;-E;LD_LIBRARY_PATH=/usr/arm-linux-gnueabihf/lib"
    cmake -DDEB="$deb" -DDBGSYM="${deb%.deb}-dbgsym.ddeb" -DREADELF="$readelf" \
      -DEMULATOR="$emulator" -DSOURCE_DIR="$PWD" \
      -DWORK=build/board/package-check -P cmake/CheckBoardPackage.cmake || status=1
    continue
  fi
  ctest --preset "$f" -j "$jobs" || status=1
done
[ $status -eq 0 ] && echo "all flavours passed" || echo "some flavours FAILED"
exit $status
