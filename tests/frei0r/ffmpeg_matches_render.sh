#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# ffmpeg's frei0r filter with vadozadi.so gives, bit for bit, the pixels vadozadi-render writes
# for the same photograph and parameters at 8 bits.
# Usage: ffmpeg_matches_render.sh FREI0R_DIR VADOZADI_RENDER PHOTO WORK_DIR
set -euo pipefail
# shellcheck source=SCRIPTDIR/common.sh
source "$(dirname "${BASH_SOURCE[0]}")/common.sh"
render=$2
start_work "$1" "$4"
make_test_frame "$3"

# label ; filter_params (Property|Smoothness|Sample A|Sample B|Phase|Color Loop|Quality) ;
# vadozadi-render's arguments for the same frame, separated by '@', points in pixels
cases=(
  "defaults;;--quality@high"
  "hue_bab_low;Hue|12|0.125/0.25|0.875/0.75|-90|BAB|low;-p@Property=Hue@-p@Smoothness=12@-p@Sample A=74,100@-p@Sample B=518,300@-p@Phase=-90@-p@Color Loop=BAB@--quality@low"
  "lightness_aba;Lightness|0|0.5/0.0625|0.25/0.9375|30.5|ABA|high;-p@Property=Lightness@-p@Smoothness=0@-p@Sample A=296,25@-p@Sample B=148,375@-p@Phase=30.5@-p@Color Loop=ABA@--quality@high"
  "outside_points;Saturation|40.5|-0.25/1.25|1.5/-0.5|400|BA|high;-p@Property=Saturation@-p@Smoothness=40.5@-p@Sample A=-148,500@-p@Sample B=888,-200@-p@Phase=400@-p@Color Loop=BA@--quality@high"
  "red_lower_case;red|3.5|0.375/0.5|0.625/0.5|180|bab|LOW;-p@Property=Red@-p@Smoothness=3.5@-p@Sample A=222,200@-p@Sample B=370,200@-p@Phase=180@-p@Color Loop=BAB@--quality@low"
)

rgba "$work/in.png" "$work/in.rgba"
for row in "${cases[@]}"; do
  IFS=';' read -r label params cli <<<"$row"
  IFS=@ read -r -a args <<<"$cli"

  filter="frei0r=filter_name=vadozadi"
  [[ -n $params ]] && filter+=":filter_params=$params"
  ffmpeg -v error -nostdin -i "$work/in.png" -vf "$filter" -frames:v 1 -y "$work/$label.ffmpeg.png"
  "$render" "$work/in.png" -o "$work/$label.render.png" -d 8 -q "${args[@]}"
  rgba "$work/$label.ffmpeg.png" "$work/$label.ffmpeg.rgba"
  rgba "$work/$label.render.png" "$work/$label.render.rgba"

  if ! cmp -s "$work/$label.ffmpeg.rgba" "$work/$label.render.rgba"; then
    fail "$label: ffmpeg and vadozadi-render differ" \
      "($(cmp -l "$work/$label.ffmpeg.rgba" "$work/$label.render.rgba" | wc -l) bytes)"
  elif cmp -s "$work/$label.ffmpeg.rgba" "$work/in.rgba"; then
    fail "$label: the frame came back unchanged"
  else
    pass "$label"
  fi
done
finish
