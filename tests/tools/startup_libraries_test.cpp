// SPDX-License-Identifier: MIT
// The libraries a run loads, as the dynamic loader reports them (LD_DEBUG=files): OpenImageIO
// and the libraries it needs are loaded only by the runs that use them.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "tests/tools/file_test_support.h"
#include "tools/image_writer.h"

namespace vadozadi {
namespace {

namespace fs = std::filesystem;
using file_test::Quote;

class StartupLibraries : public testing::Test {
 protected:
  void SetUp() override {
    dir_ = fs::temp_directory_path() / ("startup_libraries_test_" + std::to_string(::getpid()));
    fs::create_directories(dir_);
    refhost::OwnedImage image(32, 24, refhost::Depth::k8);
    for (int y = 0; y < 24; ++y) {
      auto* row = reinterpret_cast<Pixel8*>(image.Row(y));
      for (int x = 0; x < 32; ++x) {
        row[x] =
            Pixel8{255, static_cast<std::uint8_t>(x * 8), static_cast<std::uint8_t>(y * 10), 90};
      }
    }
    tools::WriteImage((dir_ / "in.png").string(), image);
  }
  void TearDown() override { fs::remove_all(dir_); }

  // The files the loader opened for the run, as one text; the run's exit status in `status`.
  std::string LoadedBy(const std::string& arguments, int& status) {
    const fs::path log = dir_ / "loader";
    const std::string command = "cd " + Quote(dir_.string()) +
                                " && LD_DEBUG=files LD_DEBUG_OUTPUT=" + Quote(log.string()) + " " +
                                Quote(VADOZADI_RENDER_PATH) + " " + arguments + " >/dev/null 2>&1";
    status = std::system(command.c_str());
    std::string text;
    for (const auto& entry : fs::directory_iterator(dir_)) {
      if (entry.path().filename().string().rfind("loader.", 0) == 0) {
        text += file_test::ReadText(entry.path());
        fs::remove(entry.path());
      }
    }
    return text;
  }
  fs::path dir_;
};

TEST_F(StartupLibraries, OnlyTheRunsThatUseTheImageLibraryLoadIt) {
  struct Row {
    const char* arguments;
    bool image_library;
  };
  const Row rows[] = {
      {"--version", false},
      {"--help", false},
      {"--list-params", false},
      {"in.png -o out.png", false},
      {"in.png -o 'seq.%02d.png' --frames 3", false},
      {"in.png -o out.mkv --frames 2 --codec ffv1", false},
      {"in.png -o out.tif", true},  // TIFF is the image library's
      {"out.tif -o again.png", true},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.arguments);
    int status = -1;
    const std::string loaded = LoadedBy(row.arguments, status);
    EXPECT_EQ(status, 0);
    ASSERT_NE(loaded.find("file=libavcodec"), std::string::npos) << "no loader log";
    EXPECT_EQ(loaded.find("file=libOpenImageIO") != std::string::npos, row.image_library);
    EXPECT_EQ(loaded.find("vadozadi_image_library.so") != std::string::npos, row.image_library);
  }
}

}  // namespace
}  // namespace vadozadi
