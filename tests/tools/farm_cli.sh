#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# vadozadi-farm without a cluster: its --help, and the submits it refuses before anything is
# queued, each with its exit code and a message naming the cause, leaving no job directory.
# A stand-in sbatch that fails shows a refused submission leaves nothing behind either.
# Usage: farm_cli.sh TOOLS_DIR WORK
set -euo pipefail
tools=$1 work=$2
rm -rf "$work"
mkdir -p "$work/bin"
cd "$work"
fail() {
  echo "FAILED: $*" >&2
  exit 1
}
farm="$tools/vadozadi-farm"
ffmpeg -nostdin -v error -f lavfi -i testsrc2=size=64x36:rate=24 -frames:v 12 -c:v ffv1 clip.mkv

help=$("$farm" --help) || fail "--help exited $?"
for word in "submit IN -o OUT" "status DIR" "assemble DIR" "resubmit DIR" "--chunk-frames M" \
  "--cpus-per-task C" "--partition P" "--sbatch-arg ARG" "afterok" "--requeue"; do
  grep -qF -- "$word" <<<"$help" || fail "--help does not mention '$word'"
done

version=$("$farm" --version) || fail "--version exited $?"
[[ $version =~ ^vadozadi-farm\ [0-9]+\.[0-9]+ ]] || fail "--version printed '$version'"
# Alone, without the tool beside it: one line naming what is missing, no traceback.
cp "$farm" lone-farm
status=0
./lone-farm --version >out.txt 2>err.txt || status=$?
[[ $status == 1 && $(wc -l <err.txt) == 1 ]] || fail "a lone --version exited $status: $(cat err.txt)"
grep -qF "not found beside" err.txt || fail "a lone --version said: $(cat err.txt)"
rm lone-farm

# A stand-in for sbatch that refuses, as a cluster does for a bad partition.
printf '#!/bin/sh\necho "sbatch: error: Batch job submission failed: Invalid partition name specified" >&2\nexit 1\n' >bin/sbatch
chmod +x bin/sbatch

# code | message | arguments
while IFS='|' read -r code message args; do
  [[ -n $code ]] || continue
  eval "set -- $args"
  status=0
  PATH=$work/bin:$PATH "$farm" "$@" >out.txt 2>err.txt || status=$?
  [[ $status == "$code" ]] || fail "'$args' exited $status, not $code: $(cat err.txt)"
  grep -qF -- "$message" err.txt || fail "'$args' did not say '$message': $(cat err.txt)"
  [[ -z $(find . -name '*.farm') ]] || fail "'$args' left $(find . -name '*.farm')"
done <<'CASES'
2|no output given|submit clip.mkv --chunks 2
2|submit takes one input|submit -o out.mkv --chunks 2
2|--chunks wants a whole number from 1|submit clip.mkv -o out.mkv --chunks 0
2|give one|submit clip.mkv -o out.mkv --chunks 2 --chunk-frames 4
2|'--range' is set by vadozadi-farm|submit clip.mkv -o out.mkv --chunks 2 -- --range 1-2
2|unknown option '--frobnicate'|submit clip.mkv -o out.mkv --frobnicate
2|need a frame-number pattern|submit clip.mkv -o look.png --chunks 2
2|did you mean 'Phase'|submit clip.mkv -o out.mkv --chunks 2 -- -p Phace=3
1|missing.mkv|submit missing.mkv -o out.mkv --chunks 2
1|Invalid partition name specified|submit clip.mkv -o out.mkv --chunks 2 --partition nope
1|holds no farm job|assemble .
2|unknown command 'frobnicate'|frobnicate
CASES
echo "farm command line: --help and every refused submit checked"
