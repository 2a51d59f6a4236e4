// SPDX-License-Identifier: MIT
// The CPUs a run may use: the process's affinity mask, lowered by a cgroup v2 CPU quota
// (cpu.max) anywhere along its cgroup's path. std::thread::hardware_concurrency counts every
// CPU of the machine, so threads sized by it crowd one CPU under taskset or a container quota.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace vadozadi::refhost {

// The CPUs the process may use now, at least 1. Read from the system on every call.
std::int32_t UsableCpus();

// The pieces, for tests with fixture files.
// A cpu.max line, "QUOTA PERIOD" or "max PERIOD": the CPUs it allows (QUOTA / PERIOD), none
// for "max" or a line that does not parse.
std::optional<double> QuotaOfCpuMax(std::string_view text);
// The cgroup v2 path in /proc/self/cgroup's text: the "0::PATH" line's PATH; empty if none.
std::string CgroupV2Path(std::string_view proc_self_cgroup);
// Where the cgroup v2 hierarchy is mounted, from /proc/self/mountinfo's text, and the part of
// the hierarchy that mount shows (its root, "/" outside a cgroup namespace's bind mount).
struct CgroupMount {
  std::string mount_point;  // empty: no cgroup2 mount
  std::string root = "/";
};
CgroupMount CgroupV2Mount(std::string_view mountinfo);
// The lowest quota in cpu.max along `path` (from the cgroup up to the mount's top), reading
// the files below `mount`; none when no level sets one.
std::optional<double> CgroupCpuQuota(const CgroupMount& mount, const std::string& path);
// `affinity` CPUs lowered to a quota, rounded up: 1.5 CPUs of quota still runs on 2.
std::int32_t CpusWithin(std::int32_t affinity, std::optional<double> quota);

}  // namespace vadozadi::refhost
