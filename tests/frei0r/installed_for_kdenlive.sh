#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# cmake --install puts vadozadi.so where frei0r hosts look and Kdenlive's description of it
# where Kdenlive reads effects; the installed pair passes kdenlive_effect.py.
# Usage: installed_for_kdenlive.sh BUILD_DIR VADOZADI_RENDER PHOTO WORK_DIR
set -euo pipefail
build=$1 render=$2 photo=$3 work=$4
rm -rf "$work"
mkdir -p "$work"
cmake --install "$build" --prefix "$work/prefix" >"$work/install.log"
status=0
for file in lib/frei0r-1/vadozadi.so share/kdenlive/effects/frei0r_vadozadi.xml; do
  if [[ -f $work/prefix/$file ]]; then
    echo "ok   installed $file"
  else
    echo "FAIL cmake --install did not install $file"
    status=1
  fi
done
((status == 0)) || exit 1
exec python3 "$(dirname "${BASH_SOURCE[0]}")/kdenlive_effect.py" "$work/prefix/lib/frei0r-1" \
  "$work/prefix/share/kdenlive/effects/frei0r_vadozadi.xml" "$render" "$photo" "$work/kdenlive"
