#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Installs the Debian 12 packages that the build, the tests and the demo need.
# Usage: scripts/install-deps.sh [--bench] [--browser] [--package] [--cluster]   (--bench adds
# OpenCV for the benchmark peers and GNU time for the render's peak memory; --browser Chromium
# and python3-websockets for the preview page's tests and benchmark; --package lintian, which
# checks the Debian package; --cluster Slurm and MUNGE for the farm's tests and benchmark,
# whose clusters run in network namespaces made with iproute2)
set -euo pipefail

packages=(
  build-essential cmake ninja-build pkg-config git
  libgtest-dev libgmock-dev libbenchmark-dev
  libopenimageio-dev openimageio-tools
  # OpenImageIO's CMake config names /usr/include/opencv4, which only this package provides.
  libopencv-core-dev
  clang libclang-rt-14-dev clang-format
  g++-mingw-w64-x86-64-posix gcc-mingw-w64-x86-64-posix binutils-mingw-w64-x86-64
  wine wine64 icoutils
  # docs/windows.md unpacks the release archive with it to try the module under Wine
  unzip
  frei0r-plugins-dev ffmpeg melt
  # GStreamer's frei0r element (in -bad) and the PNG reader and writer (-good), for the tests of
  # vadozadi.so inside GStreamer
  gstreamer1.0-tools gstreamer1.0-plugins-base gstreamer1.0-plugins-good gstreamer1.0-plugins-bad
  # vadozadi-render reads and writes clips through FFmpeg's libraries.
  libavformat-dev libavcodec-dev libswscale-dev libswresample-dev libavutil-dev
  # vadozadi-render --preview's local web server, and zlib for the PNG pictures it sends
  libcpp-httplib-dev
  # vadozadi-render's own PNG writer deflates with zlib; its reader takes libpng up to the
  # pixels and inflates them with libdeflate.
  zlib1g-dev libpng-dev libdeflate-dev
  python3 imagemagick fonts-dejavu-core
  # vadozadi-render's manual page read by man, and its completion run with bash-completion
  man-db groff-base bash-completion
  # the manual pages of vadozadi-join and vadozadi-farm, written from their --help at build time
  help2man
  # scripts/fresh-machine-check.sh: a new Debian 12 root for the demo, and mount for its mounts
  mmdebstrap mount
  # The clip-fault tests: valgrind over each output format's write, setpriv (util-linux) to run
  # the tool as an unprivileged user under a process limit
  valgrind util-linux
)
for arg in "$@"; do
  case "$arg" in
    --bench) packages+=(libopencv-dev time) ;;
    --browser) packages+=(chromium python3-websockets) ;;
    --package) packages+=(lintian) ;;
    --cluster) packages+=(slurmctld slurmd slurm-client munge iproute2 util-linux) ;;
    *)
      echo "install-deps.sh: unknown option '$arg'" >&2
      exit 2
      ;;
  esac
done

missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
if ((${#missing[@]} == 0)); then
  exit 0
fi

sudo=()
if [[ $(id -u) -ne 0 ]]; then sudo=(sudo); fi
export DEBIAN_FRONTEND=noninteractive
echo "installing: ${missing[*]}" >&2
"${sudo[@]}" apt-get update -qq
"${sudo[@]}" apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
