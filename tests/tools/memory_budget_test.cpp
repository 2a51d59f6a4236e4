// SPDX-License-Identifier: MIT
// The memory budget: the address-space limit lowers what the process can have, and the
// figures a refusal prints.
#include "tools/memory_budget.h"

#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdint>

namespace vadozadi::tools {
namespace {

// In a child, so the limit does not bind the test process: with RLIMIT_AS at 3 GiB the
// process can have at most that, whatever the machine holds.
TEST(MemoryBudgetTest, AddressSpaceLimitBoundsTheAvailableMemory) {
#if defined(__SANITIZE_ADDRESS__)
  GTEST_SKIP() << "AddressSanitizer maps its shadow memory beyond any address-space limit a "
                  "test could set; the native build runs this";
#endif
  const std::uint64_t unlimited = AvailableMemory();
  ASSERT_GT(unlimited, 0u);
  const std::uint64_t limit = std::uint64_t{3} << 30;
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    rlimit as{limit, limit};
    if (setrlimit(RLIMIT_AS, &as) != 0) _exit(3);
    const std::uint64_t available = AvailableMemory();
    _exit(available == std::min(unlimited, limit) ? 0 : 1);
  }
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0) << "AvailableMemory ignored RLIMIT_AS";
}

TEST(MemoryBudgetTest, PeakGrowsWithDepthAndFiguresRead) {
  // 16384 x 16384, the largest accepted input: about 5.5 GB at 8 bits, 16 GB as float.
  const std::uint64_t at8 = RenderPeakBytes(16384, 16384, refhost::Depth::k8, 3, 1);
  const std::uint64_t at16 = RenderPeakBytes(16384, 16384, refhost::Depth::k16, 3, 2);
  const std::uint64_t atf = RenderPeakBytes(16384, 16384, refhost::Depth::kFloat, 4, 4);
  EXPECT_LT(at8, at16);
  EXPECT_LT(at16, atf);
  EXPECT_EQ(FormatBytes(at8), "5.5 GB");
  EXPECT_EQ(FormatBytes(atf), "16 GB");
  struct Row {
    std::uint64_t bytes;
    const char* text;
  };
  const Row rows[] = {{std::uint64_t{3} << 30, "3.0 GB"},
                      {std::uint64_t{15} << 30, "15 GB"},
                      {640u << 20, "640 MB"},
                      {4096, "4 KB"}};
  for (const Row& row : rows) EXPECT_EQ(FormatBytes(row.bytes), row.text) << row.bytes;
}

}  // namespace
}  // namespace vadozadi::tools
