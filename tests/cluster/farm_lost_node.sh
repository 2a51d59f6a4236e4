#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# A node lost mid-job: node2's slurmd and its tasks are killed while its chunk renders. Slurm
# requeues the lost task on the other nodes, the rerun removes what the killed one half wrote,
# and the assembled video is still the one-machine render, frame for frame.
# Usage: farm_lost_node.sh BUILD SOURCE WORK
BUILD=$1 SOURCE=$2 WORK=$3
source "$SOURCE/tests/cluster/farm_common.sh"

# Chunks of 40 frames on one core each, so that a task renders for seconds, not a blink.
make_clip clip.mp4 240 960x540
options=(-p "Phase=0..720" -p Smoothness=40 --codec ffv1 --threads 1 --frames-in-flight 1)
farm submit clip.mp4 -o out.mkv --chunks 6 --cpus-per-task 2 -- "${options[@]}"

# node2's first chunk is rendering: its vadozadi-render runs in node2's namespace.
ns=$(source "$cluster_dir/cluster.env" && echo "${node_ns_prefix}2")
rendering_on_node2() {
  local pid
  for pid in $(ip netns pids "$ns"); do
    [[ $(cat "/proc/$pid/comm" 2>/dev/null) == vadozadi-render ]] && return 0
  done
  return 1
}
wait_until 60 "a render on node2" rendering_on_node2
lost=$(grep -l 'on node node2 ' out.mkv.farm/logs/chunk-*.log | head -1)
[[ -n $lost ]] || fail "no chunk log names node2"
# Killed while its video is being written: the temporary beside the chunk is there.
partial() { ls out.mkv.farm/chunks/.$(basename "$lost" .log).tmp*; }
wait_until 30 "node2's chunk being written" partial
"$CLUSTER" kill-node "$cluster_dir" node2
[[ -n $(partial 2>/dev/null) ]] || fail "the killed render left no partial file: it was not killed mid-render"
echo "killed node2 while it rendered $(basename "$lost" .log), leaving $(partial | xargs -n1 basename)"

node_down() { on_cluster sinfo -h -n node2 -o %t | grep -q down; }
wait_until 60 "node2 marked down" node_down
farm wait out.mkv.farm --timeout 240 || fail "the job did not complete after node2 was lost"

# The lost chunk ran twice: on node2, then again on another node after a requeue.
runs=$(grep -c '^chunk .* on node ' "$lost")
rerun_node=$(grep -o ' on node [a-z0-9]* ' "$lost" | tail -1 | awk '{print $3}')
((runs >= 2)) || fail "$lost shows $runs runs, not a requeue"
[[ $rerun_node != node2 ]] || fail "the lost chunk ran again on node2"
grep -q 'restart [1-9]' "$lost" || fail "$lost shows no restart count: $(cat "$lost")"
grep -q "removing '.*tmp" "$lost" || fail "the rerun did not remove the killed run's partial file"
[[ -z $(half_written out.mkv.farm) ]] || fail "half-written files remain: $(half_written out.mkv.farm)"

vadozadi-render clip.mp4 -o one.mkv "${options[@]}" -q
cmp -s <(frame_digests one.mkv) <(frame_digests out.mkv) || fail "the video differs from the one-machine render"
echo "lost node: $(basename "$lost" .log) requeued from node2 to $rerun_node; output identical"
