// SPDX-License-Identifier: MIT
// The CPUs a run may use, from sched_getaffinity and the cgroup v2 files of /proc and /sys.
#include "refhost/usable_cpus.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <thread>

#ifdef __linux__
#include <sched.h>
#endif

namespace vadozadi::refhost {

namespace {

// A file that is missing or unreadable gives an empty string, which the parsers below treat as
// "nothing found". Reading to the end matters for /proc, whose files report a size of zero.
std::string ReadSmallFile(const std::string& path) {
  std::ifstream in(path);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

std::int32_t AffinityCpus() {
#ifdef __linux__
  cpu_set_t set;
  CPU_ZERO(&set);
  // Process id 0 means the calling thread. If the call fails, the count falls back to
  // hardware_concurrency, which may itself return 0 for "unknown".
  if (sched_getaffinity(0, sizeof(set), &set) == 0) {
    const int count = CPU_COUNT(&set);
    if (count > 0) return count;
  }
#endif
  const unsigned n = std::thread::hardware_concurrency();
  return n == 0 ? 1 : static_cast<std::int32_t>(n);
}

}  // namespace

// "150000 100000" gives 1.5. Both words must be numbers to their last character, so "100000x" is
// refused.
std::optional<double> QuotaOfCpuMax(std::string_view text) {
  std::istringstream in{std::string(text)};
  std::string quota, period;
  if (!(in >> quota >> period) || quota == "max") return std::nullopt;
  char* end = nullptr;
  const double q = std::strtod(quota.c_str(), &end);
  if (*end != '\0') return std::nullopt;
  const double p = std::strtod(period.c_str(), &end);
  // Written as !(q > 0) so that a NaN, which strtod accepts as text, is refused together with zero
  // and negatives.
  if (*end != '\0' || !(q > 0) || !(p > 0)) return std::nullopt;
  return q / p;
}

std::string CgroupV2Path(std::string_view proc_self_cgroup) {
  std::istringstream in{std::string(proc_self_cgroup)};
  for (std::string line; std::getline(in, line);) {
    // Keeps the leading slash: "0::/a/b" gives "/a/b". Lines of v1 hierarchies start with other
    // numbers and are passed over.
    if (line.rfind("0::", 0) == 0) return line.substr(3);
  }
  return "";
}

CgroupMount CgroupV2Mount(std::string_view mountinfo) {
  // "ID PARENT MAJ:MIN ROOT MOUNT_POINT OPTIONS... - FSTYPE SOURCE SUPER_OPTIONS"
  std::istringstream in{std::string(mountinfo)};
  for (std::string line; std::getline(in, line);) {
    // The number of optional fields before the dash varies, so the file system type is found from
    // the separator and not by position.
    const auto dash = line.find(" - ");
    if (dash == std::string::npos) continue;
    std::istringstream type(line.substr(dash + 3));
    std::string fstype;
    if (!(type >> fstype) || fstype != "cgroup2") continue;
    std::istringstream fields(line.substr(0, dash));
    std::string id, parent, device, root, point;
    if (!(fields >> id >> parent >> device >> root >> point)) continue;
    return CgroupMount{point, root};
  }
  return {};
}

std::optional<double> CgroupCpuQuota(const CgroupMount& mount, const std::string& path) {
  if (mount.mount_point.empty()) return std::nullopt;
  // The path as the mount shows it: below the mount's root.
  std::string below = path;
  // With root "/a", the path "/a/b/c" is found under the mount point as "/b/c".
  if (mount.root != "/") {
    if (below.rfind(mount.root, 0) != 0) return std::nullopt;
    below = below.substr(mount.root.size());
  }
  while (!below.empty() && below.back() == '/') below.pop_back();
  std::optional<double> lowest;
  // A parent's limit also binds its children, so "/b/c", "/b" and the mount's top are all read.
  // Limits of 2 and 1.5 give 1.5.
  for (;;) {
    const auto quota = QuotaOfCpuMax(ReadSmallFile(mount.mount_point + below + "/cpu.max"));
    if (quota && (!lowest || *quota < *lowest)) lowest = quota;
    if (below.empty()) break;
    below = below.substr(0, below.rfind('/'));
  }
  return lowest;
}

// A quota can only lower the count, never below 1: affinity 8 with quota 0.2 gives 1, and affinity
// 1 with quota 4 stays 1.
std::int32_t CpusWithin(std::int32_t affinity, std::optional<double> quota) {
  std::int32_t cpus = std::max<std::int32_t>(1, affinity);
  if (quota)
    cpus = std::min(cpus, std::max<std::int32_t>(1, static_cast<std::int32_t>(std::ceil(*quota))));
  return cpus;
}

// Finds the mount and the process's path in it, takes the lowest quota between them, and caps the
// affinity count with it. Outside Linux the quota stays empty.
std::int32_t UsableCpus() {
  std::optional<double> quota;
#ifdef __linux__
  quota = CgroupCpuQuota(CgroupV2Mount(ReadSmallFile("/proc/self/mountinfo")),
                         CgroupV2Path(ReadSmallFile("/proc/self/cgroup")));
#endif
  return CpusWithin(AffinityCpus(), quota);
}

}  // namespace vadozadi::refhost
