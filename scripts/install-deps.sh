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
  # aplay, for the README's examples of listening to wex-render's output.
  alsa-utils
  # groff, to check the manual pages.
  groff-base
  # The board package: Depends from the program's NEEDED libraries
  # (dpkg-shlibdeps on the armhf libraries, through multiarch), its checks.
  dpkg-dev file lintian systemd
  libc6:armhf libgcc-s1:armhf libstdc++6:armhf
  # OSC: liblo for the host, its armhf library for the cross builds (Debian's
  # liblo-dev is one architecture at a time; its headers are the same on
  # every one), and oscsend for the README's examples.
  liblo-dev liblo-tools liblo7:armhf
  # Tables filled from sound files: libsndfile's armhf library for the cross
  # builds, with the host package's header (libsndfile1-dev above).
  libsndfile1:armhf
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
# apt shows its own progress: every package fetched, unpacked and set up.
echo "install-deps: installing ${#missing[@]} packages and what they need: ${missing[*]}"
# Measured on a fresh minimal Debian 12 root: 320 packages, 227 MB fetched,
# 942 MB on disk, 105 s in all with the archive at 54 MB/s.
echo "install-deps: on a fresh Debian 12 machine that is about 320 packages, 230 MB to" \
  "download and 940 MB on disk: about 2 minutes, plus the download at your network's speed"
"${SUDO[@]}" apt-get update
"${SUDO[@]}" apt-get install -y --no-install-recommends "${missing[@]}"
