#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Installs the Debian package the way a user does, in a fresh Debian 12 root that has only apt
# and the frei0r hosts (ffmpeg, melt) and man-db, and checks it there: the README's package
# block runs as written (apt-get install ./out/vadozadi_*_amd64.deb, which has apt resolve the
# package's dependencies, then vadozadi-render, ffmpeg and melt on the example photograph, with
# no FREI0R_PATH or any other variable), melt lists frei0r.vadozadi and its picture is not the
# unfiltered one, the manual page and the completion are found where the package has them,
# and apt-get purge leaves no file of the package behind. The root is removed however the
# check ends. Usage: scripts/package-deb-check.sh [DEB]   (as root; without DEB,
# scripts/package-deb.sh builds the package and checks it with lintian first)
set -euo pipefail
cd "$(dirname "$0")/.."
# shellcheck source=SCRIPTDIR/fresh-root.sh
source scripts/fresh-root.sh
say() { echo "package-deb-check: $*" >&2; }
fail() {
  say "$*"
  exit 1
}
[[ $(id -u) -eq 0 ]] || fail "needs root (mmdebstrap, chroot and mounts)"

work=$(mktemp -d)
root=""
cleanup() {
  local status=$?
  trap - EXIT INT TERM
  fresh_root_remove "$root" || status=1
  rm -rf -- "$work"
  exit "$status"
}
trap cleanup EXIT
trap 'exit 130' INT
trap 'exit 143' TERM

scripts/install-deps.sh --package
deb=${1:-}
if [[ -z "$deb" ]]; then
  deb=$(scripts/package-deb.sh "$work/out" | tail -n 1)
fi
[[ -f "$deb" ]] || fail "no package '$deb'"

# The README block below the marker that names this script, as a reader would type it.
marker='^<!-- not run by scripts/fresh-machine-check.sh: .*scripts/package-deb-check.sh runs it'
awk -v marker="$marker" '
  $0 ~ marker { want = 1; next }
  want && /^```sh$/ { inside = 1; next }
  inside && /^```$/ { exit }
  inside { print }
' README.md >"$work/readme-package.sh"
grep -q '^apt-get install \./out/vadozadi_\*_amd64\.deb$' "$work/readme-package.sh" ||
  fail "README.md's package block does not start by installing the package: $(head -n 1 "$work/readme-package.sh")"

root=$(mktemp -d "${TMPDIR:-/var/tmp}/vadozadi-deb.XXXXXX")
say "making a Debian 12 root in $root (apt, ffmpeg, melt, man-db)"
fresh_root_make "$root" ca-certificates,ffmpeg,melt,man-db
fresh_root_mount "$root"
home=/root/package-check
mkdir -p "$root$home/out"
cp "$deb" "$root$home/out/"
cp "$work/readme-package.sh" "$root$home/readme-package.sh"
in_root() { fresh_root_run "$root" "$home" "$1"; }

# The package's paths, and which of them (the shared folders) were there before it.
dpkg-deb --fsys-tarfile "$deb" | tar -t | sed 's|^\./|/|; s|/$||' | grep -v '^/\?$' >"$work/paths"
while read -r path; do
  if [[ -e "$root$path" ]]; then echo "$path"; fi
done <"$work/paths" >"$work/existing"

# The reader answers apt's question with yes; this run has no standard input to do it.
echo 'APT::Get::Assume-Yes "true";' >"$root/etc/apt/apt.conf.d/90assume-yes"
# mmdebstrap leaves no package lists behind; a user's machine has them.
in_root "apt-get update -qq" >"$work/update.log" 2>&1 || {
  cat "$work/update.log" >&2
  fail "apt-get update failed in the root"
}
say "running README.md's package block in the root"
in_root "bash -euo pipefail readme-package.sh" >"$work/block.log" 2>&1 || {
  cat "$work/block.log" >&2
  fail "README.md's package block failed in a fresh Debian 12 root"
}

# vadozadi-render's demo: a picture of the photograph's size.
size() { oiiotool --info "$1" | sed -n 's/^.* : *\([0-9]*\) *x *\([0-9]*\),.*/\1x\2/p'; }
want=$(size docs/examples/coffee.png)
for picture in coffee.png frei0r.jpg melt.png; do
  [[ -s "$root$home/out/$picture" ]] || fail "the package block wrote no out/$picture"
done
got=$(size "$root$home/out/coffee.png")
[[ "$got" == "$want" ]] || fail "vadozadi-render wrote a ${got:-unreadable} picture of a $want photograph"
[[ "$(size "$root$home/out/frei0r.jpg")" == 600x400 ]] || fail "ffmpeg's out/frei0r.jpg is not 600x400"
# melt passes over a filter it cannot load, so ask it for the filter and compare its picture
# with the same command without the filter.
in_root "melt -query filter=frei0r.vadozadi" >"$work/query.log" 2>&1 || true
grep -q '^identifier: frei0r.vadozadi' "$work/query.log" || {
  cat "$work/query.log" >&2
  fail "melt does not find frei0r.vadozadi in /usr/lib/frei0r-1"
}
in_root "melt /usr/share/doc/vadozadi/docs/examples/coffee.png out=0 \
  -consumer avformat:out/plain.png vcodec=png update=1" >"$work/plain.log" 2>&1 ||
  fail "melt without the filter failed: $(tail -n 3 "$work/plain.log")"
if cmp -s "$root$home/out/melt.png" "$root$home/out/plain.png"; then
  fail "melt's picture with -filter frei0r.vadozadi is the unfiltered one"
fi
say "vadozadi-render, ffmpeg -vf frei0r=vadozadi and melt -filter frei0r.vadozadi ran with no variable"

# The manual pages and the completion, wherever the install rules provide them.
man_pages=$(grep '^/usr/share/man/' "$work/paths" | grep -v '/$' | grep '\.[0-9]\(\.gz\)\?$' || true)
for page in $man_pages; do
  [[ "$page" == /usr/share/man/man[1-8]/*.gz ]] ||
    fail "manual page $page is not a compressed page under /usr/share/man/manN"
  name=$(basename "$page" | sed 's/\.[0-9]\.gz$//')
  in_root "man $name" >"$work/man.log" 2>&1 || fail "man $name failed: $(head -n 3 "$work/man.log")"
  grep -q "$name" "$work/man.log" || fail "man $name shows no page naming $name"
  say "man $name shows its page"
done
if grep -q '^/usr/bin/vadozadi-render$' "$work/paths" && [[ -z "$man_pages" ]]; then
  say "the install rules provide no manual page yet: man vadozadi-render not checked"
fi
completions=$(grep '^/usr/share/bash-completion/completions/.' "$work/paths" || true)
for completion in $completions; do
  name=$(basename "$completion")
  in_root "source $completion && complete -p $name" >/dev/null 2>&1 ||
    fail "$completion defines no completion for $name"
  say "bash completion for $name is in $completion"
done
if [[ -z "$completions" ]]; then
  say "the install rules provide no bash completion yet: not checked"
fi

say "purging the package"
in_root "apt-get purge -y -qq vadozadi" >"$work/purge.log" 2>&1 || {
  cat "$work/purge.log" >&2
  fail "apt-get purge vadozadi failed"
}
left=()
while read -r path; do
  if [[ -e "$root$path" || -L "$root$path" ]] && ! grep -qxF "$path" "$work/existing"; then
    left+=("$path")
  fi
done <"$work/paths"
# Anything else with the package's name that its scripts or programs may have made; not
# man-db's cache of formatted pages (/var/cache/man), which `man` above filled and man-db's
# own daily run of mandb clears.
while read -r path; do
  left+=("$path")
done < <(cd "$root" && find . -xdev -iname '*vadozadi*' -not -path "./root/*" \
  -not -path "./var/cache/man/*" | sed 's|^\.||')
if ((${#left[@]} > 0)); then
  fail "apt-get purge left $(printf '%s ' "${left[@]}")"
fi
say "passed: $(basename "$deb") installed with its dependencies, ran, and purged without a trace"
