# SPDX-License-Identifier: MIT
# The parameter sets every host renders, with vadozadi-render's arguments for the same frame.
# Sourced by the host tests (bash), never run on its own.
# shellcheck shell=bash

# label;Property;Smoothness;Sample A X;Sample A Y;Sample B X;Sample B Y;Phase;Color Loop;Quality;
# vadozadi-render's arguments separated by '@'. An empty field leaves the filter's default.
# Numbers are on frei0r's scales: Smoothness x 511 pixels (12 / 511 = 0.023483365949119372),
# Phase x 720 - 360 degrees (0.375 is -90). The frame is 592 x 400, so every fraction is a whole
# pixel (0.125 of 592 = 74, 0.25 of 400 = 100).
cases=(
  "defaults;;;;;;;;;;--quality@high"
  "hue_bab_low;Hue;0.023483365949119372;0.125;0.25;0.875;0.75;0.375;BAB;low;-p@Property=Hue@-p@Smoothness=12@-p@Sample A=74,100@-p@Sample B=518,300@-p@Phase=-90@-p@Color Loop=BAB@--quality@low"
  "lightness_aba;Lightness;0;0.5;0.0625;0.25;0.9375;0.5625;ABA;high;-p@Property=Lightness@-p@Smoothness=0@-p@Sample A=296,25@-p@Sample B=148,375@-p@Phase=45@-p@Color Loop=ABA@--quality@high"
  "outside_points;Saturation;0.07925636007827788;-0.25;1.25;1.5;-0.5;1;BA;high;-p@Property=Saturation@-p@Smoothness=40.5@-p@Sample A=-148,500@-p@Sample B=888,-200@-p@Phase=360@-p@Color Loop=BA@--quality@high"
  "red_lower_case;red;0.00684931506849315;0.375;0.5;0.625;0.5;0.75;bab;LOW;-p@Property=Red@-p@Smoothness=3.5@-p@Sample A=222,200@-p@Sample B=370,200@-p@Phase=180@-p@Color Loop=BAB@--quality@low"
)

# The filter's parameter names, in its order, as MLT and Kdenlive take them.
param_names=("Property" "Smoothness" "Sample A X" "Sample A Y" "Sample B X" "Sample B Y" "Phase"
  "Color Loop" "Quality")

# read_case ROW: sets $label, $values (array of the nine fields) and $render_args (array).
read_case() {
  local cli
  IFS=';' read -r label v0 v1 v2 v3 v4 v5 v6 v7 v8 cli <<<"$1"
  values=("$v0" "$v1" "$v2" "$v3" "$v4" "$v5" "$v6" "$v7" "$v8")
  IFS=@ read -r -a render_args <<<"$cli"
}

# render_reference RENDER IN OUT: vadozadi-render's 8-bit picture of the current case.
render_reference() {
  "$1" "$2" -o "$3" -d 8 -q "${render_args[@]}"
}

# compare_to_reference GOT REFERENCE IN_RGBA WHAT: passes when GOT equals REFERENCE pixel for
# pixel and differs from the input frame.
compare_to_reference() {
  rgba "$1" "$1.rgba"
  rgba "$2" "$2.rgba"
  if ! cmp -s "$1.rgba" "$2.rgba"; then
    fail "$label: $4 and vadozadi-render differ ($(cmp -l "$1.rgba" "$2.rgba" | wc -l) bytes)"
  elif cmp -s "$1.rgba" "$3"; then
    fail "$label: $4 gave the frame back unchanged"
  else
    pass "$label ($4)"
  fi
}
