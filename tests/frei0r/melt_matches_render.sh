#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# melt (MLT) with vadozadi.so as frei0r.vadozadi gives, bit for bit, the pixels vadozadi-render
# writes for the same photograph and parameters at 8 bits, Sample A and B included.
# Usage: melt_matches_render.sh FREI0R_DIR VADOZADI_RENDER PHOTO WORK_DIR
set -euo pipefail
here=$(dirname "${BASH_SOURCE[0]}")
# shellcheck source=SCRIPTDIR/common.sh
source "$here/common.sh"
# shellcheck source=SCRIPTDIR/cases.sh
source "$here/cases.sh"
start_frame_test "$@"
write_melt_profile

for row in "${cases[@]}"; do
  read_case "$row"
  properties=()
  for i in "${!param_names[@]}"; do
    [[ -n ${values[i]} ]] && properties+=("${param_names[i]}=${values[i]}")
  done
  if ! melt -silent -profile "$work/profile" "$work/in.png" out=0 \
    -filter frei0r.vadozadi "${properties[@]}" \
    -consumer "avformat:$work/$label.melt_%d.png" vcodec=png pix_fmt=rgba real_time=0 \
    </dev/null >"$work/$label.melt.log" 2>&1; then
    cat "$work/$label.melt.log"
    fail "$label: melt failed"
    continue
  fi
  render_reference "$render" "$work/in.png" "$work/$label.render.png"
  compare_to_reference "$work/$label.melt_1.png" "$work/$label.render.png" "$work/in.rgba" melt
done
finish
