// SPDX-License-Identifier: MIT
// The CPUs a run may use: cgroup v2 quota files and mount tables as fixtures, and the
// process's own affinity in a child pinned to one CPU.
#include "refhost/usable_cpus.h"

#include <gtest/gtest.h>
#include <sched.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <optional>
#include <string>

namespace vadozadi::refhost {
namespace {

namespace fs = std::filesystem;

TEST(UsableCpusTest, CpuMaxLines) {
  struct Row {
    const char* text;
    std::optional<double> cpus;
  };
  const Row rows[] = {
      {"max 100000\n", std::nullopt},  // no quota: the kernel's default
      {"150000 100000\n", 1.5},        // 150 ms of CPU every 100 ms
      {"50000 100000", 0.5},
      {"400000 100000", 4.0},
      {"", std::nullopt},        // no cpu.max at this level
      {"100000", std::nullopt},  // no period
      {"abc 100000", std::nullopt},
      {"0 100000", std::nullopt},
      {"100000 0", std::nullopt},
  };
  for (const Row& row : rows) {
    EXPECT_EQ(QuotaOfCpuMax(row.text), row.cpus) << '"' << row.text << '"';
  }
}

TEST(UsableCpusTest, CgroupPathAndMount) {
  // A hybrid machine's /proc/self/cgroup: v1 controllers, then the v2 line.
  EXPECT_EQ(CgroupV2Path("4:memory:/job/7\n1:cpu:/\n0::/user.slice/run-7.scope\n"),
            "/user.slice/run-7.scope");
  EXPECT_EQ(CgroupV2Path("0::/\n"), "/");
  EXPECT_EQ(CgroupV2Path("2:cpu,cpuacct:/\n1:name=systemd:/\n"), "");  // v1 only

  const CgroupMount hybrid = CgroupV2Mount(
      "25 30 0:23 / /sys rw,nosuid - sysfs sysfs rw\n"
      "36 25 0:31 / /sys/fs/cgroup/cpu rw - cgroup cgroup rw,cpu\n"
      "46 36 0:42 / /sys/fs/cgroup/unified rw,relatime shared:9 - cgroup2 cgroup2 rw\n");
  EXPECT_EQ(hybrid.mount_point, "/sys/fs/cgroup/unified");
  EXPECT_EQ(hybrid.root, "/");
  const CgroupMount container =
      CgroupV2Mount("1200 1100 0:29 /kubepods/pod1 /sys/fs/cgroup ro - cgroup2 cgroup2 rw\n");
  EXPECT_EQ(container.mount_point, "/sys/fs/cgroup");
  EXPECT_EQ(container.root, "/kubepods/pod1");
  EXPECT_EQ(CgroupV2Mount("36 25 0:31 / /sys/fs/cgroup/cpu rw - cgroup cgroup rw\n").mount_point,
            "");
}

class CgroupTree : public testing::Test {
 protected:
  void SetUp() override {
    root_ = fs::temp_directory_path() / ("usable_cpus_test_" + std::to_string(::getpid()));
    fs::create_directories(root_ / "a" / "b" / "c");
  }
  void TearDown() override { fs::remove_all(root_); }
  void Put(const std::string& dir, const std::string& text) {
    std::ofstream(root_ / dir / "cpu.max") << text;
  }
  fs::path root_;
};

// The lowest quota along the path counts, at any level; levels without a file are skipped.
TEST_F(CgroupTree, LowestQuotaAlongThePath) {
  const CgroupMount mount{root_.string(), "/"};
  EXPECT_EQ(CgroupCpuQuota(mount, "/a/b/c"), std::nullopt);
  Put("a", "300000 100000\n");
  Put("a/b", "max 100000\n");
  EXPECT_EQ(CgroupCpuQuota(mount, "/a/b/c"), 3.0);
  Put("a/b/c", "150000 100000\n");
  EXPECT_EQ(CgroupCpuQuota(mount, "/a/b/c"), 1.5);
  EXPECT_EQ(CgroupCpuQuota(mount, "/a/b"), 3.0);
  EXPECT_EQ(CgroupCpuQuota(mount, "/a/b/c/"), 1.5);
  EXPECT_EQ(CgroupCpuQuota(CgroupMount{}, "/a/b/c"), std::nullopt);  // no cgroup2 mount
  // A mount that shows only part of the hierarchy: its top is the path's "/a".
  const CgroupMount part{(root_ / "a").string(), "/a"};
  EXPECT_EQ(CgroupCpuQuota(part, "/a/b/c"), 1.5);
  EXPECT_EQ(CgroupCpuQuota(part, "/elsewhere"), std::nullopt);
}

TEST(UsableCpusTest, QuotaLowersTheAffinityRoundedUp) {
  EXPECT_EQ(CpusWithin(8, std::nullopt), 8);
  EXPECT_EQ(CpusWithin(8, 1.5), 2);
  EXPECT_EQ(CpusWithin(8, 4.0), 4);
  EXPECT_EQ(CpusWithin(8, 0.2), 1);
  EXPECT_EQ(CpusWithin(2, 6.0), 2);
  EXPECT_EQ(CpusWithin(0, std::nullopt), 1);
}

// As under `taskset -c N`: a process allowed one CPU gets 1, whatever the machine has.
TEST(UsableCpusTest, FollowsTheAffinityMask) {
  cpu_set_t allowed;
  ASSERT_EQ(sched_getaffinity(0, sizeof(allowed), &allowed), 0);
  EXPECT_LE(UsableCpus(), CPU_COUNT(&allowed));
  int first = 0;
  while (!CPU_ISSET(first, &allowed)) ++first;
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    cpu_set_t one;
    CPU_ZERO(&one);
    CPU_SET(first, &one);
    if (sched_setaffinity(0, sizeof(one), &one) != 0) _exit(3);
    _exit(UsableCpus() == 1 ? 0 : 1);
  }
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0) << "UsableCpus ignored the affinity mask";
}

}  // namespace
}  // namespace vadozadi::refhost
