# SPDX-License-Identifier: MIT
# The inputs shared by the whole-process benchmarks against ffmpeg's stock chain, made in the
# current directory once and kept. Sourced by the bench scripts (bash), never run on its own.
# shellcheck shell=bash

# make_peer_fixtures PHOTO: clip.mkv, 30 frames of lossless FFV1 in Matroska, the photo scaled
# to 1920 x 1080 (a width of whole 64-byte rows, so ffmpeg's padded rows do not arise), and
# palette.cube, the chain's warm 256-entry ramp.
make_peer_fixtures() {
  [[ -f clip.mkv ]] || ffmpeg -v error -nostdin -loop 1 -i "$1" -vf scale=1920:1080,format=yuv420p \
    -frames:v 30 -c:v ffv1 -y clip.mkv
  [[ -f palette.cube ]] || awk 'BEGIN { print "LUT_1D_SIZE 256"; for (i = 0; i < 256; i++) {
    t = i / 255; r = t * 1.4; if (r > 1) r = 1; printf "%.6f %.6f %.6f\n", r, t ^ 1.5, t ^ 3 } }' \
    >palette.cube
}
