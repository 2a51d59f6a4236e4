#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# docs/farm.md's recipe, run as written on a three-node cluster: a 60-frame clip with a Phase
# ramp and a moving flow layer in 6 chunks runs on every node, and the assembled FFV1 video is
# frame for frame, bit for bit, the one-machine render of the same command; so is a sequence.
# Usage: farm_recipe.sh BUILD SOURCE WORK
BUILD=$1 SOURCE=$2 WORK=$3
source "$SOURCE/tests/cluster/farm_common.sh"

make_clip clip.mp4 60 160x90
make_flow flow.mkv 60 80x45
# The block after the recipe marker in docs/farm.md, as a reader would paste it.
awk '/^<!-- recipe: tests\/cluster\/farm_recipe.sh/ {on = 1; next}
     on && /^```sh/ {inside = 1; next}
     inside && /^```/ {exit}
     inside {print}' "$SOURCE/docs/farm.md" >recipe.sh
[[ -s recipe.sh ]] || fail "no recipe block found in docs/farm.md"
on_cluster bash -euo pipefail recipe.sh || fail "the recipe failed"

# The same command on one machine: the manifest's options, in the order the farm gave them.
one_machine() {
  mapfile -t options < <(python3 -c 'import json, sys
m = json.load(open(sys.argv[1]))
print("\n".join(m["render_options"] + m["encoding_options"]))' "$1/manifest.json")
  vadozadi-render clip.mp4 -o "$2" "${options[@]}" -q
}

[[ $(nodes_in_logs out.mkv.farm) == "node1 node2 node3 " ]] ||
  fail "the chunks ran on '$(nodes_in_logs out.mkv.farm)', not on all three nodes"
one_machine out.mkv.farm one.mkv
frame_digests one.mkv >one.md5
frame_digests out.mkv >farm.md5
[[ $(grep -c '^0,' one.md5) -eq 60 ]] || fail "the one-machine render has $(grep -c '^0,' one.md5) frames"
cmp -s one.md5 farm.md5 || fail "the farm's video differs from the one-machine render: $(diff one.md5 farm.md5 | head -3)"
[[ -z $(half_written out.mkv.farm) ]] || fail "half-written files: $(half_written out.mkv.farm)"

# A sequence: every frame in place under its own number, the same bytes.
mkdir farm-seq one-seq
farm submit clip.mp4 -o farm-seq/out.%04d.png --chunks 6 --cpus-per-task 2 -- \
  --flow flow.mkv -p "Phase=0..720" -p Smoothness=8
farm wait farm-seq/out.png.farm --timeout 600
one_machine farm-seq/out.png.farm one-seq/out.%04d.png
[[ $(ls one-seq | wc -l) -eq 60 && $(ls farm-seq | grep -c '\.png$') -eq 60 ]] ||
  fail "$(ls farm-seq | grep -c '\.png$') farm frames, $(ls one-seq | wc -l) one-machine frames"
for f in one-seq/*.png; do
  cmp -s "$f" "farm-seq/${f#one-seq/}" || fail "farm-seq/${f#one-seq/} differs from $f"
done
[[ $(nodes_in_logs farm-seq/out.png.farm) == "node1 node2 node3 " ]] || fail "the sequence's chunks did not run on all three nodes"
echo "farm recipe: 60 frames on $(nodes_in_logs out.mkv.farm)as a video and a sequence, the same as one machine"
