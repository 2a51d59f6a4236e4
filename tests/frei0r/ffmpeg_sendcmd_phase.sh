#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# ffmpeg animates Phase through sendcmd: the filter takes each new value at its frame, and
# every frame equals vadozadi-render's picture at that frame's phase.
# Usage: ffmpeg_sendcmd_phase.sh FREI0R_DIR VADOZADI_RENDER PHOTO WORK_DIR
set -euo pipefail
# shellcheck source=SCRIPTDIR/common.sh
source "$(dirname "${BASH_SOURCE[0]}")/common.sh"
start_frame_test "$@"

# One frame a second; Phase 0.5 (0 degrees) at first, 0.625 (+90) from 1 s, 0.75 (+180) from
# 2 s. sendcmd sends the whole list again, so every value up to Phase is repeated.
head="Hue|0.011741682974559686|0.125|0.25|0.875|0.75"
commands="1.0 frei0r filter_params $head|0.625; 2.0 frei0r filter_params $head|0.75"
ffmpeg -v error -nostdin -loop 1 -framerate 1 -t 3 -i "$work/in.png" \
  -vf "sendcmd=c='$commands',frei0r=filter_name=vadozadi:filter_params=$head|0.5" \
  -start_number 0 -y "$work/ffmpeg_%d.png"

degrees=(0 90 180)
for k in 0 1 2; do
  "$render" "$work/in.png" -o "$work/render_$k.png" -d 8 -q -p Property=Hue -p Smoothness=6 \
    -p "Sample A=74,100" -p "Sample B=518,300" -p "Phase=${degrees[k]}"
  rgba "$work/ffmpeg_$k.png" "$work/ffmpeg_$k.rgba"
  rgba "$work/render_$k.png" "$work/render_$k.rgba"
  if ! cmp -s "$work/ffmpeg_$k.rgba" "$work/render_$k.rgba"; then
    fail "frame $k: differs from vadozadi-render at ${degrees[k]} degrees"
  elif cmp -s "$work/ffmpeg_$k.rgba" "$work/in.rgba"; then
    fail "frame $k: the frame came back unchanged"
  elif ((k > 0)) && cmp -s "$work/ffmpeg_$k.rgba" "$work/ffmpeg_$((k - 1)).rgba"; then
    fail "frame $k: same as the frame before, the command did not reach the filter"
  else
    pass "frame $k (phase ${degrees[k]} degrees)"
  fi
done
finish
