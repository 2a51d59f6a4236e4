#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# ffmpeg before 6.1 pads the rows of the frames it hands frei0r filters. At a width that is not
# a multiple of 16 the filter says so once, with the recipe that keeps the size; the recipe's
# picture equals GStreamer's render (packed rows) of the padded frame, cropped; at a width that
# is a multiple of 16 the filter is silent.
# Usage: ffmpeg_padded_rows.sh FREI0R_DIR PHOTO WORK_DIR
set -euo pipefail
# shellcheck source=SCRIPTDIR/common.sh
source "$(dirname "${BASH_SOURCE[0]}")/common.sh"
start_work "$1" "$3"
export GST_REGISTRY=$work/registry.bin

# The running ffmpeg's libavfilter ("libavfilter     8. 44.100 /  8. 44.100") as one number.
avfilter=$(ffmpeg -hide_banner -version | awk '/^libavfilter/ { gsub(/ /, ""); split(substr($0, 12), v, /[.\/]/); print v[1] * 65536 + v[2] * 256 + v[3]; exit }')
pads=$((avfilter < (9 * 65536 + 12 * 256 + 100)))
echo "libavfilter $((avfilter >> 16)).$(((avfilter >> 8) & 255)).$((avfilter & 255)): pads rows: $pads"

ffmpeg -v error -nostdin -i "$2" -vf scale=854:480,format=rgba -frames:v 1 -y "$work/in854.png"
ffmpeg -v error -nostdin -i "$2" -vf crop=592:400:0:0,format=rgba -frames:v 1 -y "$work/in592.png"
params="Hue|0.023483365949119372|0.125|0.25|0.875|0.75|0.375|BAB|low"
gst_params=(property=Hue smoothness=0.023483365949119372 sample-a-x=0.125 sample-a-y=0.25
  sample-b-x=0.875 sample-b-y=0.75 phase=0.375 color-loop=BAB quality=low)
recipe="pad=ceil(iw/16)*16:ih:0:0,frei0r=filter_name=vadozadi:filter_params=$params,crop=854:480:0:0"
warning='vadozadi: libavfilter [0-9.]+ hands frei0r filters padded rows, so a frame 854 pixels wide \(not a multiple of 16\) comes out sheared; keep the size with -vf "pad=ceil\(iw/16\)\*16:ih:0:0,frei0r=\.\.\.,crop=854:480:0:0"'

# tells LOG: how many lines of the filter's warning LOG holds.
tells() { grep -cE "^$warning\$" "$1" || true; }

ffmpeg -v error -nostdin -i "$work/in854.png" -vf "frei0r=filter_name=vadozadi:filter_params=$params" \
  -frames:v 1 -y "$work/plain854.png" 2>"$work/plain854.log"
if ((pads)); then
  [[ $(tells "$work/plain854.log") == 1 ]] && pass "854 wide: the warning, once" ||
    fail "854 wide: no single warning in: $(cat "$work/plain854.log")"
else
  [[ ! -s $work/plain854.log ]] && pass "854 wide, fixed library: silent" ||
    fail "854 wide, fixed library: $(cat "$work/plain854.log")"
fi

ffmpeg -v error -nostdin -i "$work/in592.png" -vf "frei0r=filter_name=vadozadi:filter_params=$params" \
  -frames:v 1 -y "$work/plain592.png" 2>"$work/plain592.log"
[[ ! -s $work/plain592.log ]] && pass "592 wide: silent" ||
  fail "592 wide: $(cat "$work/plain592.log")"

# The recipe, and its reference: the same padded frame through GStreamer, cropped by ffmpeg.
ffmpeg -v error -nostdin -i "$work/in854.png" -vf "$recipe" -frames:v 1 -y "$work/recipe.png" \
  2>"$work/recipe.log"
[[ ! -s $work/recipe.log ]] && pass "the recipe: silent" || fail "the recipe: $(cat "$work/recipe.log")"
ffmpeg -v error -nostdin -i "$work/in854.png" -vf "pad=ceil(iw/16)*16:ih:0:0" -frames:v 1 \
  -y "$work/padded.png"
gst-launch-1.0 -q filesrc location="$work/padded.png" ! pngdec ! videoconvert \
  ! frei0r-filter-vadozadi "${gst_params[@]}" ! videoconvert ! pngenc \
  ! filesink location="$work/gst_padded.png"
ffmpeg -v error -nostdin -i "$work/gst_padded.png" -vf crop=854:480:0:0 -frames:v 1 -y "$work/gst.png"
rgba "$work/recipe.png" "$work/recipe.rgba"
rgba "$work/gst.png" "$work/gst.rgba"
rgba "$work/in854.png" "$work/in854.rgba"
rgba "$work/plain854.png" "$work/plain854.rgba"
if ! cmp -s "$work/recipe.rgba" "$work/gst.rgba"; then
  fail "the recipe differs from GStreamer's padded render ($(cmp -l "$work/recipe.rgba" "$work/gst.rgba" | wc -l) bytes)"
elif cmp -s "$work/recipe.rgba" "$work/in854.rgba"; then
  fail "the recipe gave the frame back unchanged"
else
  pass "the recipe equals GStreamer's render of the padded frame, cropped"
fi
# Without the recipe, a padding library shears the picture: the test frame shows the fault.
if ((pads)); then
  cmp -s "$work/plain854.rgba" "$work/recipe.rgba" && fail "854 wide without the recipe: not sheared?" ||
    pass "854 wide without the recipe: the picture differs, as the warning says"
fi
finish
