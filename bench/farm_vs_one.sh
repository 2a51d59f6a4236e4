#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# vadozadi-farm against one process: a 60-frame 1080p clip (long-GOP H.264 with audio) at
# Smoothness 50 with a Phase ramp, written as FFV1, rendered by one vadozadi-render on all
# cores, and by vadozadi-farm in 6 chunks on a Slurm cluster of three namespace nodes that
# share the same cores (a third each). Rounds alternate the two, so a busy spell of the shared
# machine lands on both. Also measures what a chunk costs on its own: the fixed start-up of a
# task, the seek to a frame inside a group of pictures, and the assembly per frame.
# Needs root (the cluster's namespaces). Prints each round and the medians.
# Usage: bench/farm_vs_one.sh BUILD_DIR WORK_DIR [ROUNDS] [FRAMES]   (FRAMES: 60 unless given,
# for the same measure on a longer clip)
set -euo pipefail
build=$(realpath "$1") work=$2 rounds=${3:-5} frames=${4:-60}
source_dir=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
cluster=$source_dir/tests/cluster/slurm_cluster.sh
[[ $(id -u) -eq 0 ]] || {
  echo "farm_vs_one: needs root for the cluster's network namespaces" >&2
  exit 2
}
cores=$(nproc)
per_task=$(((cores + 5) / 6))
per_node=$((2 * per_task))
rm -rf "$work"
mkdir -p "$work"
work=$(realpath "$work")
cd "$work"
export PATH=$build/tools:$PATH
trap '"$cluster" stop "$work/cluster" >/dev/null 2>&1 || true' EXIT
"$cluster" start "$work/cluster" 3 "$per_node"
on_cluster() { "$cluster" run "$work/cluster" env PATH="$PATH" "$@"; }

ffmpeg -nostdin -v error -y -f lavfi -i testsrc2=size=1920x1080:rate=24 -f lavfi \
  -i sine=frequency=300 -frames:v "$frames" -c:v libx264 -pix_fmt yuv420p -g 25 -bf 3 -c:a aac \
  -shortest clip.mp4
options=(-p Smoothness=50 -p "Phase=0..720" --codec ffv1)
seconds() { python3 -c 'import time; print(f"{time.monotonic():.4f}")'; }
elapsed() { python3 -c "print(f'{$2 - $1:.3f}')"; }
# time_of COMMAND...: the command's wall time in seconds, its output dropped.
time_of() {
  local t0 t1
  t0=$(seconds)
  "$@" >/dev/null 2>&1
  t1=$(seconds)
  elapsed "$t0" "$t1"
}

: >rounds.txt
for ((round = 1; round <= rounds; round++)); do
  one=$(time_of vadozadi-render clip.mp4 -o one.mkv "${options[@]}" -q)
  rm -rf out.mkv out.mkv.farm
  t0=$(seconds)
  on_cluster vadozadi-farm submit clip.mp4 -o out.mkv --chunks 6 --cpus-per-task "$per_task" \
    -- "${options[@]}" >/dev/null
  on_cluster vadozadi-farm wait out.mkv.farm --timeout 600 >/dev/null
  t1=$(seconds)
  farm=$(elapsed "$t0" "$t1")
  cmp -s <(ffmpeg -v error -i one.mkv -map 0 -c copy -f framemd5 - | grep -v '^#') \
    <(ffmpeg -v error -i out.mkv -map 0 -c copy -f framemd5 - | grep -v '^#') || {
    echo "farm_vs_one: round $round: the farm's video differs from one process's" >&2
    exit 1
  }
  nodes=$(grep -ho ' on node [a-z0-9]*' out.mkv.farm/logs/chunk-*.log | awk '{print $3}' | sort -u | xargs)
  python3 - "$round" "$one" "$farm" "$nodes" out.mkv.farm <<'PYTHON' | tee -a rounds.txt
import glob, json, sys
round_, one, farm, nodes, job = sys.argv[1], float(sys.argv[2]), float(sys.argv[3]), sys.argv[4], sys.argv[5]
records = [json.load(open(p)) for p in sorted(glob.glob(f"{job}/chunks/chunk-*.json"))]
tasks = sum(r["task_seconds"] for r in records)
renders = sum(r["render_seconds"] for r in records)
assembly = json.load(open(f"{job}/manifest.json"))["assembly_seconds"]
print(f"round {round_}: one process {one:.3f} s, farm {farm:.3f} s, ratio {farm / one:.3f}; "
      f"tasks {tasks:.2f} s in all (vadozadi-render {renders:.2f} s), assembly {assembly:.3f} s; "
      f"nodes {nodes}")
PYTHON
done

# What a chunk costs by itself, on a task's share of the cores: a task's fixed start-up
# (loading, opening and counting the clip) as the time of a 1-frame range less a tenth of the
# difference to a 10-frame range's; the seek to frame 24 (the last of the first group of 25,
# decoded from frame 0) and to frame 25 (a key frame) against frame 0; the assembly per frame.
range_time() {
  local best=999
  for _ in 1 2 3 4 5; do
    t=$(time_of vadozadi-render clip.mp4 -o part.mkv "${options[@]}" --no-audio --threads "$per_task" --range "$1")
    best=$(python3 -c "print(min($best, $t))")
  done
  echo "$best"
}
r0=$(range_time 0-0)
r0_9=$(range_time 0-9)
r24=$(range_time 24-24)
r25=$(range_time 25-25)
join_time=$(time_of vadozadi-join -o joined.mkv --codec ffv1 --fps 24/1 --audio-from clip.mp4 -- out.mkv.farm/chunks/chunk-*.mkv)
count_time=$(time_of vadozadi-join --count clip.mp4)
python3 - "$r0" "$r0_9" "$r24" "$r25" "$join_time" "$count_time" rounds.txt "$frames" <<'PYTHON'
import re, statistics, sys
r0, r0_9, r24, r25, join, count = map(float, sys.argv[1:7])
frames = int(sys.argv[8])
rows = [l for l in open(sys.argv[7]) if l.startswith("round")]
def median(pattern):
    return statistics.median(float(re.search(pattern, l).group(1)) for l in rows)
frame = (r0_9 - r0) / 9
print(f"median over {len(rows)} rounds: one process {median(r'one process ([0-9.]+)'):.3f} s, "
      f"farm {median(r'farm ([0-9.]+) s'):.3f} s, ratio {median(r'ratio ([0-9.]+)'):.3f}, "
      f"assembly {median(r'assembly ([0-9.]+)'):.3f} s")
print(f"a chunk on its own: 1-frame range {r0:.3f} s, 10-frame range {r0_9:.3f} s: "
      f"{frame:.3f} s a frame, fixed start-up {r0 - frame:.3f} s")
print(f"seek: frame 24 (24 frames after its key frame) {r24 - r0:+.3f} s, frame 25 (a key frame) "
      f"{r25 - r0:+.3f} s against frame 0")
print(f"assembly by hand: {join:.3f} s for {frames} frames, of which {count:.3f} s is the "
      f"process start and one open: {(join - count) / frames * 1000:.1f} ms a frame")
PYTHON
