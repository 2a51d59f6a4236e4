#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Builds the Debian package vadozadi_<version>_<arch>.deb with CPack's DEB generator from the
# install rules (cmake --install under /usr), its dependencies found by dpkg-shlibdeps, and
# checks it with lintian: any error fails. Usage: scripts/package-deb.sh [OUTPUT_DIR]
# (default: out/). VADOZADI_BUILD_DIR builds elsewhere than the preset's build/native;
# VADOZADI_JOBS sets the build's parallel jobs (default: every core).
set -euo pipefail
cd "$(dirname "$0")/.."
out_dir=$(mkdir -p "${1:-out}" && cd "${1:-out}" && pwd)
build=${VADOZADI_BUILD_DIR:-build/native}
jobs=${VADOZADI_JOBS:-$(nproc)}
say() { echo "package-deb: $*" >&2; }

scripts/install-deps.sh
# The changelog's date is the commit's, so the same commit gives the same package contents.
SOURCE_DATE_EPOCH=$(git log -1 --format=%ct 2>/dev/null || date +%s)
export SOURCE_DATE_EPOCH
cmake --preset native -B "$build" >/dev/null
cmake --build "$build" -j "$jobs"

# CPack works in a folder of its own; only the finished package is moved into place.
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
(cd "$work" && cpack --config "$OLDPWD/$build/CPackConfig.cmake" -G DEB -B "$work" >cpack.log 2>&1) || {
  cat "$work/cpack.log" >&2
  say "cpack failed"
  exit 1
}
deb=$(find "$work" -maxdepth 1 -name 'vadozadi_*.deb')
if [[ -z "$deb" ]]; then
  say "cpack made no vadozadi_*.deb: $(ls "$work")"
  exit 1
fi

# lintian checks the package against Debian's policy; scripts/package-deb-check.sh installs it.
if command -v lintian >/dev/null; then
  lintian --tag-display-limit 0 "$deb" >"$work/lintian.log" 2>&1 || true
  grep -v '^running with root privileges' "$work/lintian.log" >&2 || true
  if grep -q '^E: ' "$work/lintian.log"; then
    say "lintian reports errors in $(basename "$deb")"
    exit 1
  fi
else
  say "lintian not installed: the package is not checked against Debian's policy"
fi
mv -f "$deb" "$out_dir/"
echo "$out_dir/$(basename "$deb")"
