# SPDX-License-Identifier: MIT
# Sourced by the checks that need a fresh Debian 12 root (scripts/fresh-machine-check.sh,
# scripts/package-deb-check.sh): makes one with mmdebstrap from this machine's apt sources,
# mounts what programs inside need, runs commands in it with a clean environment, and removes
# it with its mounts. Needs root. VADOZADI_FRESH_MIRROR replaces the apt sources.
# shellcheck shell=bash

# fresh_root_make ROOT [PACKAGE,...]: a Debian 12 root of the apt variant plus the packages
# named, with this machine's apt sources and the settings it needs to reach them (a proxy, an
# archive whose Release files have expired), so it works wherever this machine's apt does.
fresh_root_make() {
  local root=$1 include=${2:-ca-certificates}
  local mirrors=() aptopts=() f key value
  if [[ -n "${VADOZADI_FRESH_MIRROR:-}" ]]; then
    mirrors=("$VADOZADI_FRESH_MIRROR")
  else
    for f in /etc/apt/sources.list /etc/apt/sources.list.d/*.list /etc/apt/sources.list.d/*.sources; do
      if [[ -s "$f" ]] && grep -q '^[[:space:]]*[^#[:space:]]' "$f"; then mirrors+=("$f"); fi
    done
  fi
  for key in Acquire::http::Proxy Acquire::https::Proxy Acquire::Check-Valid-Until Acquire::Check-Date; do
    value=$(apt-config dump "$key" | sed -n "s/^$key \"\(.*\)\";$/\1/p")
    if [[ -n "$value" ]]; then aptopts+=(--aptopt="$key \"$value\""); fi
  done
  mmdebstrap --quiet --mode=root --variant=apt --include="$include" "${aptopts[@]}" \
    bookworm "$root" "${mirrors[@]}"
}

# fresh_root_mount ROOT: proc, sys, dev and dev/pts, private, so that nothing mounted or
# unmounted below the root reaches this machine's own.
fresh_root_mount() {
  local root=$1
  mount -t proc proc "$root/proc"
  mount -t sysfs sysfs "$root/sys"
  mount --bind /dev "$root/dev"
  mount --make-private "$root/dev"
  mount --bind /dev/pts "$root/dev/pts"
  mount --make-private "$root/dev/pts"
}

# fresh_root_remove ROOT: unmounts everything below ROOT, deepest first (lazily only when a
# process still holds a mount), then removes it; leaves it in place and fails when a mount
# remains, so that no file of this machine's is removed through one.
fresh_root_remove() {
  local root=$1 mounts m
  [[ -n "$root" && -d "$root" ]] || return 0
  mounts=$(awk -v r="$root/" 'index($5, r) == 1 { print $5 }' /proc/self/mountinfo | sort -r)
  for m in $mounts; do
    umount "$m" 2>/dev/null || umount -l "$m" || true
  done
  if awk -v r="$root/" 'index($5, r) == 1 { found = 1 } END { exit !found }' /proc/self/mountinfo; then
    echo "fresh-root: a mount below $root remains; the root is left in place" >&2
    return 1
  fi
  rm -rf --one-file-system -- "$root"
}

# fresh_root_run ROOT DIR COMMAND: COMMAND in bash -euo pipefail inside ROOT, in DIR, with a
# clean environment (the proxies and VADOZADI_JOBS, VADOZADI_FUZZ_SECONDS passed on) and no
# standard input.
fresh_root_run() {
  local root=$1 dir=$2 command=$3
  chroot "$root" /usr/bin/env -i HOME=/root TERM=dumb LANG=C.UTF-8 \
    PATH=/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin \
    DEBIAN_FRONTEND=noninteractive \
    ${http_proxy:+http_proxy="$http_proxy"} ${https_proxy:+https_proxy="$https_proxy"} \
    ${VADOZADI_JOBS:+VADOZADI_JOBS="$VADOZADI_JOBS"} \
    ${VADOZADI_FUZZ_SECONDS:+VADOZADI_FUZZ_SECONDS="$VADOZADI_FUZZ_SECONDS"} \
    /bin/bash -euo pipefail -c "cd $dir && $command" </dev/null
}
