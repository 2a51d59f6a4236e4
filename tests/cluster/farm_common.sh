#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# What the farm tests share: a cluster of three namespace nodes for the test (stopped however
# the test ends), the tools on PATH, clip fixtures, bounded waits. Sourced by each test with
#   BUILD (the build tree), SOURCE (the source tree) and WORK (an empty directory of its own).
set -euo pipefail

# ctest's skip code: the test says why it did not run.
skip() {
  echo "SKIPPED: $*" >&2
  exit 77
}

fail() {
  echo "FAILED: $*" >&2
  exit 1
}

[[ $(id -u) -eq 0 ]] || skip "a Slurm cluster in network namespaces needs root (CI runs as root)"
for tool in munged slurmctld slurmd sbatch ffmpeg python3; do
  command -v "$tool" >/dev/null ||
    skip "'$tool' is not installed (scripts/test.sh cluster installs Debian's munge, slurmctld, slurmd and slurm-client)"
done

CLUSTER=$SOURCE/tests/cluster/slurm_cluster.sh
rm -rf "$WORK"
mkdir -p "$WORK"
cd "$WORK"
cluster_dir=$WORK/cluster
stop_cluster() {
  local code=$?
  if ((code != 0 && code != 77)); then
    echo "--- the cluster's logs, last lines" >&2
    tail -n 5 "$cluster_dir"/ctld/slurmctld.log "$cluster_dir"/node*/slurmd.log 2>/dev/null >&2 || true
  fi
  "$CLUSTER" stop "$cluster_dir" >/dev/null 2>&1 || true
  exit "$code"
}
trap stop_cluster EXIT
"$CLUSTER" start "$cluster_dir" "${NODES:-3}" "${NODE_CPUS:-2}"

# Commands where the controller is: sbatch, squeue, and the farm that calls them.
export PATH=$BUILD/tools:$PATH
on_cluster() { "$CLUSTER" run "$cluster_dir" env PATH="$PATH" "$@"; }
farm() { on_cluster vadozadi-farm "$@"; }

# wait_until SECONDS WHAT COMMAND...: polls COMMAND until it succeeds, or fails naming WHAT.
wait_until() {
  local seconds=$1 what=$2
  shift 2
  local deadline=$((SECONDS + seconds))
  until "$@" >/dev/null 2>&1; do
    ((SECONDS < deadline)) || fail "$what did not happen within $seconds s"
    sleep 0.2
  done
}

# make_clip NAME FRAMES SIZE: long-GOP H.264 with B-frames and audio, at 24 fps.
make_clip() {
  ffmpeg -nostdin -v error -y -f lavfi -i "testsrc2=size=$3:rate=24" -f lavfi -i sine=frequency=300 \
    -frames:v "$2" -c:v libx264 -pix_fmt yuv420p -g 25 -bf 3 -c:a aac -shortest "$1"
}
# make_flow NAME FRAMES SIZE: a moving flow layer.
make_flow() {
  ffmpeg -nostdin -v error -y -f lavfi -i "mandelbrot=size=$3:rate=24" -frames:v "$2" -c:v ffv1 "$1"
}

# Every video and audio frame's digest, as ffmpeg decodes the file.
frame_digests() {
  ffmpeg -nostdin -v error -i "$1" -map 0 -c:a copy -f framemd5 - | grep -v '^#'
}

# The nodes that ran the chunks, from their logs' first lines.
nodes_in_logs() {
  grep -ho ' on node [a-z0-9]*' "$1"/logs/chunk-*.log | awk '{print $3}' | sort -u | tr '\n' ' '
}

# Files of a job directory that a killed writer left half-written.
half_written() {
  find "$1" -name '.*tmp*' -print
}
