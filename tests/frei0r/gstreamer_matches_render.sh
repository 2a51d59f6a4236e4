#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# GStreamer's frei0r element with vadozadi.so (frei0r-filter-vadozadi) gives, bit for bit, the
# pixels vadozadi-render writes for the same photograph and parameters at 8 bits.
# Usage: gstreamer_matches_render.sh FREI0R_DIR VADOZADI_RENDER PHOTO WORK_DIR
set -euo pipefail
here=$(dirname "${BASH_SOURCE[0]}")
# shellcheck source=SCRIPTDIR/common.sh
source "$here/common.sh"
# shellcheck source=SCRIPTDIR/cases.sh
source "$here/cases.sh"
start_frame_test "$@"
# A registry of its own, so a stale one elsewhere cannot hide the module being tested.
export GST_REGISTRY=$work/registry.bin

# gst_property NAME: GStreamer's property name for a frei0r parameter ("Sample A X" is
# sample-a-x).
gst_property() {
  local name=${1,,}
  echo "${name// /-}"
}

for row in "${cases[@]}"; do
  read_case "$row"
  properties=()
  outside=""
  for i in "${!param_names[@]}"; do
    [[ -z ${values[i]} ]] && continue
    properties+=("$(gst_property "${param_names[i]}")=${values[i]}")
    # GStreamer limits frei0r doubles to 0..1, so it cannot put a point outside the frame.
    if ((i >= 2 && i <= 5)) && awk -v v="${values[i]}" 'BEGIN { exit !(v < 0 || v > 1) }'; then
      outside=${param_names[i]}
    fi
  done
  if [[ -n $outside ]]; then
    echo "skip $label: GStreamer limits $outside to 0..1"
    continue
  fi
  if ! gst-launch-1.0 -q filesrc location="$work/in.png" ! pngdec ! videoconvert \
    ! frei0r-filter-vadozadi "${properties[@]}" ! videoconvert ! pngenc \
    ! filesink location="$work/$label.gst.png" >"$work/$label.gst.log" 2>&1; then
    cat "$work/$label.gst.log"
    fail "$label: gst-launch-1.0 failed"
    continue
  fi
  render_reference "$render" "$work/in.png" "$work/$label.render.png"
  compare_to_reference "$work/$label.gst.png" "$work/$label.render.png" "$work/in.rgba" GStreamer
done
finish
