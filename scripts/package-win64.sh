#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Builds the Windows release archive Vadozadi-<version>-win64.zip: the module, an install note
# and the licence. Usage: scripts/package-win64.sh [OUTPUT_DIR]   (default: out/)
set -euo pipefail
cd "$(dirname "$0")/.."
out_dir=$(mkdir -p "${1:-out}" && cd "${1:-out}" && pwd)
build=build/mingw

# The module ships only after the whole Windows workflow passes: the build checks (two
# exports, system DLL imports only, the property list byte for byte) and every test under Wine.
trap 'cmake/wine-emulator.sh "$build/wine" --stop' EXIT
jobs=$(nproc)
mkdir -p "$build"
CMAKE_BUILD_PARALLEL_LEVEL="$jobs" CTEST_PARALLEL_LEVEL="$jobs" cmake --workflow --preset mingw \
  >"$build/package-win64.log" 2>&1 || {
  tail -n 40 "$build/package-win64.log" >&2
  echo "package-win64: the Windows workflow failed; full log: $build/package-win64.log" >&2
  exit 1
}

version=$(sed -n 's/^CMAKE_PROJECT_VERSION:STATIC=//p' "$build/CMakeCache.txt")
if [[ -z "$version" ]]; then
  echo "package-win64: no project version in $build/CMakeCache.txt" >&2
  exit 1
fi
name="Vadozadi-$version-win64"
stage_dir=$(mktemp -d)
trap 'rm -rf "$stage_dir"; cmake/wine-emulator.sh "$build/wine" --stop' EXIT
mkdir "$stage_dir/$name"

cp "$build/host/Vadozadi.aex" "$stage_dir/$name/Vadozadi.aex"
# Text files with Windows line ends, for any editor there.
sed 's/$/\r/' LICENSE >"$stage_dir/$name/LICENSE.txt"
sed 's/$/\r/' >"$stage_dir/$name/INSTALL.txt" <<EOF
QK Vadozadi $version for 64-bit Windows

Map colors to a shape defined by another layer.

Installing
1. Close the host application.
2. Copy Vadozadi.aex into the host's plug-ins folder (or any folder below it).
3. Start the host again. The effect appears as "QK Vadozadi" in the "Stylize" category
   of the Effect menu and the Effects panel.

Removing: quit the host, delete Vadozadi.aex from the plug-ins folder, start the host again.

The module needs no installer, no runtime libraries and no other files: the C and C++
runtimes are built into it. It keeps no settings of its own; everything it uses is stored
with the effect's parameters in your projects.

Licence: MIT, see LICENSE.txt.
EOF

archive="$out_dir/$name.zip"
# A fixed time stamp, so the same module gives the same archive; written beside and renamed,
# so a failure leaves no half-written archive.
(cd "$stage_dir" && cmake -E tar cf "$name.zip" --format=zip "--mtime=2026-01-01 00:00:00 UTC" \
  "$name/Vadozadi.aex" "$name/INSTALL.txt" "$name/LICENSE.txt")
mv -f "$stage_dir/$name.zip" "$archive"
echo "$archive"
