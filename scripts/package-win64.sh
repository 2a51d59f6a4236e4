#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Builds the Windows release archives: Vadozadi-<version>-win64.zip (the stripped module, an
# install note and the licence) and Vadozadi-<version>-win64-symbols.zip (Vadozadi.aex.debug,
# the module's symbols and debug information for reading crash reports), then checks the
# module unpacked from the archive against the committed render table under Wine.
# Usage: scripts/package-win64.sh [OUTPUT_DIR]   (default: out/)
# VADOZADI_JOBS sets the build's and the tests' parallel jobs (default: every core).
set -euo pipefail
cd "$(dirname "$0")/.."
out_dir=$(mkdir -p "${1:-out}" && cd "${1:-out}" && pwd)
build=build/mingw
jobs=${VADOZADI_JOBS:-$(nproc)}
say() { echo "package-win64: $*" >&2; }

# The module ships only after the whole Windows workflow passes: the build checks (two
# exports, system DLL imports only, the property list byte for byte, stripped with a debug
# link) and every test under Wine.
trap 'cmake/wine-emulator.sh "$build/wine" --stop' EXIT
mkdir -p "$build"
CMAKE_BUILD_PARALLEL_LEVEL="$jobs" CTEST_PARALLEL_LEVEL="$jobs" cmake --workflow --preset mingw \
  >"$build/package-win64.log" 2>&1 || {
  tail -n 40 "$build/package-win64.log" >&2
  say "the Windows workflow failed; full log: $build/package-win64.log"
  exit 1
}

version=$(sed -n 's/^CMAKE_PROJECT_VERSION:STATIC=//p' "$build/CMakeCache.txt")
if [[ -z "$version" ]]; then
  say "no project version in $build/CMakeCache.txt"
  exit 1
fi
name="Vadozadi-$version-win64"
# The About box shows the product family line and the major and minor version.
family=$(sed -n 's/^inline constexpr char kProductFamily\[\] = "\(.*\)";$/\1/p' hostapi/identity.h)
about_version=${version%.*}
if [[ -z "$family" ]]; then
  say "no kProductFamily in hostapi/identity.h"
  exit 1
fi
stage_dir=$(mktemp -d)
trap 'rm -rf "$stage_dir"; cmake/wine-emulator.sh "$build/wine" --stop' EXIT
mkdir "$stage_dir/$name" "$stage_dir/$name-symbols"

cp "$build/host/Vadozadi.aex" "$stage_dir/$name/Vadozadi.aex"
cp "$build/host/Vadozadi.aex.debug" "$stage_dir/$name-symbols/Vadozadi.aex.debug"
# Text files with Windows line ends, for any editor there.
sed 's/$/\r/' LICENSE >"$stage_dir/$name/LICENSE.txt"
sed 's/$/\r/' >"$stage_dir/$name/INSTALL.txt" <<EOF_INSTALL
QK Vadozadi $version for 64-bit Windows

Map colors to a shape defined by another layer.

Installing
1. Quit the host application.
2. Copy Vadozadi.aex into the host's Plug-ins folder, or into any folder below it. That
   folder is in the "Support Files" folder of the host's own installation folder:
     C:\\Program Files\\...\\After Effects <version>\\Support Files\\Plug-ins
   (the host's installer chose the part shown as "..."; the folder that holds the
   host's program file, AfterFX.exe, is that "Support Files" folder). Copying there
   needs an administrator account.
3. Start the host again.

Checking that it loaded
- The effect is "QK Vadozadi" in the "Stylize" category of the Effect menu and of the
  Effects & Presets panel (type "Vadozadi" into the panel's search field).
- Apply it to a layer. In the Effect Controls panel, click "About..." beside the
  effect's name: the About box shows
     $family
     QK Vadozadi, v$about_version  (Win x64)
     Copyright (c) 2026 Vadozadi contributors.
     Map colors to a shape defined by another layer.
  and the version, v$about_version, is the one of this archive ($version).
- If the effect is not listed, the file is in a folder the host does not read, or the
  host was running while it was copied: quit the host, check the folder, start it again.

Removing
Quit the host, delete Vadozadi.aex from the folder you copied it into, and start the host
again. The module keeps no settings and writes no files of its own: everything it uses
is stored with the effect's parameters in your projects, so nothing else is left behind.

The module needs no installer, no runtime libraries and no other files: the C and C++
runtimes are built into it.

Crash reports
The module is stripped. Its symbols and debug information are in Vadozadi.aex.debug, in
$name-symbols.zip beside this archive; a debugger that reads GNU debug links
(gdb, for one) finds it when it lies next to Vadozadi.aex. It is not needed to run the
effect.

Licence: MIT, see LICENSE.txt.
EOF_INSTALL

# A fixed time stamp, so the same module gives the same archive; written beside and renamed,
# so a failure leaves no half-written archive.
pack() {
  (cd "$stage_dir" && cmake -E tar cf "$1.zip" --format=zip "--mtime=2026-01-01 00:00:00 UTC" \
    "${@:2}")
}
pack "$name" "$name/Vadozadi.aex" "$name/INSTALL.txt" "$name/LICENSE.txt"
pack "$name-symbols" "$name-symbols/Vadozadi.aex.debug"

# What ships is what was tested: the module unpacked from the archive renders the committed
# table under Wine, digest for digest, and still finds its symbols by the debug link.
unpacked=$stage_dir/unpacked
mkdir "$unpacked"
(cd "$unpacked" && cmake -E tar xf "$stage_dir/$name.zip" && cmake -E tar xf "$stage_dir/$name-symbols.zip")
cmake -DOBJDUMP=x86_64-w64-mingw32-objdump -DMODULE="$unpacked/$name/Vadozadi.aex" \
  -DDEBUG_FILE="$unpacked/$name-symbols/Vadozadi.aex.debug" -DPYTHON=python3 \
  -P tests/windows/check_stripped.cmake || {
  say "the archived module is not stripped or its debug link does not match"
  exit 1
}
VADOZADI_MODULE="$unpacked/$name/Vadozadi.aex" \
  cmake/wine-emulator.sh "$build/wine" "$build/tests/e2e/render_table_test.exe" \
  >"$build/package-win64-table.log" 2>&1 || {
  tail -n 40 "$build/package-win64-table.log" >&2
  say "the archived module does not render the committed table under Wine"
  exit 1
}
grep '^render table: ' "$build/package-win64-table.log" >&2

mv -f "$stage_dir/$name.zip" "$out_dir/$name.zip"
mv -f "$stage_dir/$name-symbols.zip" "$out_dir/$name-symbols.zip"
echo "$out_dir/$name.zip"
echo "$out_dir/$name-symbols.zip"
