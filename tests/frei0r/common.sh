# SPDX-License-Identifier: MIT
# What the frei0r shell tests share: the work directory, the test frame, raw frames, the tally.
# Sourced by the tests (bash, set -euo pipefail), never run on its own.
# shellcheck shell=bash

# start_work FREI0R_DIR WORK_DIR: an empty work directory in $work and the filter on frei0r's
# search path.
start_work() {
  work=$2
  rm -rf "$work"
  mkdir -p "$work"
  export FREI0R_PATH=$1
}

# make_test_frame PHOTO: the photo's top left 592 x 400 pixels as $work/in.png. ffmpeg 5.1 pads
# a frame's rows to 64 bytes although frei0r frames have packed rows; 592 x 4 bytes is a multiple
# of 64, and at 592 x 400 every fraction the tests use is a whole pixel (x/8 and y/16).
make_test_frame() {
  ffmpeg -v error -nostdin -i "$1" -vf crop=592:400:0:0,format=rgba -frames:v 1 -y "$work/in.png"
}

# start_frame_test FREI0R_DIR VADOZADI_RENDER PHOTO WORK_DIR: the start of the tests that
# compare a host's frames with vadozadi-render's: $render, a fresh $work with the filter on the
# search path, the test frame $work/in.png and its raw bytes $work/in.rgba.
start_frame_test() {
  render=$2
  start_work "$1" "$4"
  make_test_frame "$3"
  rgba "$work/in.png" "$work/in.rgba"
}

# write_melt_profile: $work/profile, an MLT profile of the test frame's own size (square pixels),
# so melt neither scales nor pads the frames; melt's own modules need no sound here. The tests'
# avformat consumers take real_time=0: by default melt drops a frame that renders late, and on a
# busy machine a one-frame render then ends with no file and exit 0.
write_melt_profile() {
  export LADSPA_PATH=/nonexistent
  cat >"$work/profile" <<'PROFILE'
description=592x400 square pixels
frame_rate_num=25
frame_rate_den=1
width=592
height=400
progressive=1
sample_aspect_num=1
sample_aspect_den=1
display_aspect_num=37
display_aspect_den=25
colorspace=709
PROFILE
}

# rgba IMAGE RAW: the image's pixels as packed 8-bit RGBA bytes, for cmp.
rgba() { ffmpeg -v error -nostdin -i "$1" -f rawvideo -pix_fmt rgba -y "$2"; }

passed=0
failed=0
pass() {
  echo "ok   $*"
  passed=$((passed + 1))
}
fail() {
  echo "FAIL $*"
  failed=$((failed + 1))
}
# The last command of a test: its exit status says whether every case passed.
finish() {
  echo "$passed passed, $failed failed"
  ((failed == 0))
}
