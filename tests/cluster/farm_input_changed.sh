#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# The input changed between submit and a task: every task refuses and says why, no chunk and
# no output is written, and the assembly never runs.
# Usage: farm_input_changed.sh BUILD SOURCE WORK
BUILD=$1 SOURCE=$2 WORK=$3
source "$SOURCE/tests/cluster/farm_common.sh"

make_clip clip.mp4 30 160x90
# Held, so that the input changes before any task starts.
farm submit clip.mp4 -o out.mkv --chunk-frames 10 --sbatch-arg=--hold -- -p "Phase=0..360" | tee submit.txt
grep -q "^array job [0-9]*: 3 chunks of frames 0-29" submit.txt || fail "30 frames in chunks of 10 are not 3 chunks"
array=$(awk '/^array job/ {sub(":", "", $3); print $3}' submit.txt)
assemble=$(awk '/^assembly job/ {print $3}' submit.txt)
touch -d '2001-02-03 04:05:06' clip.mp4
on_cluster scontrol release "$array" "$assemble"
if farm wait out.mkv.farm --timeout 120; then fail "the job completed on a changed input"; fi

for k in 0 1 2; do
  log=out.mkv.farm/logs/chunk-000$k.log
  grep -q "chunk $k refused: the input '.*clip.mp4' changed since the job was submitted (modification time .* -> 2001-02-03T04:05:06" "$log" ||
    fail "chunk $k did not refuse, saying why: $(cat "$log")"
done
farm status out.mkv.farm | tee status.txt
[[ $(grep -Ec '^chunk +[0-9]+ .* failed .*refused' status.txt) -eq 3 ]] || fail "status does not show three refused chunks"
[[ -z $(ls out.mkv.farm/chunks) ]] || fail "chunks were written: $(ls out.mkv.farm/chunks)"
[[ ! -e out.mkv ]] || fail "out.mkv was written"
echo "input changed: all 3 tasks refused, nothing written"
