// SPDX-License-Identifier: MIT
// Clips written and read back: every frame's pixels survive the lossless codec, and FFV1
// frames shared among several encoders make the very stream one encoder writes.
#include "tools/video_reader.h"
#include "tools/video_writer.h"

#include <gtest/gtest.h>
#include <unistd.h>

extern "C" {
#include <libavformat/avformat.h>
}

#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "tests/e2e/e2e_support.h"

namespace vadozadi::tools {
namespace {

namespace fs = std::filesystem;
using refhost::Depth;
using refhost::OwnedImage;

// Seven frames cannot be split evenly among three encoders, and they outnumber the four patterns,
// so some patterns come round again.
constexpr std::int32_t kWidth = 96, kHeight = 64, kFrames = 7;

// A different picture each frame, so that frames swapped or repeated would show.
std::vector<OwnedImage> Frames(Depth depth) {
  static constexpr e2e::Pattern kPatterns[] = {e2e::Pattern::kPhoto, e2e::Pattern::kRamp,
                                               e2e::Pattern::kChecker, e2e::Pattern::kRings};
  std::vector<OwnedImage> frames;
  for (std::int32_t k = 0; k < kFrames; ++k) {
    OwnedImage image = e2e::MakeImage(kPatterns[k % 4], kWidth, kHeight, depth);
    // Frames 0 and 4 share a pattern, as do 1 and 5, and 2 and 6. Setting pixel (k, k) tells them
    // apart: frame 0 is marked at (0, 0), frame 4 at (4, 4). The frame count must stay within the
    // image's width and height for this.
    image.SetChannels(k, k, {1.0 * (depth == Depth::k8 ? 255 : 32768), 0, 0, 0});
    frames.push_back(std::move(image));
  }
  return frames;
}

void Write(const fs::path& path, const std::vector<OwnedImage>& frames, Depth depth,
           std::int32_t encoders, std::size_t* used = nullptr) {
  VideoOutputOptions options;
  options.codec = "ffv1";
  options.frames = static_cast<std::int64_t>(frames.size());
  options.encoders = encoders;
  VideoWriter writer(path.string(), kWidth, kHeight, depth, options);
  // Hands back the number of encoders the writer really has, so that a test can tell when it
  // differs from the number asked for.
  if (used != nullptr) *used = writer.encoders();
  for (const OwnedImage& frame : frames) writer.Write(frame);
  // The file is complete only after this, so callers may open it once Write returns.
  writer.Finish();
}

// The video stream's packets, as stored.
std::vector<std::string> VideoPackets(const fs::path& path) {
  AVFormatContext* format = nullptr;
  std::vector<std::string> packets;
  // A failed open frees the context itself, so there is nothing to close. The empty result is
  // caught by the caller's check on the packet count.
  if (avformat_open_input(&format, path.c_str(), nullptr, nullptr) < 0) return packets;
  AVPacket* packet = av_packet_alloc();
  // The end of the file and a read error both stop the loop; a broken file therefore shows up as
  // too few packets.
  while (av_read_frame(format, packet) >= 0) {
    if (format->streams[packet->stream_index]->codecpar->codec_type == AVMEDIA_TYPE_VIDEO) {
      // The bytes are copied with an explicit size because packets may contain zeros, and because
      // the unref below gives up the packet's buffer.
      packets.emplace_back(reinterpret_cast<const char*>(packet->data),
                           static_cast<std::size_t>(packet->size));
    }
    av_packet_unref(packet);
  }
  av_packet_free(&packet);
  avformat_close_input(&format);
  return packets;
}

class VideoFilesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = fs::temp_directory_path() / ("vadozadi_video_files_" + std::to_string(getpid()));
    fs::create_directories(dir_);
  }
  void TearDown() override { fs::remove_all(dir_); }
  fs::path dir_;
};

struct RoundTrip {
  // This becomes part of the test's name, so it must be unique and hold only letters, digits and
  // underscores.
  const char* label;
  Depth depth;
  std::int32_t encoders;
};

class VideoRoundTrip : public VideoFilesTest, public ::testing::WithParamInterface<RoundTrip> {};

TEST_P(VideoRoundTrip, EveryFrameReadsBackAsWritten) {
  const RoundTrip c = GetParam();
  const std::vector<OwnedImage> frames = Frames(c.depth);
  const fs::path path = dir_ / "clip.mkv";
  std::size_t used = 0;
  Write(path, frames, c.depth, c.encoders, &used);
  // Without this, a writer that fell back to one encoder would pass the three-encoder rows
  // unnoticed.
  EXPECT_EQ(used, static_cast<std::size_t>(c.encoders));
  VideoReader reader(path.string(), c.depth);
  EXPECT_EQ(reader.info().frames, kFrames);
  for (std::int32_t k = 0; k < kFrames; ++k) {
    const auto decoded = reader.Decode();
    // Stops the test here, since the next line dereferences the frame.
    ASSERT_TRUE(decoded) << "frame " << k;
    EXPECT_TRUE(e2e::SamePixels(reader.Convert(*decoded), frames[k])) << "frame " << k;
  }
  // An eighth frame would mean that one had been repeated or added at the end.
  EXPECT_FALSE(reader.Decode());
}

INSTANTIATE_TEST_SUITE_P(Clips, VideoRoundTrip,
                         ::testing::Values(RoundTrip{"eight_bits_one_encoder", Depth::k8, 1},
                                           RoundTrip{"eight_bits_three_encoders", Depth::k8, 3},
                                           RoundTrip{"sixteen_bits_three_encoders", Depth::k16, 3}),
                         [](const auto& test) { return std::string(test.param.label); });

TEST_F(VideoFilesTest, FramesSharedAmongEncodersMakeTheStreamOfOne) {
  const std::vector<OwnedImage> frames = Frames(Depth::k8);
  Write(dir_ / "one.mkv", frames, Depth::k8, 1);
  Write(dir_ / "three.mkv", frames, Depth::k8, 3);
  const std::vector<std::string> one = VideoPackets(dir_ / "one.mkv");
  const std::vector<std::string> three = VideoPackets(dir_ / "three.mkv");
  // Ties the count to the frames written; otherwise two files that failed to open would compare as
  // equal, both empty.
  ASSERT_EQ(one.size(), static_cast<std::size_t>(kFrames));
  ASSERT_EQ(three.size(), one.size());
  // Only the packets are compared, not the container around them. EXPECT_TRUE keeps a mismatch
  // from printing whole binary packets.
  for (std::size_t k = 0; k < one.size(); ++k) EXPECT_TRUE(one[k] == three[k]) << "packet " << k;
}

}  // namespace
}  // namespace vadozadi::tools
