#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# The input changed between submit and a task: every task refuses and says why, no chunk and
# no output is written, and the assembly never runs. The same for a job whose manifest names
# another version of the tool than the nodes have.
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

# Another version of the tool on the nodes than the job was submitted with.
touch clip.mp4
farm submit clip.mp4 -o other.mkv --chunks 2 --sbatch-arg=--hold -- -p "Phase=0..360" | tee submit.txt
python3 - other.mkv.farm/manifest.json <<'PYTHON'
import json, sys
manifest = json.load(open(sys.argv[1]))
manifest["tool_version"], manifest["tool_digest"] = "vadozadi-render 0.0.1", "0" * 64
json.dump(manifest, open(sys.argv[1], "w"))
PYTHON
on_cluster scontrol release $(awk '/^array job/ {sub(":", "", $3); print $3} /^assembly job/ {print $3}' submit.txt)
if farm wait other.mkv.farm --timeout 120; then fail "the job completed with another tool version"; fi
for k in 0 1; do
  grep -q "chunk $k refused: vadozadi-render on node[0-9] is 'vadozadi-render [0-9.]*', the job was submitted with 'vadozadi-render 0.0.1'" \
    other.mkv.farm/logs/chunk-000$k.log || fail "chunk $k did not refuse the other version: $(cat other.mkv.farm/logs/chunk-000$k.log)"
done
[[ ! -e other.mkv && -z $(ls other.mkv.farm/chunks) ]] || fail "the other version's job wrote files"
echo "input changed: all 3 tasks refused, nothing written; another tool version refused too"
