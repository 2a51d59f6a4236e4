#!/bin/sh
# SPDX-License-Identifier: MIT
# PNG deflate level and row filter, file size and time side by side: the tool's output image
# (rendered once, stored as an uncompressed TIFF) written as PNG by oiiotool under each
# setting, whole processes timed by hyperfine in one interleaved run.
#   bench/png_settings.sh VADOZADI_RENDER PHOTO WORKDIR [LEVELS] [FILTERS] [RUNS]
# LEVELS and FILTERS are space-separated lists (default "1 4 6" and "0 8 32 248"; filter 0 is
# the library's default, 8 none, 32 up, 248 all five chosen per row).
set -eu
render=$1 photo=$2 work=$3
levels=${4:-"1 4 6"}
filters=${5:-"0 8 32 248"}
runs=${6:-3}
mkdir -p "$work"
"$render" "$photo" -o "$work/render.tif" --compression none
set --
for level in $levels; do
  for filter in $filters; do
    set -- "$@" -n "level $level filter $filter" \
      "oiiotool $work/render.tif --attrib png:compressionLevel $level --attrib png:filter $filter -o $work/l${level}f${filter}.png"
  done
done
hyperfine -N -w 1 -r "$runs" --export-markdown "$work/times.md" "$@" >/dev/null
cat "$work/times.md"
echo
echo "| setting | bytes |"
echo "|---|---|"
for level in $levels; do
  for filter in $filters; do
    echo "| level $level filter $filter | $(stat -c %s "$work/l${level}f${filter}.png") |"
  done
done
