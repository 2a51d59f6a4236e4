#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# ffmpeg renders a moving sequence through vadozadi.so without error, and each frame equals the
# same frame rendered on its own: nothing carries over from one frame to the next.
# Usage: ffmpeg_sequence.sh FREI0R_DIR PHOTO WORK_DIR
set -euo pipefail
# shellcheck source=SCRIPTDIR/common.sh
source "$(dirname "${BASH_SOURCE[0]}")/common.sh"
photo=$2
start_work "$1" "$3"

# Eight frames of the photo panning diagonally, 592 x 384 (rows packed, see make_test_frame).
frames=8
ffmpeg -v error -nostdin -loop 1 -i "$photo" -frames:v $frames \
  -vf "crop=592:384:n:n*2,format=rgba" -y "$work/in_%02d.png"

params="Lightness|0.01761252446183953|0.125|0.5|0.875|0.5|0.4375|BA|high"
ffmpeg -v error -nostdin -framerate 25 -i "$work/in_%02d.png" \
  -vf "frei0r=filter_name=vadozadi:filter_params=$params" -f framemd5 -y "$work/sequence.md5"
md5_of() { grep -v '^#' "$1" | awk -F, '{gsub(/ /, "", $6); print $6}'; }
mapfile -t sequence < <(md5_of "$work/sequence.md5")

if ((${#sequence[@]} != frames)); then
  fail "the sequence gave ${#sequence[@]} frames, not $frames"
fi
for ((k = 0; k < frames; k++)); do
  in=$work/in_$(printf %02d $((k + 1))).png
  ffmpeg -v error -nostdin -i "$in" -vf "frei0r=filter_name=vadozadi:filter_params=$params" \
    -f framemd5 -y "$work/single_$k.md5"
  ffmpeg -v error -nostdin -i "$in" -vf format=rgba -f framemd5 -y "$work/input_$k.md5"
  single=$(md5_of "$work/single_$k.md5")
  input=$(md5_of "$work/input_$k.md5")
  if [[ ${sequence[k]:-} != "$single" ]]; then
    fail "frame $k: in the sequence ${sequence[k]:-none}, on its own $single"
  elif [[ $single == "$input" ]]; then
    fail "frame $k: the frame came back unchanged"
  else
    pass "frame $k"
  fi
done
finish
