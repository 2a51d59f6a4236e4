// SPDX-License-Identifier: MIT
// The frame sinks as a table over the three output kinds: a frame written uncommitted is in no
// target yet, commits put frames in place in order, and a sink given up before its end leaves
// neither a temporary file nor a partial output behind.
#include "tools/frame_sink.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "tests/tools/file_test_support.h"
#include "tools/image_writer.h"

namespace vadozadi::tools {
namespace {

namespace fs = std::filesystem;
using refhost::Depth;
using refhost::OwnedImage;

OwnedImage Frame(std::int64_t k) {
  OwnedImage image(8, 6, Depth::k8);
  for (std::int32_t y = 0; y < 6; ++y) {
    for (std::int32_t x = 0; x < 8; ++x) {
      const double v = static_cast<double>((x * 31 + y * 7 + k * 50) % 256);
      image.SetChannels(x, y, {255, v, 255 - v, static_cast<double>(k * 40 % 256)});
    }
  }
  return image;
}

struct Case {
  const char* label;
  MediaKind kind;
  const char* output;
  std::int32_t first_number;
  bool on_render_threads;
  std::vector<std::string> targets;  // what a run of three frames puts in place
};

class FrameSinkTest : public ::testing::TestWithParam<Case> {
 protected:
  void SetUp() override {
    dir_ = fs::temp_directory_path() /
           ("frame_sink_test_" + std::to_string(getpid()) + "_" +
            ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(dir_);
    fs::create_directories(dir_);
  }
  void TearDown() override { fs::remove_all(dir_); }

  std::unique_ptr<FrameSink> Make(std::int64_t frames) const {
    RunPlan plan;
    plan.kinds.output = GetParam().kind;
    plan.frames = frames;
    plan.render_size = {8, 6};
    plan.full_size = {8, 6};
    plan.first_number = GetParam().first_number;
    SinkOptions options;
    options.output = (dir_ / GetParam().output).string();
    options.video.codec = "ffv1";
    return MakeFrameSink(plan, std::move(options));
  }
  std::vector<std::string> Names() const {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(dir_)) {
      names.push_back(entry.path().filename().string());
    }
    std::sort(names.begin(), names.end());
    return names;
  }

  fs::path dir_;
};

TEST_P(FrameSinkTest, FramesAreInPlaceOnlyOnceCommittedInOrder) {
  const Case& c = GetParam();
  const std::int64_t frames = static_cast<std::int64_t>(c.targets.size()) == 1 ? 1 : 3;
  auto sink = Make(frames);
  EXPECT_EQ(sink->WritesOnRenderThreads(), c.on_render_threads);
  for (std::int64_t k = 0; k < frames; ++k) {
    std::unique_ptr<SafeOutput> written = sink->WriteUncommitted(k, Frame(k));
    // Nothing of frame k is in its target before its commit.
    const std::vector<std::string> before = Names();
    for (std::size_t t = static_cast<std::size_t>(k); t < c.targets.size(); ++t) {
      EXPECT_EQ(std::count(before.begin(), before.end(), c.targets[t]), 0) << k;
    }
    sink->Commit(std::move(written));
  }
  sink->Finish();
  EXPECT_EQ(Names(), c.targets);
  EXPECT_TRUE(file_test::HiddenNames(dir_).empty());
  if (c.kind != MediaKind::kVideo) {
    for (std::size_t t = 0; t < c.targets.size(); ++t) {
      const OwnedImage got = ReadImage((dir_ / c.targets[t]).string(), Depth::k8).image;
      EXPECT_EQ(got.PackedBytes(), Frame(static_cast<std::int64_t>(t)).PackedBytes()) << t;
    }
  }
}

TEST_P(FrameSinkTest, ASinkGivenUpLeavesNothingBehind) {
  {
    auto sink = Make(3);
    std::unique_ptr<SafeOutput> written = sink->WriteUncommitted(0, Frame(0));
    // Neither committed nor finished: an interrupted run.
  }
  EXPECT_TRUE(Names().empty()) << Names().size();
}

INSTANTIATE_TEST_SUITE_P(
    Kinds, FrameSinkTest,
    ::testing::Values(Case{"still", MediaKind::kStill, "out.png", 0, false, {"out.png"}},
                      Case{"sequence",
                           MediaKind::kSequence,
                           "f.%04d.png",
                           1001,
                           true,
                           {"f.1001.png", "f.1002.png", "f.1003.png"}},
                      Case{"video", MediaKind::kVideo, "out.mkv", 0, false, {"out.mkv"}}),
    [](const auto& param_info) { return std::string(param_info.param.label); });

}  // namespace
}  // namespace vadozadi::tools
