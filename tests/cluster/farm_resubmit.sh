#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# A chunk deleted after its task finished: assemble refuses, naming it; resubmit reruns that
# chunk alone; the assembly then succeeds, and the video is the one-machine render.
# Usage: farm_resubmit.sh BUILD SOURCE WORK
BUILD=$1 SOURCE=$2 WORK=$3
source "$SOURCE/tests/cluster/farm_common.sh"

make_clip clip.mp4 60 160x90
options=(-p "Phase=0..360" -p Smoothness=12 --codec ffv1)
farm submit clip.mp4 -o out.mkv --chunks 6 --cpus-per-task 2 -- "${options[@]}"
farm wait out.mkv.farm --timeout 300

rm out.mkv.farm/chunks/chunk-0003.mkv
if farm assemble out.mkv.farm 2>assemble.err; then fail "assemble succeeded without chunk 3"; fi
grep -q "chunk 3 (frames 30-39): missing: .*chunk-0003.mkv' is gone" assemble.err ||
  fail "assemble did not name chunk 3: $(cat assemble.err)"
[[ $(grep -c '^vadozadi-farm: chunk' assemble.err) -eq 1 ]] || fail "assemble named other chunks: $(cat assemble.err)"
farm status out.mkv.farm | tee status.txt
grep -Eq '^chunk +3 .* failed ' status.txt || fail "status does not show chunk 3 failed"

farm resubmit out.mkv.farm | tee resubmit.txt
grep -q 'chunks 3$' resubmit.txt || fail "resubmit did not submit chunk 3 alone: $(cat resubmit.txt)"
farm wait out.mkv.farm --timeout 300
for log in out.mkv.farm/logs/chunk-*.log; do
  runs=$(grep -c '^chunk .* on node ' "$log")
  want=1
  [[ $log == */chunk-0003.log ]] && want=2
  ((runs == want)) || fail "$log shows $runs runs, not $want"
done
cmp -s <(vadozadi-render clip.mp4 -o one.mkv "${options[@]}" -q && frame_digests one.mkv) \
  <(frame_digests out.mkv) || fail "the video differs from the one-machine render"
echo "resubmit: chunk 3 alone ran again; assembled video identical"
