#!/usr/bin/env bash
# Installs the Debian packages the build, the tests and the simulated cape need.
# Works as root or through sudo; does nothing when everything is present.
set -euo pipefail

packages=(
  build-essential cmake ninja-build pkg-config
  libgtest-dev libgmock-dev googletest libbenchmark-dev
  g++-arm-linux-gnueabihf qemu-user
  libsndfile1-dev libasound2-dev
  valgrind sox
  python3
  # The board package: Depends from the program's NEEDED libraries
  # (dpkg-shlibdeps on the armhf libraries, through multiarch), its checks.
  dpkg-dev file lintian systemd
  libc6:armhf libgcc-s1:armhf libstdc++6:armhf
)

missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
[ ${#missing[@]} -eq 0 ] && exit 0

if [ "$(id -u)" -eq 0 ]; then SUDO=(); else SUDO=(sudo); fi
export DEBIAN_FRONTEND=noninteractive
# The board's libraries (the :armhf packages) come from Debian's armhf archive.
dpkg --print-foreign-architectures | grep -qx armhf || "${SUDO[@]}" dpkg --add-architecture armhf
"${SUDO[@]}" apt-get update -qq
"${SUDO[@]}" apt-get install -y -qq --no-install-recommends "${missing[@]}"
