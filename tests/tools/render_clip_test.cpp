// SPDX-License-Identifier: MIT
// vadozadi-render on clips and sequences: each written frame equals the reference host's render
// of that frame's pixels at that frame's time, whether frames are rendered one at a time or
// several at once; previews hand the effect host-scaled layers. Fixtures are a few frames of
// ffmpeg's testsrc2, made here with the ffmpeg program and kept lossless (FFV1, PNG).
#include <OpenImageIO/imageio.h>
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "refhost/refhost.h"
#include "tests/tools/clip_dir_test.h"
#include "tests/tools/file_test_support.h"
#include "tests/tools/refused_run.h"

namespace vadozadi {
namespace {

namespace fs = std::filesystem;
using file_test::ExpectRefused;
using file_test::Listing;
using file_test::Quote;
using file_test::ReadText;
using refhost::Depth;
using refhost::OwnedImage;

std::shared_ptr<const refhost::Module> Module() {
  static auto module = refhost::Module::Load(VADOZADI_MODULE_PATH);
  return module;
}

// An 8-bit RGBA file's pixels as the host's "argb" image.
OwnedImage ReadFrame(const std::string& path) {
  OIIO::ImageSpec config;
  config.attribute("oiio:UnassociatedAlpha", 1);
  auto in = OIIO::ImageInput::open(path, &config);
  EXPECT_TRUE(in) << path << ": " << OIIO::geterror();
  if (!in) return {};
  const OIIO::ImageSpec& spec = in->spec();
  const int w = spec.width, h = spec.height, n = spec.nchannels;
  std::vector<std::uint8_t> values(static_cast<std::size_t>(w) * h * n);
  EXPECT_TRUE(in->read_image(0, 0, 0, n, OIIO::TypeDesc::UINT8, values.data()));
  OwnedImage image(w, h, Depth::k8);
  for (int y = 0; y < h; ++y) {
    for (int x = 0; x < w; ++x) {
      const std::uint8_t* p = &values[(static_cast<std::size_t>(y) * w + x) * n];
      const double alpha = n == 4 ? p[3] : 255.0;
      image.SetChannels(x, y, {alpha, double(p[0]), double(p[1]), double(p[2])});
    }
  }
  return image;
}

// A 16-bit RGBA file's values, and as the host's "ae16" image (v * 32768 / 65535 rounded).
std::vector<std::uint16_t> ReadValues16(const std::string& path, int* width, int* height) {
  auto in = OIIO::ImageInput::open(path);
  EXPECT_TRUE(in) << path << ": " << OIIO::geterror();
  if (!in) return {};
  const OIIO::ImageSpec& spec = in->spec();
  EXPECT_EQ(spec.nchannels, 4) << path;
  *width = spec.width;
  *height = spec.height;
  std::vector<std::uint16_t> values(static_cast<std::size_t>(spec.width) * spec.height * 4);
  EXPECT_TRUE(in->read_image(0, 0, 0, 4, OIIO::TypeDesc::UINT16, values.data()));
  return values;
}

OwnedImage HostImage16(const std::vector<std::uint16_t>& rgba, int w, int h) {
  OwnedImage image(w, h, Depth::k16);
  auto host = [](std::uint64_t v) { return double((2 * v * 32768 + 65535) / (2 * 65535)); };
  for (int y = 0; y < h; ++y) {
    for (int x = 0; x < w; ++x) {
      const std::uint16_t* p = &rgba[(static_cast<std::size_t>(y) * w + x) * 4];
      image.SetChannels(x, y, {host(p[3]), host(p[0]), host(p[1]), host(p[2])});
    }
  }
  return image;
}

struct RunSettings {
  double phase_end = 0;  // Phase ramps from 0 to this over the frames
  std::int32_t frames = 1;
  Ratio rate{25, 1};
  Ratio downsample{1, 1};
  Ratio aspect{1, 1};
  double smoothness = -1;  // < 0: the parameter's default
};

// The reference render of frame k of a run, made on the host without the tool.
OwnedImage DirectRender(const OwnedImage& input, const OwnedImage* flow, std::int32_t k,
                        const RunSettings& run) {
  refhost::Host host(Module());
  EXPECT_TRUE(host.Setup().ok());
  const double last = double((run.frames - 1) * std::int64_t(run.rate.den)) / run.rate.num;
  host.SetKeyframes(host.Param("Phase").index, {{0.0, {0.0}}, {last, {run.phase_end}}});
  if (flow != nullptr) host.SetLayer("Flow Layer", refhost::LayerSource::Of(*flow));
  if (run.smoothness >= 0) host.SetValue("Smoothness", {run.smoothness});
  refhost::RenderSettings settings;
  settings.time = k * static_cast<std::int32_t>(run.rate.den);
  settings.time_step = static_cast<std::int32_t>(run.rate.den);
  settings.time_scale = static_cast<std::uint32_t>(run.rate.num);
  settings.downsample_x = settings.downsample_y = run.downsample;
  settings.pixel_aspect_ratio = run.aspect;
  OwnedImage output(input.width(), input.height(), input.depth());
  EXPECT_TRUE(host.Render(input, output, settings).ok());
  return output;
}

class RenderClip : public file_test::ClipDirTest {
 protected:
  RenderClip() : ClipDirTest("vadozadi-clip-") {}
  int Render(const std::vector<std::string>& args) {
    std::string command = Quote(VADOZADI_RENDER_PATH);
    for (const std::string& a : args) command += " " + Quote(a);
    command += " --plugin " + Quote(VADOZADI_MODULE_PATH) + " 2>stderr.txt";
    const int code = Shell(command);
    err_ = ReadText(dir_ / "stderr.txt");
    fs::remove(dir_ / "stderr.txt");
    return code;
  }
  // A clip's frames decoded losslessly to name.%03d.png (numbered from 1).
  std::vector<OwnedImage> Frames(const std::string& clip, const std::string& name) {
    Ffmpeg("-i " + clip + " -map 0:v -fps_mode passthrough -pix_fmt rgba " + name + ".%03d.png");
    std::vector<OwnedImage> frames;
    for (int k = 1; fs::exists(dir_ / (name + "." + Number(k, 3) + ".png")); ++k) {
      frames.push_back(ReadFrame(Path(name + "." + Number(k, 3) + ".png")));
    }
    return frames;
  }
  // ffprobe's values of `entries` (e.g. "stream=pix_fmt,profile") for the streams `select`
  // names (v, a), one stream a line, "key=value|key=value".
  std::string Probe(const std::string& file, const std::string& select,
                    const std::string& entries) {
    Shell("ffprobe -v error -select_streams " + select + " -show_entries " + entries +
          " -of compact=p=0 " + file + " > probe.txt");
    std::string text = ReadText(dir_ / "probe.txt");
    while (!text.empty() && text.back() == '\n') text.pop_back();
    return text;
  }
  static std::string Number(int n, int width) {
    std::string text = std::to_string(n);
    return std::string(static_cast<std::size_t>(std::max(0, width - int(text.size()))), '0') + text;
  }

  std::string err_;
};

TEST_F(RenderClip, EveryFrameOfAVideoAndASequenceEqualsTheStillRenderAtItsTime) {
  // Five frames in RGBA, so nothing is lost between the container and the comparison; the flow
  // layer a smaller window moving over a mirrored picture.
  Ffmpeg("-f lavfi -i testsrc2=size=48x36:rate=25 -frames:v 5 -pix_fmt bgra -c:v ffv1 in.mkv");
  Ffmpeg(
      "-f lavfi -i testsrc2=size=64x48:rate=25 -frames:v 5 -vf crop=20:14:n*9:n*7,hflip "
      "-pix_fmt bgra -c:v ffv1 flow.mkv");
  const std::vector<OwnedImage> input = Frames("in.mkv", "in");
  const std::vector<OwnedImage> flow = Frames("flow.mkv", "flow");
  ASSERT_EQ(input.size(), 5u);
  ASSERT_EQ(flow.size(), 5u);
  ASSERT_NE(flow[0].PackedBytes(), flow[4].PackedBytes()) << "the flow layer moves";

  struct Row {
    const char* label;
    std::vector<std::string> args;
    std::string decoded;  // the written frames, decoded to PNG by ffmpeg where a video
  };
  const Row rows[] = {
      {"video, frames one at a time",
       {"in.mkv", "-o", "out.mkv", "--codec", "ffv1", "--frames-in-flight", "1"},
       "out.mkv"},
      {"video, three frames in flight",
       {"in.mkv", "-o", "many.mkv", "--codec", "ffv1", "--frames-in-flight", "3"},
       "many.mkv"},
      {"png in matroska", {"in.mkv", "-o", "png.mkv", "--codec", "png"}, "png.mkv"},
      {"sequence", {"in.mkv", "-o", "seq.%04d.png"}, ""},
  };
  const RunSettings run{.phase_end = 240, .frames = 5, .rate = {25, 1}};
  std::vector<OwnedImage> expected;
  for (std::int32_t k = 0; k < 5; ++k) expected.push_back(DirectRender(input[k], &flow[k], k, run));
  ASSERT_NE(expected[0].PackedBytes(), expected[1].PackedBytes());
  for (const Row& row : rows) {
    SCOPED_TRACE(row.label);
    std::vector<std::string> args = row.args;
    for (const char* a : {"--flow", "flow.mkv", "-p", "Phase=0..240"}) args.push_back(a);
    ASSERT_EQ(Render(args), 0) << err_;
    EXPECT_EQ(err_, "");
    std::vector<OwnedImage> got;
    if (!row.decoded.empty()) {
      got = Frames(row.decoded, "got" + std::to_string(&row - rows));
    } else {
      for (int k = 0; k < 5; ++k) got.push_back(ReadFrame(Path("seq." + Number(k, 4) + ".png")));
      EXPECT_FALSE(fs::exists(dir_ / "seq.0005.png"));
    }
    ASSERT_EQ(got.size(), 5u);
    for (std::size_t k = 0; k < 5; ++k) {
      EXPECT_EQ(got[k].PackedBytes(), expected[k].PackedBytes()) << "frame " << k;
    }
  }
}

TEST_F(RenderClip, AStillThroughAMovingFlowLayerRunsAsLongAsTheFlowLayer) {
  Ffmpeg("-f lavfi -i testsrc2=size=36x24:rate=25 -frames:v 1 -pix_fmt rgba in.png");
  Ffmpeg(
      "-f lavfi -i testsrc2=size=64x48:rate=20 -frames:v 4 -vf crop=24:16:n*9:n*7 "
      "-pix_fmt bgra -c:v ffv1 flow.mkv");
  ASSERT_EQ(Render({"in.png", "-o", "out.mkv", "--codec", "ffv1", "--flow", "flow.mkv", "-p",
                    "Phase=0..90"}),
            0)
      << err_;
  const OwnedImage input = ReadFrame(Path("in.png"));
  const std::vector<OwnedImage> flow = Frames("flow.mkv", "flow");
  const std::vector<OwnedImage> got = Frames("out.mkv", "got");
  ASSERT_EQ(got.size(), 4u) << "as many frames as the flow layer, at its rate";
  const RunSettings run{.phase_end = 90, .frames = 4, .rate = {20, 1}};
  for (std::int32_t k = 0; k < 4; ++k) {
    EXPECT_EQ(got[k].PackedBytes(), DirectRender(input, &flow[k], k, run).PackedBytes()) << k;
  }
}

TEST_F(RenderClip, DeepVideoRendersAtSixteenBitsAndIsWrittenBack) {
  Ffmpeg("-f lavfi -i testsrc2=size=32x20:rate=25 -frames:v 2 -pix_fmt rgba64le -c:v ffv1 in.mkv");
  ASSERT_EQ(Render({"in.mkv", "-o", "out.mkv", "--codec", "ffv1", "-p", "Phase=0..45"}), 0) << err_;
  Ffmpeg("-i in.mkv -pix_fmt rgba64be in.%d.png");
  Ffmpeg("-i out.mkv -pix_fmt rgba64be out.%d.png");
  const RunSettings run{.phase_end = 45, .frames = 2, .rate = {25, 1}};
  for (int k = 0; k < 2; ++k) {
    SCOPED_TRACE(k);
    int w = 0, h = 0;
    const auto stored = ReadValues16(Path("in." + std::to_string(k + 1) + ".png"), &w, &h);
    const OwnedImage expected = DirectRender(HostImage16(stored, w, h), nullptr, k, run);
    const auto written = ReadValues16(Path("out." + std::to_string(k + 1) + ".png"), &w, &h);
    ASSERT_EQ(written.size(), std::size_t(32 * 20 * 4));
    for (int y = 0; y < h; ++y) {
      for (int x = 0; x < w; ++x) {
        const auto argb = expected.Channels(x, y);
        const std::uint16_t* p = &written[(static_cast<std::size_t>(y) * w + x) * 4];
        const int order[4] = {1, 2, 3, 0};  // file RGBA from host ARGB
        for (int c = 0; c < 4; ++c) {
          const auto v = static_cast<std::uint64_t>(argb[order[c]]);
          ASSERT_EQ(p[c], (v * 65535 + 16384) / 32768) << x << "," << y << " channel " << c;
        }
      }
    }
  }
}

TEST_F(RenderClip, ASequenceNumberedFromOneKeepsItsNumbersAndRate) {
  Ffmpeg("-f lavfi -i testsrc2=size=30x22:rate=10 -frames:v 4 -pix_fmt rgba in.%04d.png");
  ASSERT_TRUE(fs::exists(dir_ / "in.0001.png"));
  ASSERT_EQ(Render({"in.####.png", "-o", "out.%04d.png", "--fps", "12", "-p", "Phase=0..90"}), 0)
      << err_;
  const RunSettings run{.phase_end = 90, .frames = 4, .rate = {12, 1}};
  for (int k = 0; k < 4; ++k) {
    SCOPED_TRACE(k);
    const OwnedImage input = ReadFrame(Path("in." + Number(k + 1, 4) + ".png"));
    EXPECT_EQ(ReadFrame(Path("out." + Number(k + 1, 4) + ".png")).PackedBytes(),
              DirectRender(input, nullptr, k, run).PackedBytes());
  }
  EXPECT_FALSE(fs::exists(dir_ / "out.0000.png"));
  EXPECT_FALSE(fs::exists(dir_ / "out.0005.png"));
  // --start and --frames choose a part: frames 2 and 3, at times 0 and 1.
  ASSERT_EQ(Render({"in.%04d.png", "-o", "part.%02d.png", "--start", "2", "--frames", "2"}), 0)
      << err_;
  EXPECT_TRUE(fs::exists(dir_ / "part.02.png"));
  EXPECT_TRUE(fs::exists(dir_ / "part.03.png"));
  EXPECT_FALSE(fs::exists(dir_ / "part.04.png"));
  EXPECT_EQ(ReadFrame(Path("part.03.png")).PackedBytes(),
            DirectRender(ReadFrame(Path("in.0003.png")), nullptr, 1,
                         RunSettings{.frames = 2, .rate = {30, 1}})
                .PackedBytes());
}

TEST_F(RenderClip, VideoKeepsRateAspectAndAudioPackets) {
  Ffmpeg(
      "-f lavfi -i testsrc2=size=32x24:rate=24000/1001 -f lavfi -i "
      "sine=frequency=300:sample_rate=8000 -frames:v 6 -t 0.25 -pix_fmt bgra -c:v ffv1 "
      "-aspect 16:9 -c:a flac in.mkv");
  ASSERT_EQ(Render({"in.mkv", "-o", "out.mkv", "--codec", "ffv1"}), 0) << err_;
  const auto probe = [&](const std::string& file, const std::string& what) {
    Shell("ffprobe -v error -select_streams " + what + " " + file + " > probe.txt");
    return ReadText(dir_ / "probe.txt");
  };
  const std::string video = "v -show_entries stream=r_frame_rate,sample_aspect_ratio -of csv";
  EXPECT_EQ(probe("out.mkv", video), probe("in.mkv", video));
  EXPECT_NE(probe("out.mkv", video).find("24000/1001"), std::string::npos);
  // The audio packets, hashed as they are stored: copied, not decoded and encoded again.
  const std::string audio = "-map 0:a -c copy -f streamhash -hash md5 -";
  Shell("ffmpeg -nostdin -v error -i in.mkv " + audio + " > a.txt");
  Shell("ffmpeg -nostdin -v error -i out.mkv " + audio + " > b.txt");
  EXPECT_NE(ReadText(dir_ / "a.txt").find("MD5="), std::string::npos);
  EXPECT_EQ(ReadText(dir_ / "b.txt"), ReadText(dir_ / "a.txt"));
  // The frame time follows the clip's rate: frame 5 is at 5 * 1001 / 24000 s.
  const std::vector<OwnedImage> input = Frames("in.mkv", "in");
  const std::vector<OwnedImage> got = Frames("out.mkv", "got");
  ASSERT_EQ(got.size(), 6u);
  ASSERT_EQ(
      Render({"in.mkv", "-o", "ramp.mkv", "--codec", "ffv1", "--no-audio", "-p", "Phase=0..300"}),
      0)
      << err_;
  const std::vector<OwnedImage> ramp = Frames("ramp.mkv", "ramp");
  ASSERT_EQ(ramp.size(), 6u);
  // 16:9 frames of 32x24 pixels: each pixel 4/3 as wide as high.
  const RunSettings run{.phase_end = 300, .frames = 6, .rate = {24000, 1001}, .aspect = {4, 3}};
  EXPECT_EQ(ramp[5].PackedBytes(), DirectRender(input[5], nullptr, 5, run).PackedBytes());
  EXPECT_EQ(ramp[2].PackedBytes(), DirectRender(input[2], nullptr, 2, run).PackedBytes());
  EXPECT_EQ(probe("ramp.mkv", "a -show_entries stream=codec_name -of csv"), "");
}

TEST_F(RenderClip, PreviewHandsTheEffectHostScaledLayers) {
  Ffmpeg("-f lavfi -i testsrc2=size=46x34:rate=25 -frames:v 1 -pix_fmt rgba in.png");
  Ffmpeg("-f lavfi -i testsrc2=size=16x12:rate=25 -frames:v 1 -vf vflip -pix_fmt rgba flow.png");
  const OwnedImage input = ReadFrame(Path("in.png"));
  const OwnedImage flow = ReadFrame(Path("flow.png"));
  struct Row {
    const char* factor;
    Ratio x, y;
    std::int32_t width, height;  // ceil(46 * x), ceil(34 * y)
  };
  const Row rows[] = {
      {"1/2", {1, 2}, {1, 2}, 23, 17},
      {"1/3,2/3", {1, 3}, {2, 3}, 16, 23},
      {"1/1", {1, 1}, {1, 1}, 46, 34},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.factor);
    ASSERT_EQ(Render({"in.png", "-o", "out.png", "--flow", "flow.png", "--downsample", row.factor,
                      "-p", "Sample A=40,20", "-p", "Smoothness=6"}),
              0)
        << err_;
    const OwnedImage got = ReadFrame(Path("out.png"));
    EXPECT_EQ(got.width(), row.width);
    EXPECT_EQ(got.height(), row.height);
    refhost::Host host(Module());
    ASSERT_TRUE(host.Setup().ok());
    host.SetValue("Smoothness", {6});
    host.SetValue("Sample A", {40.0 * row.x.num / row.x.den, 20.0 * row.y.num / row.y.den});
    host.SetLayer("Flow Layer", refhost::LayerSource::Of(refhost::Downsample(flow, row.x, row.y)));
    const OwnedImage small = refhost::Downsample(input, row.x, row.y);
    OwnedImage expected(small.width(), small.height(), Depth::k8);
    refhost::RenderSettings settings;
    settings.downsample_x = row.x;
    settings.downsample_y = row.y;
    ASSERT_TRUE(host.Render(small, expected, settings).ok());
    EXPECT_EQ(got.PackedBytes(), expected.PackedBytes());
  }
}

// What only a clip shows: refused with exit 2 (usage) or 1 (files), naming the cause, before
// any output is made. The table of other bad input is the reliability test's.
TEST_F(RenderClip, BadClipInputEndsWithItsReasonAndNoOutput) {
  Ffmpeg(
      "-f lavfi -i testsrc2=size=32x24:rate=25 -f lavfi -i sine=sample_rate=8000 -frames:v 3 "
      "-t 0.12 -pix_fmt bgra -c:v ffv1 -c:a flac in.mkv");
  Ffmpeg("-f lavfi -i testsrc2=size=16x12:rate=25 -frames:v 2 -c:v ffv1 short.mkv");
  struct Row {
    const char* label;
    std::vector<std::string> args;
    int exit_code;
    std::vector<std::string> names;  // what the message must name
  };
  const Row rows[] = {
      {"more frames than the clip",
       {"in.mkv", "-o", "o.mkv", "--frames", "4"},
       1,
       {"in.mkv", "3 frames", "--frames 4"}},
      {"flow clip shorter than the input",
       {"in.mkv", "-o", "o.mkv", "--flow", "short.mkv"},
       1,
       {"short.mkv", "2 frames"}},
      {"a rate for a video", {"in.mkv", "-o", "o.mkv", "--fps", "12"}, 2, {"--fps", "in.mkv"}},
      {"a start frame for a video", {"in.mkv", "-o", "o.mkv", "--start", "1"}, 2, {"--start"}},
      {"a clip into one still", {"in.mkv", "-o", "o.png"}, 2, {"3 frames", "o.png"}},
      {"not a video", {"short.mkv.txt", "-o", "o.mkv"}, 1, {"short.mkv.txt"}},
      {"a CRF past x264's", {"in.mkv", "-o", "o.mp4", "--no-audio", "--crf", "60"}, 2, {"0..51"}},
      {"a pixel format the codec cannot take",
       {"in.mkv", "-o", "o.mp4", "--no-audio", "--codec", "h264", "--pix-fmt", "rgb24"},
       2,
       {"libx264", "rgb24", "yuv420p"}},
      {"an option the codec lacks",
       {"in.mkv", "-o", "o.mkv", "--codec", "ffv1", "--codec-opt", "nope=1"},
       2,
       {"ffv1", "nope"}},
      {"a preset the codec lacks",
       {"in.mkv", "-o", "o.mp4", "--no-audio", "--preset", "fastest"},
       2,
       {"libx264", "fastest"}},
  };
  { std::ofstream(Path("short.mkv.txt")) << "not a video"; }
  for (const Row& row : rows) {
    SCOPED_TRACE(row.label);
    const std::vector<std::string> before = Listing(dir_);
    ExpectRefused(Render(row.args), err_, row.exit_code, row.names);
    EXPECT_EQ(Listing(dir_), before);
  }
}

// The largest difference of any channel between two images of a size, over the pixels whose
// neighbourhood of `radius` in `expected` is one colour (where 4:2:0's chroma, filtered over
// a few pixels each way, has no edge to round); radius 0: all pixels.
int LargestDifference(const OwnedImage& got, const OwnedImage& expected, int radius) {
  int largest = 0;
  for (int y = radius; y + radius < expected.height(); ++y) {
    for (int x = radius; x + radius < expected.width(); ++x) {
      bool flat = true;
      for (int dy = -radius; dy <= radius; ++dy) {
        for (int dx = -radius; dx <= radius; ++dx) {
          if (expected.Channels(x + dx, y + dy) != expected.Channels(x, y)) flat = false;
        }
      }
      if (!flat) continue;
      const auto a = got.Channels(x, y), b = expected.Channels(x, y);
      for (int c = 1; c < 4; ++c) largest = std::max(largest, int(std::abs(a[c] - b[c])));
    }
  }
  return largest;
}

TEST_F(RenderClip, YuvOutputCarriesTheInputsColourAndDecodesToTheStillRender) {
  // Bars in BT.709, tagged, and an untagged HD frame that is BT.709 by its size; both through
  // lossless FFV1, at 4:4:4 and at the input's own 4:2:0.
  Ffmpeg(
      "-f lavfi -i smptehdbars=size=64x36 -frames:v 1 -vf scale=out_color_matrix=bt709 "
      "-pix_fmt yuv420p -colorspace bt709 -color_primaries bt709 -color_trc bt709 "
      "-color_range tv -c:v ffv1 tagged.mkv");
  Ffmpeg(
      "-f lavfi -i smptehdbars=size=1280x720 -frames:v 1 -vf scale=out_color_matrix=bt709 "
      "-pix_fmt yuv420p -c:v ffv1 untagged.mkv");
  ASSERT_EQ(Probe("untagged.mkv", "v", "stream=color_space"), "color_space=unknown");
  struct Row {
    const char* label;
    const char* input;
    std::vector<std::string> args;
    const char* pix_fmt;
    int radius;  // 4:2:0: chroma edges are filtered, so only flat areas compare
  };
  const Row rows[] = {
      {"tagged, 4:4:4", "tagged.mkv", {"--pix-fmt", "yuv444p"}, "yuv444p", 0},
      {"tagged, the input's 4:2:0", "tagged.mkv", {}, "yuv420p", 3},
      {"untagged HD, 4:2:0", "untagged.mkv", {}, "yuv420p", 3},
  };
  // The output decoded as a player does, with its tags, against the still render of the same
  // decoded frame: the colour survives the conversion to YUV and back. (The tool's own still:
  // the effect maps a level's difference in its input to another palette entry, so only the
  // same decoded frame gives comparable values.)
  const std::string as_709 = "-vf scale=in_color_matrix=bt709:in_range=tv -pix_fmt rgba ";
  for (const Row& row : rows) {
    SCOPED_TRACE(row.label);
    ASSERT_EQ(Render({row.input, "-o", "still.png", "-p", "Smoothness=0"}), 0) << err_;
    const OwnedImage expected = ReadFrame(Path("still.png"));
    std::vector<std::string> args = {row.input, "-o", "out.mkv",     "--codec",
                                     "ffv1",    "-p", "Smoothness=0"};
    args.insert(args.end(), row.args.begin(), row.args.end());
    ASSERT_EQ(Render(args), 0) << err_;
    EXPECT_EQ(Probe("out.mkv", "v",
                    "stream=pix_fmt,color_range,color_space,color_transfer,color_primaries"),
              "pix_fmt=" + std::string(row.pix_fmt) +
                  "|color_range=tv|color_space=bt709|color_transfer=bt709|color_primaries=bt709");
    Ffmpeg("-i out.mkv " + as_709 + "got.png");
    const OwnedImage got = ReadFrame(Path("got.png"));
    ASSERT_EQ(got.width(), expected.width());
    // A level or two of each of Y, Cb and Cr rounded, and ffmpeg's own rounding back to RGB.
    EXPECT_LE(LargestDifference(got, expected, row.radius), row.radius > 0 ? 4 : 2);
  }
}

TEST_F(RenderClip, SharingCodecsWritePlayableTaggedFastStartFiles) {
  // An HD H.264 clip, a 10-bit 4:2:2 ProRes one and an RGB one.
  Ffmpeg(
      "-f lavfi -i testsrc2=size=1280x720:rate=25 -frames:v 2 -pix_fmt yuv420p -c:v libx264 "
      "hd.mp4");
  Ffmpeg(
      "-f lavfi -i testsrc2=size=1280x720:rate=25 -frames:v 2 -c:v prores_ks -profile:v 2 "
      "-pix_fmt yuv422p10le deep.mov");
  Ffmpeg("-f lavfi -i testsrc2=size=1280x720:rate=25 -frames:v 2 -pix_fmt bgra -c:v ffv1 rgb.mkv");
  struct Row {
    const char* label;
    std::vector<std::string> args;
    const char* expected;  // codec_name|profile|pix_fmt
  };
  const Row rows[] = {
      {"the guide's line to share",
       {"hd.mp4", "-o", "out.mp4", "--codec", "libx264", "--crf", "20"},
       "codec_name=h264|profile=High|pix_fmt=yuv420p"},
      {"the default mp4",
       {"hd.mp4", "-o", "out.mp4"},
       "codec_name=h264|profile=High|pix_fmt=yuv420p"},
      {"10-bit ProRes to the default mp4",
       {"deep.mov", "-o", "out.mp4"},
       "codec_name=h264|profile=High|pix_fmt=yuv420p"},
      {"10-bit ProRes as HEVC",
       {"deep.mov", "-o", "out.mp4", "--codec", "hevc"},
       "codec_name=hevc|profile=Main 10|pix_fmt=yuv420p10le"},
      {"10-bit ProRes kept as ProRes",
       {"deep.mov", "-o", "out.mov", "--codec", "prores"},
       "codec_name=prores|profile=HQ|pix_fmt=yuv422p10le"},
      {"RGB as h264",
       {"rgb.mkv", "-o", "out.mp4", "--codec", "h264"},
       "codec_name=h264|profile=High|pix_fmt=yuv420p"},
      {"RGB kept as RGB",
       {"rgb.mkv", "-o", "out.mkv", "--codec", "ffv1"},
       "codec_name=ffv1|profile=unknown|pix_fmt=bgra"},
      {"av1 (SVT-AV1, whose banner stays off stderr)",
       {"hd.mp4", "-o", "out.mp4", "--codec", "av1", "--preset", "12"},
       "codec_name=av1|profile=Main|pix_fmt=yuv420p"},
      {"vp9 in webm",
       {"hd.mp4", "-o", "out.webm", "--codec", "vp9", "--codec-opt", "deadline=realtime"},
       "codec_name=vp9|profile=Profile 0|pix_fmt=yuv420p"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.label);
    ASSERT_EQ(Render(row.args), 0) << err_;
    EXPECT_EQ(err_, "") << "no encoder banner";
    const std::string out = row.args[2];
    EXPECT_EQ(Probe(out, "v", "stream=codec_name,profile,pix_fmt"), row.expected);
    if (std::string(row.expected).find("bgra") == std::string::npos) {
      EXPECT_EQ(Probe(out, "v", "stream=color_range,color_space,color_transfer,color_primaries"),
                "color_range=tv|color_space=bt709|color_transfer=bt709|color_primaries=bt709");
    }
    if (out.ends_with(".mp4") || out.ends_with(".mov")) {
      const std::string bytes = ReadText(dir_ / out);
      ASSERT_NE(bytes.find("moov"), std::string::npos);
      EXPECT_LT(bytes.find("moov"), bytes.find("mdat")) << "the index first (fast start)";
    }
    fs::remove(dir_ / out);
  }
}

TEST_F(RenderClip, APortraitPhoneClipStaysPortrait) {
  Ffmpeg(
      "-f lavfi -i testsrc2=size=64x36:rate=30 -frames:v 3 -pix_fmt yuv420p -c:v libx264 "
      "plain.mp4");
  Ffmpeg("-i plain.mp4 -c copy -metadata:s:v:0 rotate=90 phone.mp4");
  const std::string rotation = "stream_side_data=rotation";
  ASSERT_EQ(Probe("phone.mp4", "v", rotation), "rotation=90");
  for (const char* out : {"out.mp4", "out.mov"}) {
    SCOPED_TRACE(out);
    ASSERT_EQ(Render({"phone.mp4", "-o", out}), 0) << err_;
    EXPECT_EQ(err_, "");
    EXPECT_EQ(Probe(out, "v", rotation), "rotation=90");
  }
  // Matroska in this FFmpeg has no rotation to write: the run says so.
  ASSERT_EQ(Render({"phone.mp4", "-o", "out.mkv"}), 0) << err_;
  EXPECT_NE(err_.find("rotation"), std::string::npos) << err_;
  EXPECT_NE(err_.find(".mp4"), std::string::npos) << err_;
}

TEST_F(RenderClip, VariableRateFramesKeepTheirTimesAndAllTheAudio) {
  // Eight frames: five at 30 fps, a gap of half a second, three more; a tone three seconds
  // long, far past the picture. Matroska keeps times in milliseconds.
  // (Made apart and muxed: ffmpeg ends an output when -frames:v is reached.)
  Ffmpeg(
      "-f lavfi -i testsrc2=size=32x24:rate=30 -frames:v 8 "
      "-vf \"setpts='(N+15*gte(N\\,5))/30/TB'\" -fps_mode passthrough -pix_fmt bgra -c:v ffv1 "
      "video.mkv");
  Ffmpeg("-f lavfi -i sine=frequency=400:sample_rate=8000:duration=3 -c:a flac tone.flac");
  Ffmpeg("-i video.mkv -i tone.flac -c copy in.mkv");
  const std::string times = "-show_entries packet=pts_time -of csv=p=0";
  const auto frame_times = [&](const std::string& file) {
    Shell("ffprobe -v error -select_streams v " + times + " " + file + " | sort -n > t.txt");
    return ReadText(dir_ / "t.txt");
  };
  ASSERT_EQ(frame_times("in.mkv"),
            "0.000000\n0.033000\n0.067000\n0.100000\n0.133000\n0.667000\n0.700000\n0.733000\n");
  ASSERT_EQ(Render({"in.mkv", "-o", "out.mkv", "--codec", "ffv1", "-p", "Phase=0..300"}), 0)
      << err_;
  EXPECT_EQ(err_, "");
  EXPECT_EQ(frame_times("out.mkv"), frame_times("in.mkv"));
  Shell("ffprobe -v error -select_streams a " + times + " in.mkv | tail -n 1 > a.txt");
  ASSERT_GT(std::atof(ReadText(dir_ / "a.txt").c_str()), 2.9) << "the tone runs past the picture";
  // The audio, hashed as stored: all of it, copied, and at the same times against the frames.
  const std::string audio = "-map 0:a -c copy -f streamhash -hash md5 -";
  Shell("ffmpeg -nostdin -v error -i in.mkv " + audio + " > a.txt");
  Shell("ffmpeg -nostdin -v error -i out.mkv " + audio + " > b.txt");
  EXPECT_EQ(ReadText(dir_ / "b.txt"), ReadText(dir_ / "a.txt"));
  const std::string audio_times = "-show_entries packet=pts_time -of csv=p=0";
  Shell("ffprobe -v error -select_streams a " + audio_times + " in.mkv > a.txt");
  Shell("ffprobe -v error -select_streams a " + audio_times + " out.mkv > b.txt");
  EXPECT_EQ(ReadText(dir_ / "b.txt"), ReadText(dir_ / "a.txt"));
  // The ramp follows the frames' own times: frame k at its time in ms.
  const std::vector<OwnedImage> input = Frames("in.mkv", "in");
  const std::vector<OwnedImage> got = Frames("out.mkv", "got");
  ASSERT_EQ(got.size(), 8u);
  const int ms[8] = {0, 33, 67, 100, 133, 667, 700, 733};
  for (int k = 0; k < 8; ++k) {
    refhost::Host host(Module());
    ASSERT_TRUE(host.Setup().ok());
    host.SetKeyframes(host.Param("Phase").index, {{0.0, {0.0}}, {0.733, {300.0}}});
    refhost::RenderSettings settings;
    settings.time = ms[k];
    settings.time_step = k + 1 < 8 ? ms[k + 1] - ms[k] : 33;
    settings.time_scale = 1000;
    OwnedImage expected(input[k].width(), input[k].height(), Depth::k8);
    ASSERT_TRUE(host.Render(input[k], expected, settings).ok());
    EXPECT_EQ(got[k].PackedBytes(), expected.PackedBytes()) << "frame " << k;
  }
  // Part of the clip: its audio ends with the picture, and the run says so.
  ASSERT_EQ(Render({"in.mkv", "-o", "part.mkv", "--codec", "ffv1", "--frames", "3"}), 0) << err_;
  EXPECT_NE(err_.find("audio"), std::string::npos) << err_;
  EXPECT_NE(err_.find("left out"), std::string::npos) << err_;
  EXPECT_EQ(std::count(err_.begin(), err_.end(), '\n'), 1) << err_;
}

TEST_F(RenderClip, ASequencesOrVideosFolderIsMadeWhereItsParentExists) {
  Ffmpeg("-f lavfi -i testsrc2=size=16x12:rate=25 -frames:v 2 -c:v ffv1 in.mkv");
  ASSERT_EQ(Render({"in.mkv", "-o", "frames/out.%04d.png"}), 0) << err_;
  EXPECT_TRUE(fs::exists(dir_ / "frames" / "out.0001.png"));
  ASSERT_EQ(Render({"in.mkv", "-o", "clips/out.mkv", "--codec", "ffv1"}), 0) << err_;
  EXPECT_TRUE(fs::exists(dir_ / "clips" / "out.mkv"));
  EXPECT_EQ(Render({"in.mkv", "-o", "a/b/out.%04d.png"}), 1);
  EXPECT_NE(err_.find("no directory"), std::string::npos) << err_;
  EXPECT_FALSE(fs::exists(dir_ / "a"));
}

// Audio a container cannot hold as it is (PCM and FLAC in MP4, FLAC in WebM) is encoded again
// in the container's own codec, all of it, and the run says so in one line.
TEST_F(RenderClip, AudioTheContainerCannotHoldIsEncodedAgainAndSaid) {
  Ffmpeg("-f lavfi -i testsrc2=size=32x24:rate=25 -frames:v 5 -pix_fmt yuv420p -c:v ffv1 v.mkv");
  Ffmpeg("-f lavfi -i sine=frequency=500:sample_rate=48000:duration=2 -c:a pcm_s16le tone.wav");
  Ffmpeg("-i v.mkv -i tone.wav -c copy pcm.mkv");
  Ffmpeg("-i pcm.mkv -c:v copy -c:a flac flac.mkv");
  Ffmpeg("-i pcm.mkv -c:v copy -c:a copy pcm.mov");  // as ProRes clips carry their sound
  struct Row {
    const char* input;
    const char* output;
    const char* from;
    const char* to;  // the codec ffprobe names
  };
  const Row rows[] = {{"pcm.mkv", "out.mp4", "pcm_s16le", "aac"},
                      {"pcm.mov", "out.mp4", "pcm_s16le", "aac"},
                      {"flac.mkv", "out.mp4", "flac", "aac"},
                      {"flac.mkv", "out.webm", "flac", "opus"}};
  for (const Row& row : rows) {
    SCOPED_TRACE(std::string(row.input) + " -> " + row.output);
    ASSERT_EQ(Render({row.input, "-o", row.output}), 0) << err_;
    EXPECT_EQ(std::count(err_.begin(), err_.end(), '\n'), 1) << err_;
    for (const std::string& name : {std::string(row.from), std::string("--no-audio")}) {
      EXPECT_NE(err_.find(name), std::string::npos) << name << " in: " << err_;
    }
    EXPECT_EQ(Probe(row.output, "a", "stream=codec_name"), "codec_name=" + std::string(row.to));
    // All two seconds, far past the five frames' 0.2 s: the last packet's end, to within the
    // encoder's frame and its priming.
    Shell(
        "ffprobe -v error -select_streams a -show_entries packet=pts_time,duration_time -of "
        "csv=p=0 " +
        std::string(row.output) + " | grep , | tail -n 1 > end.txt");
    const std::string last = ReadText(dir_ / "end.txt");
    const double end = std::atof(last.c_str()) + std::atof(last.substr(last.find(',') + 1).c_str());
    EXPECT_NEAR(end, 2.0, 0.05) << last;
    ASSERT_EQ(Render({row.input, "-o", row.output, "-q"}), 0) << err_;
    EXPECT_EQ(err_, "") << "-q: errors only";
    fs::remove(dir_ / row.output);
  }
}

TEST_F(RenderClip, InterlacedInputKeepsItsFieldOrderAndIsNamed) {
  Ffmpeg(
      "-f lavfi -i testsrc2=size=64x48:rate=25 -frames:v 4 -vf setfield=tff -flags "
      "+ildct+ilme -top 1 -pix_fmt yuv420p -c:v libx264 in.mkv");
  ASSERT_EQ(Probe("in.mkv", "v", "stream=field_order"), "field_order=tt");
  ASSERT_EQ(Render({"in.mkv", "-o", "out.mkv"}), 0) << err_;
  EXPECT_NE(err_.find("interlaced"), std::string::npos) << err_;
  EXPECT_NE(err_.find("one picture"), std::string::npos) << err_;
  EXPECT_EQ(Probe("out.mkv", "v", "stream=field_order"), "field_order=tt");
}

}  // namespace
}  // namespace vadozadi
