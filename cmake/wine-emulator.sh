#!/bin/sh
# SPDX-License-Identifier: MIT
# Runs Windows programs under Wine for CTest and the build (CMAKE_CROSSCOMPILING_EMULATOR).
#
#   wine-emulator.sh PREFIX PROGRAM [ARGS...]   run PROGRAM in the Wine prefix PREFIX
#   wine-emulator.sh PREFIX --stop               end the prefix's server and its helpers
#
# Each program would otherwise pay the server start-up, and the helper processes that the
# first program of a server session starts inherit its stdio, so CTest would wait for them
# on every test. So the first caller starts one persistent server and warms it with stdio on
# /dev/null, under a lock so that parallel tests start it once; a watchdog ends the server
# when no program has run for VADOZADI_WINE_IDLE seconds (default 30).
set -u

if [ $# -lt 2 ]; then
  echo "usage: $0 PREFIX PROGRAM [ARGS...] | PREFIX --stop" >&2
  exit 2
fi
# Wine takes only an absolute prefix.
case $1 in
  /*) prefix=$1 ;;
  *) prefix=$PWD/$1 ;;
esac
shift

export WINEPREFIX="$prefix"
export WINEARCH=win64
export WINEDEBUG=-all
export WINEDLLOVERRIDES="mscoree,mshtml=;winemenubuilder.exe=d"
unset DISPLAY WAYLAND_DISPLAY
wine=${VADOZADI_WINE:-wine}
wineserver=${VADOZADI_WINESERVER:-wineserver}
idle=${VADOZADI_WINE_IDLE:-30}

start_lock="$prefix.lock"  # held exclusively while the server is started or stopped
busy_lock="$prefix.busy"   # held shared by every running program
stamp="$prefix.stamp"      # touched whenever a program ends
watch_pid="$prefix.watch"  # the watchdog's process id

if [ "$1" = --stop ] && [ ! -d "$prefix" ]; then
  exit 0
fi
mkdir -p "$prefix" || exit 1
exec 8>"$start_lock" 9>"$busy_lock" || exit 1

case "$1" in
  --stop)
    flock 8
    if [ -f "$watch_pid" ]; then
      kill "$(cat "$watch_pid")" 2>/dev/null
      rm -f "$watch_pid"
    fi
    "$wineserver" -k 2>/dev/null
    "$wineserver" -w 2>/dev/null
    exit 0
    ;;
  --watch)
    # Started detached by the caller that started the server.
    echo $$ >"$watch_pid"
    while sleep 5; do
      flock 8
      if flock -n -x 9; then
        now=$(date +%s)
        last=$(stat -c %Y "$stamp" 2>/dev/null || echo 0)
        if [ $((now - last)) -ge "$idle" ]; then
          rm -f "$watch_pid"
          "$wineserver" -k 2>/dev/null
          "$wineserver" -w 2>/dev/null
          exit 0
        fi
        flock -u 9
      fi
      flock -u 8
    done
    exit 0
    ;;
esac

flock 8
touch "$stamp"
# -p without a time: the server and its helpers stay up between programs. 0 means this call
# started it, 2 that one is already running.
"$wineserver" -p </dev/null >/dev/null 2>&1 8>&- 9>&-
case $? in
  0)
    # The first program creates the prefix when it is new (a few seconds) and starts the
    # helpers; with stdio and the locks closed they hold nothing that a test waits on.
    "$wine" wineboot </dev/null >/dev/null 2>&1 8>&- 9>&-
    setsid "$0" "$prefix" --watch </dev/null >/dev/null 2>&1 8>&- 9>&- &
    ;;
  2) ;;
  *)
    echo "$0: cannot start wineserver for $prefix" >&2
    exit 1
    ;;
esac
flock -s 9
flock -u 8

"$wine" "$@" </dev/null 8>&- 9>&-
status=$?
touch "$stamp"
exit $status
