#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# ffmpeg's frei0r filter with vadozadi.so gives, bit for bit, the pixels vadozadi-render writes
# for the same photograph and parameters at 8 bits.
# Usage: ffmpeg_matches_render.sh FREI0R_DIR VADOZADI_RENDER PHOTO WORK_DIR
set -euo pipefail
here=$(dirname "${BASH_SOURCE[0]}")
# shellcheck source=SCRIPTDIR/common.sh
source "$here/common.sh"
# shellcheck source=SCRIPTDIR/cases.sh
source "$here/cases.sh"
start_frame_test "$@"

for row in "${cases[@]}"; do
  read_case "$row"
  # filter_params: the values in the filter's order separated by '|'; ffmpeg leaves the
  # parameters after the last one given at their defaults, so only a full list is written.
  params=$(IFS='|'; echo "${values[*]}")
  filter="frei0r=filter_name=vadozadi"
  [[ $params != "||||||||" ]] && filter+=":filter_params=$params"
  ffmpeg -v error -nostdin -i "$work/in.png" -vf "$filter" -frames:v 1 -y "$work/$label.ffmpeg.png"
  render_reference "$render" "$work/in.png" "$work/$label.render.png"
  compare_to_reference "$work/$label.ffmpeg.png" "$work/$label.render.png" "$work/in.rgba" ffmpeg
done
finish
