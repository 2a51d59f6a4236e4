#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# cmake --install puts vadozadi.so where frei0r hosts look, Kdenlive's description of it where
# Kdenlive reads effects and Shotcut's panel where Shotcut reads filters; what it installed
# passes host_descriptions.py.
# Usage: installed_descriptions.sh BUILD_DIR VADOZADI_RENDER PHOTO WORK_DIR
set -euo pipefail
build=$1 render=$2 photo=$3 work=$4
rm -rf "$work"
mkdir -p "$work"
cmake --install "$build" --prefix "$work/prefix" >"$work/install.log"
status=0
for file in lib/frei0r-1/vadozadi.so share/kdenlive/effects/frei0r_vadozadi.xml \
  share/shotcut/qml/filters/vadozadi/meta.qml share/shotcut/qml/filters/vadozadi/ui.qml; do
  if [[ -f $work/prefix/$file ]]; then
    echo "ok   installed $file"
  else
    echo "FAIL cmake --install did not install $file"
    status=1
  fi
done
((status == 0)) || exit 1
exec python3 "$(dirname "${BASH_SOURCE[0]}")/host_descriptions.py" "$work/prefix/lib/frei0r-1" \
  "$work/prefix/share/kdenlive/effects/frei0r_vadozadi.xml" \
  "$work/prefix/share/shotcut/qml/filters/vadozadi" "$render" "$photo" "$work/descriptions"
