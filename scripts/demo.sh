#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# The first thing to run: installs what is missing, builds vadozadi-render, the module and the
# frei0r filter vadozadi.so (for the README's ffmpeg and melt examples), and re-colours
# docs/examples/coffee.png into out/demo.png (with a before/after picture).
set -euo pipefail
cd "$(dirname "$0")/.."

# VADOZADI_BUILD_DIR builds elsewhere than the preset's build/native; VADOZADI_JOBS sets the
# build's parallel jobs (default: every core).
build=${VADOZADI_BUILD_DIR:-build/native}
jobs=${VADOZADI_JOBS:-$(nproc)}

scripts/install-deps.sh
cmake --preset native -B "$build" >/dev/null
cmake --build "$build" -j "$jobs" --target vadozadi-render Vadozadi vadozadi_frei0r

mkdir -p out
render=$build/tools/vadozadi-render
"$render" docs/examples/coffee.png -o out/demo.png \
  -p "Sample A=10%,90%" -p "Sample B=90%,10%" \
  -p "Color Loop=ABA" -p Property=Lightness -p Smoothness=10

if command -v convert >/dev/null 2>&1; then
  convert docs/examples/coffee.png out/demo.png +append out/demo-before-after.png
  echo "before/after: $(pwd)/out/demo-before-after.png"
fi
echo "result:       $(pwd)/out/demo.png"
