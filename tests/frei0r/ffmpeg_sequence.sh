#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# ffmpeg renders a moving sequence through vadozadi.so without error, and each frame equals the
# same frame rendered on its own: nothing carries over from one frame to the next.
# Usage: ffmpeg_sequence.sh FREI0R_DIR PHOTO WORK_DIR
set -euo pipefail
frei0r_dir=$1
photo=$2
work=$3
rm -rf "$work"
mkdir -p "$work"
export FREI0R_PATH=$frei0r_dir

# Eight frames of the photo panning diagonally, 592 x 384 (rows packed, see
# ffmpeg_matches_render.sh).
frames=8
ffmpeg -v error -nostdin -loop 1 -i "$photo" -frames:v $frames \
  -vf "crop=592:384:n:n*2,format=rgba" -y "$work/in_%02d.png"

params="Lightness|9|0.125/0.5|0.875/0.5|-45|BA|high"
ffmpeg -v error -nostdin -framerate 25 -i "$work/in_%02d.png" \
  -vf "frei0r=filter_name=vadozadi:filter_params=$params" -f framemd5 -y "$work/sequence.md5"
md5_of() { grep -v '^#' "$1" | awk -F, '{gsub(/ /, "", $6); print $6}'; }
mapfile -t sequence < <(md5_of "$work/sequence.md5")

passed=0
failed=0
if ((${#sequence[@]} != frames)); then
  echo "FAIL the sequence gave ${#sequence[@]} frames, not $frames"
  failed=$((failed + 1))
fi
for ((k = 0; k < frames; k++)); do
  in=$work/in_$(printf %02d $((k + 1))).png
  ffmpeg -v error -nostdin -i "$in" -vf "frei0r=filter_name=vadozadi:filter_params=$params" \
    -f framemd5 -y "$work/single_$k.md5"
  ffmpeg -v error -nostdin -i "$in" -vf format=rgba -f framemd5 -y "$work/input_$k.md5"
  single=$(md5_of "$work/single_$k.md5")
  input=$(md5_of "$work/input_$k.md5")
  if [[ ${sequence[k]:-} != "$single" ]]; then
    echo "FAIL frame $k: in the sequence ${sequence[k]:-none}, on its own $single"
    failed=$((failed + 1))
  elif [[ $single == "$input" ]]; then
    echo "FAIL frame $k: the frame came back unchanged"
    failed=$((failed + 1))
  else
    echo "ok   frame $k"
    passed=$((passed + 1))
  fi
done
echo "$passed passed, $failed failed"
((failed == 0))
