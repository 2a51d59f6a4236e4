// SPDX-License-Identifier: MIT
// vadozadi-render --range and --chunk: any split of a job into ranges, rendered apart and
// joined, gives what one run of the whole job gives, bit for bit: the same frames (each at its
// time, ramp value and flow frame) under the same numbers. The clip is long-GOP H.264 with
// B-frames, so ranges start inside groups and the seek must find frames by their time.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "tests/tools/file_test_support.h"
#include "tools/frame_range.h"

namespace vadozadi {
namespace {

namespace fs = std::filesystem;
using file_test::Quote;
using file_test::ReadText;
using tools::Chunk;
using tools::ChunkRange;
using tools::FrameRange;

constexpr int kFrames = 60;

class RenderRange : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    have_ffmpeg_ = std::system(
                       "ffmpeg -v error -hide_banner -encoders 2>/dev/null | "
                       "grep -q libx264") == 0;
  }
  void SetUp() override {
    if (!have_ffmpeg_) GTEST_SKIP() << "the ffmpeg program with libx264 is not installed";
    const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
    dir_ = fs::temp_directory_path() /
           ("vadozadi-range-" + std::to_string(::getpid()) + "-" + info->name());
    fs::remove_all(dir_);
    fs::create_directories(dir_);
    // 60 frames at 24 fps in groups of 25 with up to 3 B-frames (presentation order differs
    // from decoding order), with audio; a flow clip that moves differently.
    Ffmpeg("-f lavfi -i testsrc2=size=64x36:rate=24 -f lavfi -i sine=frequency=300 -frames:v " +
           std::to_string(kFrames) +
           " -c:v libx264 -pix_fmt yuv420p -g 25 -bf 3 -c:a aac -shortest clip.mp4");
    Ffmpeg("-f lavfi -i mandelbrot=size=32x18:rate=24 -frames:v " + std::to_string(kFrames) +
           " -c:v ffv1 flow.mkv");
  }
  void TearDown() override {
    if (!dir_.empty()) fs::remove_all(dir_);
  }

  int Shell(const std::string& command) const {
    const int status = std::system(("cd " + Quote(dir_.string()) + " && " + command).c_str());
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }
  void Ffmpeg(const std::string& args) const {
    ASSERT_EQ(Shell("ffmpeg -nostdin -v error -y " + args), 0) << args;
  }
  // vadozadi-render with the job's options and `args`; stderr kept in err_.
  int Render(const std::string& args) {
    const int code = Shell(Quote(VADOZADI_RENDER_PATH) + " --plugin " +
                           Quote(VADOZADI_MODULE_PATH) + " " + args + " 2>stderr.txt");
    err_ = ReadText(dir_ / "stderr.txt");
    return code;
  }
  // Every video and audio frame's digest, in order, as ffmpeg decodes the file.
  std::string FrameDigests(const std::string& video) const {
    const std::string out = video + ".md5";
    EXPECT_EQ(
        Shell("ffmpeg -nostdin -v error -y -i " + video + " -map 0 -c:a copy -f framemd5 " + out),
        0);
    std::string text;
    for (const std::string& line : Lines(ReadText(dir_ / out))) {
      if (!line.empty() && line[0] != '#') text += line + "\n";
    }
    return text;
  }
  static std::vector<std::string> Lines(const std::string& text) {
    std::vector<std::string> lines;
    std::size_t at = 0;
    for (std::size_t end; (end = text.find('\n', at)) != std::string::npos; at = end + 1) {
      lines.push_back(text.substr(at, end - at));
    }
    return lines;
  }
  bool SameFile(const std::string& a, const std::string& b) const {
    return Shell("cmp -s " + Quote(a) + " " + Quote(b)) == 0;
  }

  static inline bool have_ffmpeg_ = false;
  fs::path dir_;
  std::string err_;
};

// The job: a Phase ramp over the clip, a moving flow layer.
const std::string kJob = "clip.mp4 --flow flow.mkv -p Phase=0..540 -p Smoothness=6 -q";

// A split of the job's 0-59 into ranges, as --range or --chunk would give them.
struct Split {
  const char* label;
  std::vector<std::string> parts;  // each a "--range A-B" or "--chunk K/N"
};

std::vector<Split> Splits() {
  return {
      {"one chunk", {"--chunk 0/1"}},
      {"seven chunks",
       {"--chunk 0/7", "--chunk 1/7", "--chunk 2/7", "--chunk 3/7", "--chunk 4/7", "--chunk 5/7",
        "--chunk 6/7"}},
      // A key frame at 25 and 50: ranges that start on one, just after one, and on a B-frame.
      {"uneven ranges",
       {"--range 0-0", "--range 1-24", "--range 25-25", "--range 26-49", "--range 50-51",
        "--range 52-59"}},
  };
}

TEST_F(RenderRange, AnySplitJoinsToTheWholeRunsSequence) {
  ASSERT_EQ(Render(kJob + " -o whole.%03d.png"), 0) << err_;
  for (const Split& split : Splits()) {
    SCOPED_TRACE(split.label);
    fs::remove_all(dir_ / "parts");
    fs::create_directories(dir_ / "parts");
    for (const std::string& part : split.parts) {
      ASSERT_EQ(Render(kJob + " -o parts/whole.%03d.png " + part), 0) << part << ": " << err_;
    }
    int files = 0;
    for (const auto& entry : fs::directory_iterator(dir_ / "parts")) {
      ++files;
      const std::string name = entry.path().filename().string();
      EXPECT_TRUE(SameFile("parts/" + name, name)) << name << " differs from the whole run's";
    }
    EXPECT_EQ(files, kFrames);
  }
}

TEST_F(RenderRange, AnySplitIntoLosslessChunksJoinsToTheWholeRunsVideo) {
  // Chunks are RGB, the render's own values; a whole run in RGB FFV1 (not the clip's 4:2:0,
  // its default) is what their packets can be copied into.
  ASSERT_EQ(Render(kJob + " -o whole.mkv --codec ffv1 --pix-fmt bgra"), 0) << err_;
  const std::string whole = FrameDigests("whole.mkv");
  ASSERT_FALSE(whole.empty());
  for (const Split& split : Splits()) {
    SCOPED_TRACE(split.label);
    std::string chunks;
    for (std::size_t i = 0; i < split.parts.size(); ++i) {
      const std::string chunk = "chunk" + std::to_string(i) + ".mkv";
      ASSERT_EQ(Render(kJob + " -o " + chunk + " --codec ffv1 " + split.parts[i]), 0)
          << split.parts[i] << ": " << err_;
      chunks += " " + chunk;
    }
    ASSERT_EQ(
        Shell(Quote(VADOZADI_JOIN_PATH) +
              " -o joined.mkv --codec ffv1 --pix-fmt bgra --fps 24/1 --audio-from clip.mp4 --" +
              chunks + " 2>stderr.txt"),
        0)
        << ReadText(dir_ / "stderr.txt");
    EXPECT_EQ(FrameDigests("joined.mkv"), whole);
    // FFV1 into FFV1: the chunks' packets are the whole run's, copied.
    const std::string copied = std::to_string(split.parts.size()) + " copied, 0 encoded again";
    EXPECT_NE(ReadText(dir_ / "stderr.txt").find(copied), std::string::npos)
        << ReadText(dir_ / "stderr.txt");
  }
}

// Into another codec the chunks' frames are decoded and encoded once, as the whole run
// encodes them (FFV1 chunks into FFV1 are copied packet for packet).
TEST_F(RenderRange, ChunksJoinedIntoAnotherCodecAreTheWholeRunInIt) {
  ASSERT_EQ(Render(kJob + " -o whole.mp4 --codec libx264 --crf 20"), 0) << err_;
  std::string chunks;
  for (int k = 0; k < 3; ++k) {
    const std::string chunk = "chunk" + std::to_string(k) + ".mkv";
    ASSERT_EQ(Render(kJob + " -o " + chunk + " --codec ffv1 --chunk " + std::to_string(k) + "/3"),
              0)
        << err_;
    chunks += " " + chunk;
  }
  ASSERT_EQ(Shell(Quote(VADOZADI_JOIN_PATH) +
                  " -o joined.mp4 --codec libx264 --crf 20 --fps 24/1 --audio-from clip.mp4 --" +
                  chunks + " 2>stderr.txt"),
            0)
      << ReadText(dir_ / "stderr.txt");
  EXPECT_NE(ReadText(dir_ / "stderr.txt").find("0 copied, 3 encoded again"), std::string::npos);
  EXPECT_EQ(FrameDigests("joined.mp4"), FrameDigests("whole.mp4"));
}

TEST_F(RenderRange, OneFrameIsTheWholeRunsFrameAsAStill) {
  ASSERT_EQ(Render(kJob + " -o whole.%03d.png"), 0) << err_;
  for (const int frame : {0, 26, 37, 59}) {
    const std::string n = std::to_string(frame);
    ASSERT_EQ(Render(kJob + " -o look.png --range " + n + "-" + n), 0) << err_;
    char name[32];
    std::snprintf(name, sizeof name, "whole.%03d.png", frame);
    EXPECT_TRUE(SameFile("look.png", name)) << "frame " << frame;
  }
}

TEST_F(RenderRange, ASequencesRangeIsInItsOwnNumbers) {
  ASSERT_EQ(Shell("mkdir seq && ffmpeg -nostdin -v error -i clip.mp4 -frames:v 12 "
                  "-start_number 101 seq/in.%04d.png"),
            0);
  const std::string job = "seq/in.%04d.png -p Phase=0..360 -q";
  ASSERT_EQ(Render(job + " -o whole.%04d.png"), 0) << err_;
  fs::create_directories(dir_ / "part");
  ASSERT_EQ(Render(job + " -o part/whole.%04d.png --range 105-107"), 0) << err_;
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(dir_ / "part")) {
    names.push_back(entry.path().filename().string());
  }
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names,
            (std::vector<std::string>{"whole.0105.png", "whole.0106.png", "whole.0107.png"}));
  for (const std::string& name : names) EXPECT_TRUE(SameFile("part/" + name, name)) << name;
}

TEST_F(RenderRange, AStillsFramesSplitLikeAClip) {
  ASSERT_EQ(Shell("ffmpeg -nostdin -v error -i clip.mp4 -frames:v 1 still.png"), 0);
  const std::string job = "still.png --frames 9 -p Phase=0..720 -q";
  ASSERT_EQ(Render(job + " -o whole.%d.png"), 0) << err_;
  fs::create_directories(dir_ / "part");
  for (const char* chunk : {"0/2", "1/2"}) {
    ASSERT_EQ(Render(job + " -o part/whole.%d.png --chunk " + chunk), 0) << err_;
  }
  for (int k = 0; k < 9; ++k) {
    const std::string name = "whole." + std::to_string(k) + ".png";
    EXPECT_TRUE(SameFile("part/" + name, name)) << name;
  }
}

TEST_F(RenderRange, ARangeOutsideTheJobIsAUsageErrorNamingTheJobsRange) {
  ASSERT_EQ(Shell("mkdir seq && ffmpeg -nostdin -v error -i clip.mp4 -frames:v 5 "
                  "-start_number 101 seq/in.%04d.png"),
            0);
  struct Case {
    const char* args;
    const char* says;
  } cases[] = {
      {"clip.mp4 -o out.%03d.png --range 55-60", "outside the job's frames 0-59"},
      {"clip.mp4 -o out.%03d.png --range 60-60", "outside the job's frames 0-59"},
      {"seq/in.%04d.png -o out.%03d.png --range 100-102", "outside the job's frames 101-105"},
      {"still.png --frames 4 -o out.%03d.png --range 2-4", "outside the job's frames 0-3"},
      {"clip.mp4 -o out.%03d.png --chunk 0/61", "holds no frame"},
      {"clip.mp4 -o out.%03d.png --chunk 2/2", "0 <= K < N"},
      {"clip.mp4 -o out.%03d.png --range 9-3", "FIRST <= LAST"},
      {"clip.mp4 -o out.%03d.png --range 3-9 --chunk 0/2", "give one"},
      {"clip.mp4 -o look.png --range 3-4", "need a frame-number pattern"},
  };
  ASSERT_EQ(Shell("ffmpeg -nostdin -v error -i clip.mp4 -frames:v 1 still.png"), 0);
  for (const Case& c : cases) {
    EXPECT_EQ(Render(c.args), 2) << c.args;
    EXPECT_NE(err_.find(c.says), std::string::npos) << c.args << ": " << err_;
  }
  for (const auto& entry : fs::directory_iterator(dir_)) {
    EXPECT_NE(entry.path().filename().string().rfind("out.", 0), 0u) << entry.path();
  }
}

// The chunks of any job: near-equal, in order, joined without a gap or an overlap.
TEST(ChunkRange, ChunksCoverTheJobInNearEqualParts) {
  struct Case {
    FrameRange job;
    std::int64_t count;
  } cases[] = {{{0, 59}, 6}, {{0, 59}, 7}, {{101, 148}, 5}, {{0, 0}, 1}, {{3, 12}, 10}};
  for (const Case& c : cases) {
    std::int64_t next = c.job.first, smallest = INT64_MAX, largest = 0;
    for (std::int64_t k = 0; k < c.count; ++k) {
      const FrameRange r = ChunkRange(c.job, Chunk{k, c.count});
      EXPECT_EQ(r.first, next) << "chunk " << k << "/" << c.count;
      next = r.last + 1;
      smallest = std::min(smallest, r.size());
      largest = std::max(largest, r.size());
    }
    EXPECT_EQ(next, c.job.last + 1);
    EXPECT_LE(largest - smallest, 1);
  }
  // 60 frames in 7: 8, 9, 8, 9, 8, 9, 9 (k * 60 / 7 rounded down).
  EXPECT_EQ(ChunkRange({0, 59}, {1, 7}).first, 8);
  EXPECT_EQ(ChunkRange({0, 59}, {1, 7}).last, 16);
}

}  // namespace
}  // namespace vadozadi
