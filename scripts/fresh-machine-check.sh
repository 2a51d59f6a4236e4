#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Proves the README's first command on a fresh Debian 12 root, so that a package which only
# happens to be installed on this machine cannot hide a missing step: makes the root with
# mmdebstrap (apt and git, nothing else), clones the commit under test into it, runs the
# README's demo command there, then the README's examples of what the demo built, and checks the
# demo picture. The root and its mounts are removed however the check ends.
# Usage: scripts/fresh-machine-check.sh [COMMAND]   (as root)
# COMMAND runs in the clone instead, for example "scripts/test.sh native windows" to see that
# the test stages, too, find everything they need. VADOZADI_FRESH_MIRROR replaces the apt
# sources, which are otherwise this machine's own; VADOZADI_JOBS and VADOZADI_FUZZ_SECONDS are
# passed on.
set -euo pipefail
cd "$(dirname "$0")/.."
repo=$PWD
# shellcheck source=SCRIPTDIR/fresh-root.sh
source scripts/fresh-root.sh
say() { echo "fresh-machine-check: $*" >&2; }
fail() {
  say "$*"
  exit 1
}

[[ $(id -u) -eq 0 ]] || fail "needs root (mmdebstrap, chroot and mounts)"
for tool in mmdebstrap chroot findmnt oiiotool git; do
  command -v "$tool" >/dev/null || fail "$tool not found (scripts/install-deps.sh installs it)"
done

# The README's commands: the first one of its first sh block is the demo; every later sh block
# that neither configures a build (cmake) nor runs one of scripts/ uses what the demo built, and
# they run in turn in one shell, as a reader would type them. A block right after the comment
# "<!-- not run by scripts/fresh-machine-check.sh: WHY -->" names files of the reader's own.
blocks=$(mktemp -d)
root=""
cleanup() {
  local status=$?
  trap - EXIT INT TERM
  rm -rf -- "$blocks"
  fresh_root_remove "$root" || status=1
  exit "$status"
}
trap cleanup EXIT
trap 'exit 130' INT
trap 'exit 143' TERM

awk -v dir="$blocks" '
  /^<!-- not run by scripts\/fresh-machine-check\.sh/ { skip = 1; next }
  /^```sh$/ { n++; inside = 1; next }
  /^```$/   { inside = 0; skip = 0; next }
  inside && !skip { print > (dir "/" sprintf("%02d", n) ".sh") }
  !inside && !/^[[:space:]]*$/ { skip = 0 }
' README.md
first=$(find "$blocks" -name '*.sh' | sort | head -n 1)
[[ -n "$first" ]] || fail "README.md has no sh block"
demo=$(grep -m 1 -v '^[[:space:]]*\(#\|$\)' "$first" | sed 's/[[:space:]]*#.*//')
[[ "$demo" == scripts/demo.sh* ]] || fail "README.md's first command is not the demo: '$demo'"
rm "$first"
for block in "$blocks"/*.sh; do
  [[ -e "$block" ]] || continue
  if grep -q '^[[:space:]]*\(cmake\|scripts/\)' "$block"; then rm "$block"; fi
done

commit=$(git rev-parse HEAD)
if [[ -n "$(git status --porcelain --untracked-files=no)" ]]; then
  say "checks commit $commit; the uncommitted changes of $repo are not part of it"
fi

root=$(mktemp -d "${TMPDIR:-/var/tmp}/vadozadi-fresh.XXXXXX")
say "making a Debian 12 root in $root"
fresh_root_make "$root" ca-certificates,git

say "cloning $commit"
src=/root/vadozadi
git clone --quiet --no-hardlinks --no-checkout "$repo" "$root$src"
# A detached HEAD is on no branch that the clone copies.
if ! git -C "$root$src" cat-file -e "$commit^{commit}" 2>/dev/null; then
  git -C "$root$src" fetch --quiet "$repo" HEAD
fi
git -C "$root$src" checkout --quiet --detach "$commit" 2>/dev/null ||
  fail "the clone of $repo holds no commit $commit (HEAD moved meanwhile?)"
examples=/root/readme-examples.sh
for block in "$blocks"/*.sh; do
  [[ -e "$block" ]] || continue
  printf 'echo %q >&2\n' "README block: $(grep -m 1 -v '^[[:space:]]*#' "$block")"
  cat "$block"
done >"$root$examples"

fresh_root_mount "$root"

in_root() { fresh_root_run "$root" "$src" "$1"; }
if (($# > 0)); then
  say "running $*"
  in_root "$*" || fail "'$*' failed on a fresh Debian 12 root"
  say "passed: '$*' on a fresh Debian 12 root"
  exit 0
fi
say "running the README's demo: $demo"
in_root "$demo" || fail "the README's demo failed on a fresh Debian 12 root"
say "running the README's examples: $(find "$blocks" -name '*.sh' | wc -l) blocks"
log=$blocks/examples.log
in_root "bash -euo pipefail $examples" >"$log" 2>&1 || {
  cat "$log" >&2
  fail "a README example failed right after the demo on a fresh Debian 12 root"
}
grep '^README block: ' "$log" >&2 || true

picture=$root$src/out/demo.png
[[ -s "$picture" ]] || fail "the demo wrote no out/demo.png"
size() { oiiotool --info "$1" | sed -n 's/^.* : *\([0-9]*\) *x *\([0-9]*\),.*/\1x\2/p'; }
got=$(size "$picture") || fail "out/demo.png is not a readable image"
want=$(size docs/examples/coffee.png)
[[ -n "$got" && "$got" == "$want" ]] ||
  fail "out/demo.png is '${got:-not an image}', the input is '$want'"
say "passed: the demo and the README's examples ran on a fresh Debian 12 root ($got demo picture)"
