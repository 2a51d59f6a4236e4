#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# melt renders a short sequence through vadozadi.so with an animated Phase; every frame equals
# ffmpeg's single-frame render at that frame's phase.
# Usage: melt_animated_phase.sh FREI0R_DIR PHOTO WORK_DIR
set -euo pipefail
# shellcheck source=SCRIPTDIR/common.sh
source "$(dirname "${BASH_SOURCE[0]}")/common.sh"
start_work "$1" "$3"
make_test_frame "$2"
write_melt_profile

# Frames 0..4 with Phase keyed 0.5 (no shift) at frame 0 and 1 (a turn forward) at frame 4:
# 0, 90, 180, 270, 360 degrees, phases 0.5 + k / 8. Smoothness 6 pixels is 6 / 511.
frames=5
melt -silent -profile "$work/profile" "$work/in.png" out=$((frames - 1)) \
  -filter frei0r.vadozadi Property=Hue Smoothness=0.011741682974559686 \
  "Phase=0=0.5;4=1" "Color Loop=ABA" \
  -consumer "avformat:$work/melt_%02d.png" vcodec=png pix_fmt=rgba real_time=0 </dev/null >"$work/melt.log" 2>&1 || {
  cat "$work/melt.log"
  echo "FAIL melt exited with an error"
  exit 1
}

rgba "$work/in.png" "$work/in.rgba"
previous=""
for ((k = 0; k < frames; k++)); do
  # melt numbers the files from 1.
  got=$work/melt_$(printf %02d $((k + 1))).png
  phase=$((k * 90))
  value=$(awk -v k=$k 'BEGIN { printf "%.3f", 0.5 + k / 8 }')
  if [[ ! -f $got ]]; then
    fail "frame $k: melt wrote no $got"
    continue
  fi
  ffmpeg -v error -nostdin -i "$work/in.png" -frames:v 1 \
    -vf "frei0r=filter_name=vadozadi:filter_params=Hue|0.011741682974559686|0.25|0.25|0.75|0.75|$value|ABA" \
    -y "$work/ffmpeg_$k.png"
  rgba "$got" "$work/melt_$k.rgba"
  rgba "$work/ffmpeg_$k.png" "$work/ffmpeg_$k.rgba"
  if ! cmp -s "$work/melt_$k.rgba" "$work/ffmpeg_$k.rgba"; then
    fail "frame $k: melt differs from ffmpeg's render at phase $phase"
  elif cmp -s "$work/melt_$k.rgba" "$work/in.rgba"; then
    fail "frame $k: the frame came back unchanged"
  elif [[ -n $previous ]] && ((k < frames - 1)) && cmp -s "$work/melt_$k.rgba" "$previous"; then
    # A quarter turn moves the ramp; only the last frame, a whole turn, may repeat frame 0.
    fail "frame $k: same as the frame before, the phase did not animate"
  else
    pass "frame $k (phase $phase)"
  fi
  previous=$work/melt_$k.rgba
done
finish
