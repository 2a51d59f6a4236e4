#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# A real Slurm cluster on this machine for the farm tests: munged, slurmctld and N slurmd nodes,
# each daemon in a network and UTS namespace of its own, joined by a bridge that lives inside the
# controller's namespace (so no address is added to the machine's own network).
#
#   slurm_cluster.sh start DIR [NODES] [CPUS]   start a cluster whose files live in DIR
#   slurm_cluster.sh run DIR CMD...             run CMD where the controller is (sbatch, squeue)
#   slurm_cluster.sh kill-node DIR NAME         kill a node's slurmd and every task on it
#   slurm_cluster.sh stop DIR                   stop every daemon, remove the namespaces
#
# DIR/cluster.env records what start made, written before it is made, so that stop removes a
# cluster that started only in part. Needs root (namespaces, bridges, daemons as root).
set -euo pipefail

usage() {
  sed -n '5,9p' "$0" | sed 's/^# \{0,1\}//' >&2
  exit 2
}

die() {
  echo "slurm_cluster: $*" >&2
  exit 1
}

# Waits up to $1 seconds for the command that follows to succeed.
wait_for() {
  local seconds=$1
  shift
  local deadline=$((SECONDS + seconds))
  until "$@" >/dev/null 2>&1; do
    ((SECONDS < deadline)) || return 1
    sleep 0.2
  done
}

load_env() {
  [[ -f $dir/cluster.env ]] || die "no cluster in '$dir' (no cluster.env)"
  # shellcheck source=/dev/null
  source "$dir/cluster.env"
}

in_ctl() { nsenter --net="/run/netns/$ctl_ns" -- env SLURM_CONF="$dir/slurm.conf" "$@"; }

write_conf() {
  local nodes=$1 cpus=$2 i
  cat >"$dir/slurm.conf" <<CONF
# Written by slurm_cluster.sh for one test run.
ClusterName=vzfarm
SlurmctldHost=ctl($subnet.1)
SlurmUser=root
SlurmdUser=root
AuthType=auth/munge
# A requeued task waits cred_expire seconds before it starts again (default 120).
AuthInfo=socket=$dir/munge/munge.socket,cred_expire=10
CredType=cred/munge
SlurmctldPort=6817
SlurmdPort=6818
StateSaveLocation=$dir/ctld
SlurmctldPidFile=$dir/ctld/slurmctld.pid
SlurmctldLogFile=$dir/ctld/slurmctld.log
SlurmdSpoolDir=$dir/%n/spool
SlurmdPidFile=$dir/%n/slurmd.pid
SlurmdLogFile=$dir/%n/slurmd.log
SlurmdParameters=config_overrides
ProctrackType=proctrack/linuxproc
TaskPlugin=task/none
JobAcctGatherType=jobacct_gather/none
AccountingStorageType=accounting_storage/none
JobCompType=jobcomp/none
MpiDefault=none
SchedulerType=sched/backfill
# A task starts as soon as another ends, not at the next scheduling pass.
SchedulerParameters=sched_min_interval=0
SelectType=select/cons_tres
SelectTypeParameters=CR_CPU
ReturnToService=2
JobRequeue=1
# A lost node is noticed within seconds: the controller pings every SlurmdTimeout/3.
SlurmdTimeout=6
SlurmctldTimeout=30
MessageTimeout=5
KillWait=2
InactiveLimit=0
MinJobAge=3600
SlurmctldDebug=info
SlurmdDebug=info
CONF
  # No cgroup is made (task/none, proctrack/linuxproc), but slurmd loads the plugin at start.
  printf 'CgroupPlugin=autodetect\nIgnoreSystemd=yes\n' >"$dir/cgroup.conf"
  for ((i = 1; i <= nodes; i++)); do
    echo "NodeName=node$i NodeAddr=$subnet.$((10 + i)) CPUs=$cpus RealMemory=1000 State=UNKNOWN" >>"$dir/slurm.conf"
  done
  echo "PartitionName=farm Nodes=node[1-$nodes] Default=YES MaxTime=INFINITE State=UP" >>"$dir/slurm.conf"
}

# start_in NS HOST LOG CMD...: runs CMD detached in namespace NS with a UTS namespace of its own
# named HOST. nsenter rather than `ip netns exec`, which mounts a new /sys without the cgroup
# hierarchies that slurmd reads at start.
start_in() {
  local ns=$1 host=$2 log=$3
  shift 3
  nsenter --net="/run/netns/$ns" -- unshare --uts -- sh -c 'hostname "$0" && exec "$@"' "$host" "$@" \
    </dev/null >>"$log" 2>&1 &
}

start() {
  local nodes=${1:-3} cpus=${2:-2} i
  [[ $(id -u) -eq 0 ]] || die "needs root: network namespaces, a bridge and daemons as root"
  for tool in munged slurmctld slurmd sbatch ip unshare; do
    command -v "$tool" >/dev/null || die "'$tool' not found (Debian: munge slurmctld slurmd slurm-client iproute2)"
  done
  mkdir -p "$dir"
  dir=$(cd "$dir" && pwd)
  [[ ! -f $dir/cluster.env ]] || die "'$dir' already holds a cluster; stop it first"
  # A name of its own for every run, so that clusters of tests running at once do not meet.
  local id
  id=vzf$(printf '%05d' $((RANDOM % 100000)))$$
  id=${id:0:12}
  {
    echo "ctl_ns=$id-ctl"
    echo "node_count=$nodes"
    echo "node_ns_prefix=$id-n"
    echo "subnet=10.213.0"
  } >"$dir/cluster.env"
  load_env
  # From here a failure stops what was started.
  trap 'stop >/dev/null 2>&1 || true' EXIT

  mkdir -p "$dir/munge" "$dir/ctld"
  chmod 700 "$dir/munge"
  dd if=/dev/urandom of="$dir/munge/munge.key" bs=1024 count=1 status=none
  chmod 400 "$dir/munge/munge.key"
  munged --force --socket="$dir/munge/munge.socket" --key-file="$dir/munge/munge.key" \
    --pid-file="$dir/munge/munged.pid" --log-file="$dir/munge/munged.log" \
    --seed-file="$dir/munge/munged.seed" || die "munged did not start: $(tail -1 "$dir/munge/munged.log" 2>/dev/null)"
  wait_for 10 test -S "$dir/munge/munge.socket" || die "munged made no socket"

  write_conf "$nodes" "$cpus"
  ip netns add "$ctl_ns"
  ip -n "$ctl_ns" link set lo up
  ip -n "$ctl_ns" link add br0 type bridge
  ip -n "$ctl_ns" addr add "$subnet.1/24" dev br0
  ip -n "$ctl_ns" link set br0 up
  for ((i = 1; i <= nodes; i++)); do
    local ns=$node_ns_prefix$i
    ip netns add "$ns"
    ip -n "$ns" link set lo up
    ip -n "$ns" link add eth0 type veth peer name "veth$i" netns "$ctl_ns"
    ip -n "$ns" addr add "$subnet.$((10 + i))/24" dev eth0
    ip -n "$ns" link set eth0 up
    ip -n "$ctl_ns" link set "veth$i" master br0 up
  done

  start_in "$ctl_ns" ctl "$dir/ctld/stdout.log" slurmctld -D -i -f "$dir/slurm.conf"
  for ((i = 1; i <= nodes; i++)); do
    mkdir -p "$dir/node$i/spool"
    start_in "$node_ns_prefix$i" "node$i" "$dir/node$i/stdout.log" slurmd -D -N "node$i" -f "$dir/slurm.conf"
  done
  wait_for 30 in_ctl scontrol ping ||
    die "slurmctld did not answer within 30 s: $(tail -3 "$dir/ctld/slurmctld.log" 2>/dev/null)"
  # Every node up and idle before the first job.
  if ! wait_for 60 all_idle; then
    in_ctl sinfo -N >&2 || true
    die "the nodes were not idle within 60 s"
  fi
  trap - EXIT
  echo "slurm_cluster: $nodes nodes up in '$dir' (controller namespace $ctl_ns)" >&2
}

all_idle() {
  local states
  states=$(in_ctl sinfo -h -N -o '%t') || return 1
  [[ $(grep -c '^idle$' <<<"$states") -eq $node_count ]]
}

# Kills every process of a namespace: the daemon, its slurmstepd and their tasks.
kill_namespace() {
  local ns=$1 pids
  ip netns list | grep -q "^$ns\b" || return 0
  for signal in TERM KILL; do
    pids=$(ip netns pids "$ns" 2>/dev/null || true)
    [[ -n $pids ]] || return 0
    # shellcheck disable=SC2086
    kill -s "$signal" $pids 2>/dev/null || true
    for _ in $(seq 30); do
      [[ -n $(ip netns pids "$ns" 2>/dev/null || true) ]] || return 0
      sleep 0.1
    done
  done
}

kill_node() {
  local name=$1
  [[ $name =~ ^node([0-9]+)$ ]] || die "no node '$name'"
  local ns=$node_ns_prefix${BASH_REMATCH[1]}
  pids=$(ip netns pids "$ns" 2>/dev/null || true)
  # shellcheck disable=SC2086
  [[ -z $pids ]] || kill -s KILL $pids
  # A process in the middle of a write to disk ends when the write does.
  if ! wait_for 30 no_live_process "$ns"; then
    die "processes of $name outlived SIGKILL: $(live_processes "$ns")"
  fi
}

# The processes of a namespace that have not ended (a zombie has, and waits for its parent).
live_processes() {
  local pid state
  for pid in $(ip netns pids "$1" 2>/dev/null); do
    state=$(awk '{print $3}' "/proc/$pid/stat" 2>/dev/null) || continue
    [[ $state == Z ]] || echo "$pid:$(cat "/proc/$pid/comm" 2>/dev/null):$state"
  done
}
no_live_process() { [[ -z $(live_processes "$1") ]]; }

stop() {
  local i
  for ((i = 1; i <= node_count; i++)); do kill_namespace "$node_ns_prefix$i"; done
  kill_namespace "$ctl_ns"
  for ((i = 1; i <= node_count; i++)); do ip netns del "$node_ns_prefix$i" 2>/dev/null || true; done
  ip netns del "$ctl_ns" 2>/dev/null || true
  if [[ -f $dir/munge/munged.pid ]]; then
    local pid
    pid=$(cat "$dir/munge/munged.pid")
    kill "$pid" 2>/dev/null || true
    wait_for 10 bash -c "! kill -0 $pid" || kill -s KILL "$pid" 2>/dev/null || true
  fi
  rm -f "$dir/cluster.env"
}

(($# >= 2)) || usage
command=$1
dir=$2
shift 2
case $command in
  start) start "$@" ;;
  run)
    load_env
    in_ctl "$@"
    ;;
  kill-node)
    load_env
    kill_node "$@"
    ;;
  stop)
    load_env
    stop
    ;;
  *) usage ;;
esac
