// SPDX-License-Identifier: MIT
// The shared muting of stderr: holders that overlap and end in any order, on any thread, leave
// stderr where it was, and the tool's own messages get through while it is muted.
#include "tools/quiet_stderr.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "tests/tools/file_test_support.h"

namespace vadozadi::tools {
namespace {

namespace fs = std::filesystem;

bool SameFile(int fd, const fs::path& path) {
  struct stat a {
  }, b{};
  return fstat(fd, &a) == 0 && stat(path.c_str(), &b) == 0 && a.st_dev == b.st_dev &&
         a.st_ino == b.st_ino;
}

void WriteRaw(const std::string& text) {
  ASSERT_EQ(write(2, text.data(), text.size()), static_cast<ssize_t>(text.size()));
}

// Points stderr at a file of its own for the test, and back afterwards.
class QuietStderrTest : public ::testing::Test {
 protected:
  void SetUp() override {
    log_ = fs::temp_directory_path() / ("vadozadi_quiet_stderr_" + std::to_string(getpid()));
    std::fflush(stderr);
    saved_ = dup(2);
    const int fd = open(log_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    ASSERT_GE(fd, 0);
    dup2(fd, 2);
    close(fd);
  }
  void TearDown() override {
    std::fflush(stderr);
    dup2(saved_, 2);
    close(saved_);
    fs::remove(log_);
  }
  fs::path log_;
  int saved_ = -1;
};

TEST_F(QuietStderrTest, HoldersEndingInAnyOrderLeaveStderrWhereItWas) {
  // Two threads' reads overlap: the first one to start ends first.
  auto first = std::make_optional<QuietStderr>();
  EXPECT_TRUE(SameFile(2, "/dev/null"));
  auto second = std::make_optional<QuietStderr>();
  WriteRaw("library noise\n");
  first.reset();
  EXPECT_TRUE(SameFile(2, "/dev/null")) << "stderr came back while a library still runs";
  second.reset();
  EXPECT_TRUE(SameFile(2, log_)) << "stderr left muted";
  WriteRaw("after\n");
  EXPECT_EQ(file_test::ReadText(log_), "after\n");
}

TEST_F(QuietStderrTest, TheToolsMessagesReachStderrWhileMuted) {
  SayOnStderr("before");
  {
    QuietStderr quiet;
    WriteRaw("library noise\n");
    SayOnStderr("during");
  }
  SayOnStderr("after");
  EXPECT_EQ(file_test::ReadText(log_), "before\nduring\nafter\n");
}

TEST_F(QuietStderrTest, ManyThreadsMutingAtOnce) {
  std::vector<std::thread> threads;
  for (int t = 0; t < 8; ++t) {
    threads.emplace_back([t] {
      for (int i = 0; i < 200; ++i) {
        QuietStderr quiet;
        if (i % 50 == 0) SayOnStderr("thread " + std::to_string(t));
      }
    });
  }
  for (std::thread& t : threads) t.join();
  EXPECT_TRUE(SameFile(2, log_));
  const std::string text = file_test::ReadText(log_);
  for (int t = 0; t < 8; ++t) {
    const std::string line = "thread " + std::to_string(t) + "\n";
    std::size_t count = 0;
    for (auto at = text.find(line); at != std::string::npos; at = text.find(line, at + 1)) ++count;
    EXPECT_EQ(count, 4u) << line;
  }
}

}  // namespace
}  // namespace vadozadi::tools
