#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Peak memory (GNU time's maximum resident set) of a 4K H.264 render, 60 frames of a
# photograph scaled to 3840 x 2160 as H.264 4:2:0, written by vadozadi-render at its default
# settings to out.mp4, against ffmpeg re-encoding the same clip with libx264 at its defaults
# (the same decoder, encoder, pixel format and threads, without the effect). Prints each run's
# peak and the ratio of the medians.
# Usage: bench/clip_memory.sh VADOZADI_RENDER PHOTO WORK_DIR [RUNS] [EXTRA vadozadi-render ARGS...]
set -euo pipefail
render=$(realpath "$1") photo=$(realpath "$2") work=$3 runs=${4:-3}
shift $(($# < 4 ? $# : 4))
mkdir -p "$work"
cd "$work"
[[ -f clip4k.mp4 ]] || ffmpeg -v error -nostdin -loop 1 -i "$photo" \
  -vf scale=3840:2160,format=yuv420p -frames:v 60 -r 30 -c:v libx264 -preset ultrafast -y clip4k.mp4

peak() { # command... : prints the peak resident set in MB
  /usr/bin/time -f %M -o peak.txt "$@" >/dev/null 2>&1
  echo $(($(cat peak.txt) / 1024))
}
vadozadi=() ffmpeg=()
for ((run = 1; run <= runs; run++)); do
  vadozadi+=("$(peak "$render" clip4k.mp4 -o out_vadozadi.mp4 -q "$@")")
  ffmpeg+=("$(peak ffmpeg -v error -nostdin -y -i clip4k.mp4 -c:v libx264 out_ffmpeg.mp4)")
  echo "run $run: vadozadi-render ${vadozadi[-1]} MB, ffmpeg ${ffmpeg[-1]} MB"
done
python3 - "${vadozadi[*]}" "${ffmpeg[*]}" <<'PYTHON'
import statistics, sys
v = statistics.median(map(int, sys.argv[1].split()))
f = statistics.median(map(int, sys.argv[2].split()))
print(f"peak memory, medians: vadozadi-render {v:.0f} MB, ffmpeg {f:.0f} MB, ratio {v / f:.2f}")
PYTHON
