#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Projects saved by Kdenlive 22.12 itself (tests/frei0r/kdenlive/, the coffee photograph on V1
# with QK Vadozadi, Color Loop "A to B to A", Phase typed as -90 and as 45 degrees) render
# through melt, bit for bit, to vadozadi-render's 8-bit pictures at those phases, and not to
# the picture at no phase shift.
# Usage: kdenlive_project_phase.sh FREI0R_DIR VADOZADI_RENDER PHOTO WORK_DIR
set -euo pipefail
here=$(dirname "${BASH_SOURCE[0]}")
# shellcheck source=SCRIPTDIR/common.sh
source "$here/common.sh"
render=$2
start_work "$1" "$4"
export LADSPA_PATH=/nonexistent
# Kdenlive names the clip relative to the project's root, the folder it was saved from.
cp "$3" "$work/coffee.png"
"$render" "$work/coffee.png" -o "$work/unshifted.png" -d 8 -q -p "Color Loop=ABA"
rgba "$work/unshifted.png" "$work/unshifted.rgba"

for row in "minus-90 -90" "45 45"; do
  read -r label degrees <<<"$row"
  project=$work/phase-$label.kdenlive
  sed "s|root=\"[^\"]*\"|root=\"$work\"|" "$here/kdenlive/phase-$label.kdenlive" >"$project"
  if ! grep -q "<property name=\"Phase Degrees\">00:00:00.000=$degrees</property>" "$project"; then
    fail "$label: the project does not store Phase Degrees $degrees as typed"
    continue
  fi
  if ! melt -silent "$project" out=0 -consumer "avformat:$work/$label.melt_%d.png" vcodec=png \
    pix_fmt=rgba real_time=0 </dev/null >"$work/$label.melt.log" 2>&1 ||
    [[ ! -s "$work/$label.melt_1.png" ]]; then
    cat "$work/$label.melt.log"
    fail "$label: melt did not render the project"
    continue
  fi
  "$render" "$work/coffee.png" -o "$work/$label.render.png" -d 8 -q -p "Phase=$degrees" \
    -p "Color Loop=ABA"
  rgba "$work/$label.melt_1.png" "$work/$label.melt.rgba"
  rgba "$work/$label.render.png" "$work/$label.render.rgba"
  if ! cmp -s "$work/$label.melt.rgba" "$work/$label.render.rgba"; then
    fail "$label: melt's frame of the Kdenlive project differs from vadozadi-render -p Phase=$degrees"
  elif cmp -s "$work/$label.melt.rgba" "$work/unshifted.rgba"; then
    fail "$label: melt's frame is the one at no phase shift"
  else
    pass "$label: Kdenlive's project at $degrees degrees renders as vadozadi-render -p Phase=$degrees"
  fi
done
finish
