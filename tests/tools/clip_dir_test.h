// SPDX-License-Identifier: MIT
// A clip test's fixture: a directory of its own under the temporary folder, removed after the
// test, and ffmpeg run in it to make the test's clips (the test skips without ffmpeg).
#pragma once

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <utility>

#include "tests/tools/file_test_support.h"

namespace vadozadi::file_test {

class ClipDirTest : public ::testing::Test {
 protected:
  // `prefix` names the test's directory: prefix, the process id, the test's name.
  explicit ClipDirTest(std::string prefix) : prefix_(std::move(prefix)) {}

  void SetUp() override {
    if (std::system("ffmpeg -version >/dev/null 2>&1") != 0) {
      GTEST_SKIP() << "the ffmpeg program is not installed: no clip fixtures";
    }
    const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
    dir_ = std::filesystem::temp_directory_path() /
           (prefix_ + std::to_string(::getpid()) + "-" + info->name());
    std::filesystem::remove_all(dir_);
    std::filesystem::create_directories(dir_);
  }
  void TearDown() override {
    if (!dir_.empty()) std::filesystem::remove_all(dir_);
  }

  std::string Path(const std::string& name) const { return (dir_ / name).string(); }

  // A shell command in the test directory; its exit code, -1 when it did not exit.
  int Shell(const std::string& command) const {
    const int status = std::system(("cd " + Quote(dir_.string()) + " && " + command).c_str());
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }
  // ffmpeg quietly, in the test directory; the fixture fails when it does.
  void Ffmpeg(const std::string& args) const {
    ASSERT_EQ(Shell("ffmpeg -nostdin -v error -y " + args), 0) << args;
  }

  std::filesystem::path dir_;

 private:
  std::string prefix_;
};

}  // namespace vadozadi::file_test
