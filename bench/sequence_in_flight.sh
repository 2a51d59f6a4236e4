#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# vadozadi-render on a 30-frame 1080p PNG sequence (the frames of the clip benchmark's clip),
# written as a PNG sequence: the default frames in flight against one frame at a time, and,
# when given, an earlier build of the tool at its defaults; hyperfine, interleaved.
# Usage: bench/sequence_in_flight.sh VADOZADI_RENDER PHOTO WORK_DIR [EARLIER_RENDER] [RUNS]
set -euo pipefail
# shellcheck source=SCRIPTDIR/peer_fixtures.sh
source "$(dirname "${BASH_SOURCE[0]}")/peer_fixtures.sh"
render=$(realpath "$1") photo=$(realpath "$2") work=$3 earlier=${4:-} runs=${5:-3}
mkdir -p "$work"
cd "$work"
make_peer_fixtures "$photo"
[[ -f in.0029.png ]] || ffmpeg -v error -nostdin -i clip.mkv -frames:v 30 in.%04d.png
mkdir -p now one before
commands=(-n default "$render in.%04d.png -o now/o.%04d.png -q"
  -n one_in_flight "$render in.%04d.png -o one/o.%04d.png -q --frames-in-flight 1")
if [[ -n "$earlier" ]]; then
  commands+=(-n earlier "$(realpath "$earlier") in.%04d.png -o before/o.%04d.png -q")
fi
hyperfine -N -w 1 -r "$runs" "${commands[@]}"
