#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# GStreamer's phase property, one value per run, turns the ramp as vadozadi-render's Phase
# does: each run equals vadozadi-render at that angle, and each differs from the one before.
# Usage: gstreamer_phase_per_run.sh FREI0R_DIR VADOZADI_RENDER PHOTO WORK_DIR
set -euo pipefail
# shellcheck source=SCRIPTDIR/common.sh
source "$(dirname "${BASH_SOURCE[0]}")/common.sh"
start_frame_test "$@"
export GST_REGISTRY=$work/registry.bin

# phase ; degrees: a whole turn back, a quarter back, none, an eighth forward, a half forward.
steps=("0;-360" "0.375;-90" "0.5;0" "0.5625;45" "0.75;180")
previous=""
for step in "${steps[@]}"; do
  IFS=';' read -r phase degrees <<<"$step"
  gst-launch-1.0 -q filesrc location="$work/in.png" ! pngdec ! videoconvert \
    ! frei0r-filter-vadozadi property=Saturation smoothness=0.011741682974559686 \
    sample-a-x=0.125 sample-a-y=0.25 sample-b-x=0.875 sample-b-y=0.75 phase="$phase" \
    ! videoconvert ! pngenc ! filesink location="$work/gst_$phase.png"
  "$render" "$work/in.png" -o "$work/render_$phase.png" -d 8 -q -p Property=Saturation \
    -p Smoothness=6 -p "Sample A=74,100" -p "Sample B=518,300" -p "Phase=$degrees"
  rgba "$work/gst_$phase.png" "$work/gst_$phase.rgba"
  rgba "$work/render_$phase.png" "$work/render_$phase.rgba"
  if ! cmp -s "$work/gst_$phase.rgba" "$work/render_$phase.rgba"; then
    fail "phase $phase: differs from vadozadi-render at $degrees degrees"
  elif [[ -n $previous ]] && cmp -s "$work/gst_$phase.rgba" "$previous"; then
    fail "phase $phase: same as the run before"
  else
    pass "phase $phase ($degrees degrees)"
  fi
  previous=$work/gst_$phase.rgba
done
finish
