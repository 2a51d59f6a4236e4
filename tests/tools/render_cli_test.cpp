// SPDX-License-Identifier: MIT
// vadozadi-render end to end: files in, files out, compared with renders made directly on the
// reference host; metadata, compression and progress. Bad input has its table in
// tests/tools/render_cli_bad_input_test.cpp.
#include <OpenImageIO/imageio.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "hostapi/version.h"
#include "refhost/refhost.h"

namespace vadozadi {
namespace {

namespace fs = std::filesystem;
using refhost::Depth;
using refhost::OwnedImage;

// What a run leaves for the assertions: the exit code, or -1 where the shell did not exit
// normally, and the captured stderr. Stdout is not held here; it stays in a file that the next run
// truncates.
struct RunResult {
  int exit_code;
  std::string err;
};

// Wraps text in single quotes for the POSIX shell, which expands nothing inside them, so a path
// with spaces or an argument such as Color Loop=aba stays one word. Empty text becomes '', still
// an argument of its own.
std::string Quote(const std::string& text) {
  std::string quoted = "'";
  for (char c : text) {
    if (c == '\'') {
      // A single quote cannot be escaped inside single quotes, so this closes the string, adds an
      // escaped quote and opens the string again: it's becomes 'it'\''s'.
      quoted += "'\\''";
    } else {
      quoted += c;
    }
  }
  return quoted + "'";
}

// A file that cannot be opened reads as an empty string, the same as an empty file, so a check
// that text is absent needs another check that something was written.
std::string ReadText(const fs::path& path) {
  std::ifstream in(path);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// Gives each test a scratch directory of its own, named after the process id and the test, so
// tests run by parallel processes do not see each other's files.
class RenderCli : public ::testing::Test {
 protected:
  void SetUp() override {
    const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
    dir_ = fs::temp_directory_path() /
           ("vadozadi-cli-" + std::to_string(::getpid()) + "-" + info->name());
    // A leftover directory of the same name, from a process that never reached TearDown, would add
    // entries to Files() and break the exact listings.
    fs::remove_all(dir_);
    fs::create_directories(dir_);
  }
  void TearDown() override { fs::remove_all(dir_); }

  std::string Path(const std::string& name) const { return (dir_ / name).string(); }

  // Runs the tool through the shell and waits for it to end. Each call overwrites stdout.txt and
  // stderr.txt, so take whatever is needed from Stdout() before calling Run again. With stdin at
  // /dev/null the tool cannot wait for input.
  RunResult Run(const std::vector<std::string>& args) const {
    std::string command = Quote(VADOZADI_RENDER_PATH);
    for (const auto& a : args) command += " " + Quote(a);
    const std::string err = Path("stderr.txt");
    command += " </dev/null >" + Quote(Path("stdout.txt")) + " 2>" + Quote(err);
    const int status = std::system(command.c_str());
    // The status is the shell's. It passes on the tool's exit code and gives 127 when the tool is
    // not found, so a missing binary shows up as a wrong exit code.
    RunResult result{WIFEXITED(status) ? WEXITSTATUS(status) : -1, ReadText(err)};
    return result;
  }
  std::string Stdout() const { return ReadText(Path("stdout.txt")); }

  // Every file in the directory but the captured output streams.
  std::vector<std::string> Files() const {
    // The listing is not recursive: a subdirectory counts as one name. Hidden names are included,
    // so a temporary file left behind by the tool makes a comparison with the expected list fail.
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(dir_)) {
      const std::string name = entry.path().filename().string();
      if (name != "stdout.txt" && name != "stderr.txt") names.push_back(name);
    }
    // Directory iteration has no defined order; sorting lets tests compare with a fixed list,
    // which must be written in sorted order too.
    std::sort(names.begin(), names.end());
    return names;
  }

  fs::path dir_;
};

// RGBA values 0..1 of a small test picture with varied colour and partial alpha.
std::vector<float> Picture(int w, int h, int channels) {
  std::vector<float> values(static_cast<std::size_t>(w) * h * channels);
  for (int y = 0; y < h; ++y) {
    for (int x = 0; x < w; ++x) {
      float* p = &values[(static_cast<std::size_t>(y) * w + x) * channels];
      // Coordinates are taken at pixel centres, so u and v stay strictly between 0 and 1. At w =
      // 40 they run from 0.0125 to 0.9875.
      const float u = (x + 0.5f) / w, v = (y + 0.5f) / h;
      // Alpha is 0 on every fifth diagonal while the colours there are not, and elsewhere it lies
      // between 0.25 and 1. Multiplying alpha into the colours would wipe out those of the
      // transparent pixels, so such a mistake cannot go unnoticed.
      const float rgba[4] = {u, v, 1.0f - u * v, (x + y) % 5 == 0 ? 0.0f : 0.25f + 0.75f * u};
      for (int c = 0; c < channels; ++c) p[c] = channels == 3 && c == 3 ? 1.0f : rgba[c];
    }
  }
  return values;
}

// Writes the picture in the file's own type (values quantized by OpenImageIO).
void WritePicture(const std::string& path, int w, int h, int channels, OIIO::TypeDesc type) {
  // A failed ASSERT leaves only this helper. The calling test goes on and then fails on the file
  // it cannot read.
  auto out = OIIO::ImageOutput::create(path);
  ASSERT_TRUE(out) << OIIO::geterror();
  OIIO::ImageSpec header(w, h, channels, type);
  // Tells OpenImageIO that the colours are not multiplied by alpha. Without it the library takes
  // them as premultiplied and divides alpha out when writing a format such as PNG.
  header.attribute("oiio:UnassociatedAlpha", 1);
  ASSERT_TRUE(out->open(path, header)) << out->geterror();
  const auto values = Picture(w, h, channels);
  ASSERT_TRUE(out->write_image(OIIO::TypeDesc::FLOAT, values.data()));
  ASSERT_TRUE(out->close());
}

// Reads a whole image as interleaved values, top row first. The type argument must describe T,
// since the library fills the buffer by it. The optional outputs are left untouched when the file
// cannot be opened, so callers set them beforehand.
template <class T>
std::vector<T> ReadValues(const std::string& path, OIIO::TypeDesc type, int* channels = nullptr,
                          int* width = nullptr, int* height = nullptr) {
  OIIO::ImageSpec config;
  // The counterpart of the attribute in WritePicture: colours come back as stored, with no alpha
  // multiplied in.
  config.attribute("oiio:UnassociatedAlpha", 1);
  auto in = OIIO::ImageInput::open(path, &config);
  // ASSERT cannot be used in a function that returns a value, so the failure is recorded here and
  // the next line returns an empty vector.
  EXPECT_TRUE(in) << OIIO::geterror();
  if (!in) return {};
  const auto& header = in->spec();
  if (channels != nullptr) *channels = header.nchannels;
  if (width != nullptr) *width = header.width;
  if (height != nullptr) *height = header.height;
  std::vector<T> values(static_cast<std::size_t>(header.width) * header.height * header.nchannels);
  EXPECT_TRUE(in->read_image(0, 0, 0, header.nchannels, type, values.data()));
  return values;
}

// The reference render of an RGBA file's values on the host, made without the tool.
std::shared_ptr<const refhost::Module> Module() {
  // Loaded on the first call and then shared by the hosts of all later tests in this process.
  static auto module = refhost::Module::Load(VADOZADI_MODULE_PATH);
  return module;
}

// Builds a host image from file values, which must be four per pixel; RGB data needs an alpha
// added first. The to_host function maps one stored value to the scale of the chosen depth, so it
// has to match depth: Same8 for k8, To16 for k16, SameFloat for kFloat.
template <class T>
OwnedImage HostImage(const std::vector<T>& rgba, int w, int h, Depth depth, double (*to_host)(T)) {
  OwnedImage image(w, h, depth);
  for (int y = 0; y < h; ++y) {
    for (int x = 0; x < w; ++x) {
      const T* p = &rgba[(static_cast<std::size_t>(y) * w + x) * 4];
      // Files hold RGBA and the host holds ARGB, so alpha, at index 3, goes first.
      image.SetChannels(x, y, {to_host(p[3]), to_host(p[0]), to_host(p[1]), to_host(p[2])});
    }
  }
  return image;
}

// Renders once on a new host, so no parameter value carries over from an earlier call. Parameters
// not in values stay as Setup left them, which is how a run without -p is matched.
OwnedImage DirectRender(const OwnedImage& input,
                        const std::vector<std::pair<std::string, refhost::Value>>& values = {}) {
  refhost::Host host(Module());
  EXPECT_TRUE(host.Setup().ok());
  for (const auto& [name, value] : values) host.SetValue(name, value);
  OwnedImage output(input.width(), input.height(), input.depth());
  EXPECT_TRUE(host.Render(input, output).ok());
  return output;
}

double Same8(std::uint8_t v) { return v; }
// Maps 0..65535 to the host's 0..32768. Adding half the divisor before the integer division rounds
// to nearest: 65535 gives 32768, 32768 gives 16384 (from 16384.25), and 1 gives 1.
double To16(std::uint16_t v) {
  return double((2ull * v * 32768ull + 65535ull) / (2ull * 65535ull));
}
double SameFloat(float v) { return v; }

TEST_F(RenderCli, HelpVersionAndParameterList) {
  auto r = Run({"--help"});
  EXPECT_EQ(r.exit_code, 0);
  // Copied now because the next Run truncates the file behind Stdout().
  const std::string help = Stdout();
  EXPECT_LE(std::count(help.begin(), help.end(), '\n'), 40);
  EXPECT_NE(help.find("usage: vadozadi-render IN -o OUT"), std::string::npos);
  EXPECT_EQ(Run({"--version"}).exit_code, 0);
  EXPECT_NE(Stdout().find(std::string("vadozadi-render ") + kVersionText), std::string::npos);
  ASSERT_EQ(Run({"--list-params"}).exit_code, 0);
  const std::string list = Stdout();
  for (const char* name :
       {"Flow Layer", "Property", "Smoothness", "Sample A", "Sample B", "Phase", "Color Loop"}) {
    EXPECT_NE(list.find(name), std::string::npos) << name;
  }
  // Popup entries are listed with their numbers, which -p accepts in place of the names.
  EXPECT_NE(list.find("8 Saturation"), std::string::npos);
  ASSERT_EQ(Run({"--about"}).exit_code, 0);
  EXPECT_NE(Stdout().find("Map colors to a shape defined by another layer."), std::string::npos);
}

TEST_F(RenderCli, EightBitPngWithAlphaEqualsTheDirectRender) {
  WritePicture(Path("in.png"), 40, 28, 4, OIIO::TypeDesc::UINT8);
  // Read back from the file rather than taken from Picture, so the direct render starts from the
  // quantized bytes that the tool also sees.
  const auto stored = ReadValues<std::uint8_t>(Path("in.png"), OIIO::TypeDesc::UINT8);
  const OwnedImage input = HostImage(stored, 40, 28, Depth::k8, &Same8);
  // These values must say the same as the arguments below. On a 40x28 image, 10%,20% is the point
  // 4, 5.6, and the popup entry aba is number 3.
  const OwnedImage expected = DirectRender(
      input,
      {{"Smoothness", {3}}, {"Color Loop", {3}}, {"Sample A", {4, 5.6}}, {"Sample B", {30, 20}}});
  // The host's audit-only work changes nothing in the output.
  for (const bool audit : {false, true}) {
    SCOPED_TRACE(audit ? "with --audit" : "without --audit");
    std::vector<std::string> args = {Path("in.png"),     "-o", Path("out.png"),  "-p",
                                     "Smoothness=3",     "-p", "Color Loop=aba", "-p",
                                     "Sample A=10%,20%", "-p", "Sample B=30,20"};
    if (audit) args.push_back("--audit");
    const auto r = Run(args);
    ASSERT_EQ(r.exit_code, 0) << r.err;
    // Stderr goes to a file here, not a terminal, so a successful run without --progress prints
    // nothing.
    EXPECT_EQ(r.err, "");
    int channels = 0;
    const auto written =
        ReadValues<std::uint8_t>(Path("out.png"), OIIO::TypeDesc::UINT8, &channels);
    ASSERT_EQ(channels, 4);
    EXPECT_EQ(written, ReadValues<std::uint8_t>(Path("out.png"), OIIO::TypeDesc::UINT8));
    const OwnedImage got = HostImage(written, 40, 28, Depth::k8, &Same8);
    EXPECT_EQ(got.PackedBytes(), expected.PackedBytes())
        << "alpha is neither multiplied in nor divided out, on reading or writing";
    // The second pass replaces the out.png of the first, and neither may leave a temporary file
    // beside it.
    EXPECT_EQ(Files(), (std::vector<std::string>{"in.png", "out.png"}));
  }
}

TEST_F(RenderCli, SixteenBitFilesMapToTheHostsScaleAndBack) {
  WritePicture(Path("in.tif"), 24, 18, 4, OIIO::TypeDesc::UINT16);
  ASSERT_EQ(Run({Path("in.tif"), "-o", Path("out.png"), "-p", "Property=Hue"}).exit_code, 0);
  const auto stored = ReadValues<std::uint16_t>(Path("in.tif"), OIIO::TypeDesc::UINT16);
  const OwnedImage expected =
      DirectRender(HostImage(stored, 24, 18, Depth::k16, &To16), {{"Property", {7}}});
  const auto written = ReadValues<std::uint16_t>(Path("out.png"), OIIO::TypeDesc::UINT16);
  // Guards the indexing below, which would run past the end if the output had fewer channels or
  // pixels.
  ASSERT_EQ(written.size(), std::size_t{24 * 18 * 4});
  for (int y = 0; y < 18; ++y) {
    for (int x = 0; x < 24; ++x) {
      const auto argb = expected.Channels(x, y);
      const std::uint16_t* p = &written[(static_cast<std::size_t>(y) * 24 + x) * 4];
      const int order[4] = {1, 2, 3, 0};  // file RGBA from host ARGB
      for (int c = 0; c < 4; ++c) {
        const auto h = static_cast<std::uint64_t>(argb[order[c]]);
        // The way back, rounded to nearest: 32768 gives 65535, and 16384 gives 32768 (from
        // 32767.5). The comparison is made in the file's scale because To16 would hide a rounding
        // error: it maps both 32767 and 32768 to 16384.
        ASSERT_EQ(p[c], (h * 65535 + 16384) / 32768) << x << "," << y << " channel " << c;
      }
    }
  }
}

TEST_F(RenderCli, FloatExrAndDepthChoice) {
  WritePicture(Path("in.exr"), 20, 16, 4, OIIO::TypeDesc::FLOAT);
  ASSERT_EQ(Run({Path("in.exr"), "-o", Path("out.exr"), "--quality", "low"}).exit_code, 0);
  const auto stored = ReadValues<float>(Path("in.exr"), OIIO::TypeDesc::FLOAT);
  refhost::Host host(Module());
  ASSERT_TRUE(host.Setup().ok());
  const OwnedImage input = HostImage(stored, 20, 16, Depth::kFloat, &SameFloat);
  OwnedImage expected(20, 16, Depth::kFloat);
  // DirectRender takes no settings, so this test drives the host itself to ask for the same low
  // quality as the command line.
  refhost::RenderSettings low;
  low.quality = kQualityLow;
  ASSERT_TRUE(host.Render(input, expected, low).ok());
  const auto written = ReadValues<float>(Path("out.exr"), OIIO::TypeDesc::FLOAT);
  // Both sides go through the same packing, so this compares the floats bit for bit, with no
  // tolerance.
  EXPECT_EQ(HostImage(written, 20, 16, Depth::kFloat, &SameFloat).PackedBytes(),
            expected.PackedBytes());
  // -d 8 hands the effect 8-bit pixels: the output equals that of an 8-bit input.
  WritePicture(Path("in8.png"), 20, 16, 4, OIIO::TypeDesc::UINT8);
  ASSERT_EQ(Run({Path("in8.png"), "-o", Path("a.png")}).exit_code, 0);
  ASSERT_EQ(Run({Path("in8.png"), "-d", "16", "-o", Path("b.tif")}).exit_code, 0);
  ASSERT_EQ(Run({Path("in8.png"), "-d", "8", "-o", Path("c.png")}).exit_code, 0);
  EXPECT_EQ(ReadValues<std::uint8_t>(Path("a.png"), OIIO::TypeDesc::UINT8),
            ReadValues<std::uint8_t>(Path("c.png"), OIIO::TypeDesc::UINT8));
  int channels = 0;
  ReadValues<std::uint16_t>(Path("b.tif"), OIIO::TypeDesc::UINT16, &channels);
  EXPECT_EQ(channels, 4);
}

TEST_F(RenderCli, RgbInputGetsOpaqueAlphaAndJpegOutputHasNoAlpha) {
  WritePicture(Path("in.png"), 16, 12, 3, OIIO::TypeDesc::UINT8);
  ASSERT_EQ(
      Run({Path("in.png"), "-o", Path("out.png"), "--print-palette", Path("p.json")}).exit_code, 0);
  const std::string palette = ReadText(Path("p.json"));
  // Every sampled colour is opaque: files without alpha get alpha 255.
  EXPECT_EQ(palette.find("\"argb\": [0"), std::string::npos);
  // Needed beside the check above, which an empty or differently spaced file would also pass.
  // Alpha comes first in argb, so the text after the bracket is the alpha.
  EXPECT_NE(palette.find("\"argb\": [255"), std::string::npos);
  ASSERT_EQ(Run({Path("in.png"), "-o", Path("out.jpg")}).exit_code, 0);
  int channels = 0;
  ReadValues<std::uint8_t>(Path("out.jpg"), OIIO::TypeDesc::UINT8, &channels);
  EXPECT_EQ(channels, 3);
}

TEST_F(RenderCli, ParameterSpellingsAgree) {
  WritePicture(Path("in.png"), 32, 20, 4, OIIO::TypeDesc::UINT8);
  ASSERT_EQ(Run({Path("in.png"), "-o", Path("default.png")}).exit_code, 0);
  // The defaults spelled out: points in percent and in pixels, popups by name and by number.
  ASSERT_EQ(
      Run({Path("in.png"), "-o", Path("a.png"), "-p", "Sample A=25%,25%", "-p", "sample b=24,15",
           "-p", "Property=luminance", "-p", "Color Loop=1", "-p", "Flow Layer=input"})
          .exit_code,
      0);
  // The picture is 32x20, so 24,15 is the same point as 75%,75%. The run also shows that parameter
  // names and popup entries match in lower case.
  EXPECT_EQ(ReadValues<std::uint8_t>(Path("a.png"), OIIO::TypeDesc::UINT8),
            ReadValues<std::uint8_t>(Path("default.png"), OIIO::TypeDesc::UINT8));
  ASSERT_EQ(
      Run({Path("in.png"), "-o", Path("b.png"), "-p", "Property=5", "-p", "Phase=360"}).exit_code,
      0);
  // The outputs have to differ here. A tool that ignored -p altogether would pass the comparison
  // above, since that run only spells out the defaults.
  EXPECT_NE(ReadValues<std::uint8_t>(Path("b.png"), OIIO::TypeDesc::UINT8),
            ReadValues<std::uint8_t>(Path("default.png"), OIIO::TypeDesc::UINT8))
      << "a full turn of phase moves the ramp by one position";
}

TEST_F(RenderCli, FlowLayerMapPaletteAndReport) {
  WritePicture(Path("in.png"), 30, 20, 4, OIIO::TypeDesc::UINT8);
  // Differs from the input in both size and channel count, so the run also covers a flow layer
  // that does not match the input. The map below must still have the input's 30x20.
  WritePicture(Path("flow.png"), 12, 9, 3, OIIO::TypeDesc::UINT8);
  const auto r = Run({Path("in.png"), "-o", Path("out.png"), "--flow", Path("flow.png"),
                      "--save-map", Path("map.exr"), "--print-palette", Path("palette.json"),
                      "--report", Path("report.json"), "--threads", "3"});
  ASSERT_EQ(r.exit_code, 0) << r.err;
  int channels = 0, width = 0, height = 0;
  const auto map =
      ReadValues<float>(Path("map.exr"), OIIO::TypeDesc::FLOAT, &channels, &width, &height);
  EXPECT_EQ(channels, 1);
  EXPECT_EQ(width, 30);
  EXPECT_EQ(height, 20);
  for (float v : map) {
    // A NaN fails both comparisons, so it is caught here as well as a value out of range.
    ASSERT_TRUE(v >= 0.0f && v <= 1.0f) << v;
  }
  const std::string palette = ReadText(Path("palette.json"));
  // One brace opens the enclosing object and each sample opens one more, so 258 braces mean 257
  // samples.
  EXPECT_EQ(std::count(palette.begin(), palette.end(), '{') - 1, 257) << "257 samples";
  EXPECT_NE(palette.find("\"radius\": "), std::string::npos);
  const std::string report = ReadText(Path("report.json"));
  // The report is searched as text, not parsed, so these checks depend on its spacing and key
  // names.
  EXPECT_NE(report.find("\"result\": 0"), std::string::npos);
  EXPECT_NE(report.find("\"clean\": true"), std::string::npos);
  // As many 8-bit area samples as the palette has entries.
  EXPECT_NE(report.find("\"area_sample8\": 257"), std::string::npos);
  EXPECT_NE(report.find("\"copy\": 1"), std::string::npos) << "the flow layer is copied in";
  EXPECT_NE(report.find("\"render\": "), std::string::npos);
}

TEST_F(RenderCli, SequenceWithARampedParameter) {
  WritePicture(Path("in.png"), 20, 14, 4, OIIO::TypeDesc::UINT8);
  // The ramp includes both ends: three frames from 0 to 180 are 180 / (3 - 1) = 90 degrees apart,
  // giving 0, 90 and 180.
  ASSERT_EQ(Run({Path("in.png"), "-o", Path("f.%03d.png"), "--frames", "3", "-p", "Phase=0..180"})
                .exit_code,
            0);
  // Frames made from a still are numbered from 0, padded to the three digits of the pattern.
  EXPECT_EQ(Files(), (std::vector<std::string>{"f.000.png", "f.001.png", "f.002.png", "in.png"}));
  ASSERT_EQ(Run({Path("in.png"), "-o", Path("p0.png"), "-p", "Phase=0"}).exit_code, 0);
  ASSERT_EQ(Run({Path("in.png"), "-o", Path("p90.png"), "-p", "Phase=90"}).exit_code, 0);
  ASSERT_EQ(Run({Path("in.png"), "-o", Path("p180.png"), "-p", "Phase=180"}).exit_code, 0);
  auto values = [&](const char* name) {
    return ReadValues<std::uint8_t>(Path(name), OIIO::TypeDesc::UINT8);
  };
  // Each frame must equal a still rendered at its phase, so the ramp changes nothing but the
  // parameter value.
  EXPECT_EQ(values("f.000.png"), values("p0.png"));
  EXPECT_EQ(values("f.001.png"), values("p90.png"));
  EXPECT_EQ(values("f.002.png"), values("p180.png"));
}

// A sequence's frames are written several at once and put in place in frame order: a frame
// that cannot be written fails the run naming it, with the frames before it in place and
// nothing after it, not even a temporary file of a frame already written.
TEST_F(RenderCli, ASequenceStopsAtTheFirstFrameThatCannotBeWritten) {
  WritePicture(Path("in.png"), 20, 14, 4, OIIO::TypeDesc::UINT8);
  // A directory under the third frame's name cannot be replaced by a file. Unlike a permission
  // bit, this stops the write even when the tests run as root.
  fs::create_directory(Path("f.002.png"));
  // With four frames in flight, later frames may already be written to temporary files when frame
  // 2 fails. Those are the files that must not remain.
  const RunResult r =
      Run({Path("in.png"), "-o", Path("f.%03d.png"), "--frames", "8", "--frames-in-flight", "4"});
  EXPECT_EQ(r.exit_code, 1);
  EXPECT_NE(r.err.find("f.002.png"), std::string::npos) << r.err;
  EXPECT_EQ(Files(), (std::vector<std::string>{"f.000.png", "f.001.png", "f.002.png", "in.png"}));
  // Files() compares names alone and cannot tell whether the directory was replaced by a file, so
  // this is checked apart.
  EXPECT_TRUE(fs::is_directory(Path("f.002.png")));
}

// Writing through a symlink writes its target, as cp does; --overwrite-input allows the one
// output that is otherwise refused (the bad-input table has the refusals).
TEST_F(RenderCli, OutputsReplaceTheFileALinkNamesAndMayReplaceTheInputWhenAsked) {
  WritePicture(Path("in.png"), 16, 12, 4, OIIO::TypeDesc::UINT8);
  // Rendered before anything overwrites in.png, since both later comparisons need the render of
  // the original input.
  ASSERT_EQ(Run({Path("in.png"), "-o", Path("expected.png")}).exit_code, 0);
  fs::create_directories(Path("real"));
  { std::ofstream(Path("real/out.png")) << "old"; }
  // Mode 0640 is not what a new file gets under the usual umask of 022, which gives 0644, so
  // finding it afterwards shows that the mode was carried over.
  ASSERT_EQ(chmod(Path("real/out.png").c_str(), 0640), 0);
  // A relative link target is resolved from the link's own directory, so this names real/out.png
  // in the test directory.
  fs::create_symlink(fs::path("real") / "out.png", Path("link.png"));
  const auto r = Run({Path("in.png"), "-o", Path("link.png")});
  ASSERT_EQ(r.exit_code, 0) << r.err;
  // Renaming a finished temporary file onto the link itself would replace the link and leave the
  // old target as it was. This check and the next rule that out.
  EXPECT_TRUE(fs::is_symlink(Path("link.png")));
  EXPECT_EQ(ReadValues<std::uint8_t>(Path("real/out.png"), OIIO::TypeDesc::UINT8),
            ReadValues<std::uint8_t>(Path("expected.png"), OIIO::TypeDesc::UINT8));
  EXPECT_EQ(fs::status(Path("real/out.png")).permissions() & fs::perms::all,
            fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);

  const auto again = Run({Path("in.png"), "-o", Path("in.png"), "--overwrite-input"});
  ASSERT_EQ(again.exit_code, 0) << again.err;
  EXPECT_EQ(ReadValues<std::uint8_t>(Path("in.png"), OIIO::TypeDesc::UINT8),
            ReadValues<std::uint8_t>(Path("expected.png"), OIIO::TypeDesc::UINT8));
  EXPECT_EQ(Files(), (std::vector<std::string>{"expected.png", "in.png", "link.png", "real"}));
}

// The fields a format may carry from input to output. A 0 means the file has no such attribute;
// EXIF orientations start at 1, so 0 is no valid one.
struct Metadata {
  std::size_t icc_bytes = 0;
  int orientation = 0;
  float x_resolution = 0, y_resolution = 0;
};

Metadata MetadataOf(const std::string& path) {
  auto in = OIIO::ImageInput::open(path);
  EXPECT_TRUE(in) << OIIO::geterror();
  if (!in) return {};
  const auto& header = in->spec();
  Metadata m;
  if (const auto* icc = header.find_attribute("ICCProfile")) {
    // Bytes per value times the number of values gives the profile's size whether the reader
    // stores it as one array of n bytes or as n single bytes.
    m.icc_bytes = icc->type().size() * static_cast<std::size_t>(icc->nvalues());
  }
  m.orientation = header.get_int_attribute("Orientation", 0);
  m.x_resolution = header.get_float_attribute("XResolution", 0);
  m.y_resolution = header.get_float_attribute("YResolution", 0);
  return m;
}

// The input's ICC profile (a real one, from the gallery's photograph), EXIF orientation and
// resolution reach the output where its format carries them; the pixels are the same render.
TEST_F(RenderCli, InputMetadataReachesTheOutput) {
  auto photo = OIIO::ImageInput::open(VADOZADI_SOURCE_DIR "/docs/examples/chelsea.png");
  ASSERT_TRUE(photo) << OIIO::geterror();
  // Points into the spec owned by photo, so photo has to stay alive until the profile has been
  // handed to the new header.
  const OIIO::ParamValue* icc = photo->spec().find_attribute("ICCProfile");
  ASSERT_NE(icc, nullptr);
  const std::size_t icc_bytes = icc->type().size() * static_cast<std::size_t>(icc->nvalues());
  {
    auto out = OIIO::ImageOutput::create(Path("in.jpg"));
    OIIO::ImageSpec header(16, 12, 3, OIIO::TypeDesc::UINT8);
    header.attribute("ICCProfile", icc->type(), icc->data());
    header.attribute("Orientation", 6);
    // The two resolutions differ so that swapping the axes would show.
    header.attribute("XResolution", 300.0f);
    header.attribute("YResolution", 150.0f);
    header.attribute("ResolutionUnit", "in");
    ASSERT_TRUE(out->open(Path("in.jpg"), header)) << out->geterror();
    const auto values = Picture(16, 12, 3);
    ASSERT_TRUE(out->write_image(OIIO::TypeDesc::FLOAT, values.data()));
    ASSERT_TRUE(out->close());
  }
  struct Row {
    const char* output;
    int orientation;  // what the format carries: PNG has no orientation here
  };
  // The 0 for PNG is what MetadataOf returns when the attribute is absent.
  const Row rows[] = {{"out.jpg", 6}, {"out.tif", 6}, {"out.png", 0}};
  for (const Row& row : rows) {
    SCOPED_TRACE(row.output);
    const auto r = Run({Path("in.jpg"), "-o", Path(row.output)});
    ASSERT_EQ(r.exit_code, 0) << r.err;
    const Metadata m = MetadataOf(Path(row.output));
    // Compares the profile's length only, not its bytes.
    EXPECT_EQ(m.icc_bytes, icc_bytes);
    EXPECT_EQ(m.orientation, row.orientation);
    EXPECT_NEAR(m.x_resolution, 300.0f, 0.01f);  // PNG stores dots per metre
    // PNG holds whole dots per metre. 300 per inch is 11811.02 and loses almost nothing, but 150
    // is 5905.51, and the nearest whole numbers are up to about 0.013 off, hence the wider
    // tolerance.
    EXPECT_NEAR(m.y_resolution, 150.0f, 0.02f);
  }
  // EXR has no place for the profile here: the run says so rather than drop it silently.
  const auto exr = Run({Path("in.jpg"), "-o", Path("out.exr")});
  // A profile that cannot be stored is a warning: the run still succeeds.
  ASSERT_EQ(exr.exit_code, 0) << exr.err;
  EXPECT_NE(exr.err.find("ICC profile"), std::string::npos) << exr.err;
  // Colour values are not converted: the JPEG's decoded pixels are the render's input.
  const auto stored = ReadValues<std::uint8_t>(Path("in.jpg"), OIIO::TypeDesc::UINT8);
  // HostImage needs four values per pixel, so the opaque alpha that the tool gives RGB input is
  // added here by hand.
  std::vector<std::uint8_t> rgba;
  for (std::size_t i = 0; i < stored.size(); i += 3) {
    rgba.insert(rgba.end(), {stored[i], stored[i + 1], stored[i + 2], 255});
  }
  const OwnedImage expected = DirectRender(HostImage(rgba, 16, 12, Depth::k8, &Same8));
  // An RGB input gives an RGB output: opaque alpha is not written.
  const auto written = ReadValues<std::uint8_t>(Path("out.png"), OIIO::TypeDesc::UINT8);
  // Also keeps the loop below within whole pixels. PNG is lossless, so its bytes can be compared
  // exactly with the direct render.
  ASSERT_EQ(written.size(), stored.size());
  std::vector<std::uint8_t> written_rgba;
  for (std::size_t i = 0; i < written.size(); i += 3) {
    written_rgba.insert(written_rgba.end(), {written[i], written[i + 1], written[i + 2], 255});
  }
  EXPECT_EQ(HostImage(written_rgba, 16, 12, Depth::k8, &Same8).PackedBytes(),
            expected.PackedBytes());
}

// --compression reaches the library: a lossless format keeps the pixels and changes its size;
// JPEG's quality changes the size.
TEST_F(RenderCli, CompressionIsPassedToTheLibrary) {
  WritePicture(Path("in.png"), 64, 48, 4, OIIO::TypeDesc::UINT8);
  struct Row {
    const char* ext;
    const char* small;  // the setting that makes the smaller file
    const char* large;
    bool lossless;
  };
  const Row rows[] = {{"png", "zip:9", "zip:1", true},
                      {"tif", "zip", "none", true},
                      {"exr", "zip", "none", true},
                      {"jpg", "jpeg:10", "jpeg:100", false}};
  for (const Row& row : rows) {
    SCOPED_TRACE(row.ext);
    const std::string small = Path(std::string("small.") + row.ext);
    const std::string large = Path(std::string("large.") + row.ext);
    ASSERT_EQ(Run({Path("in.png"), "-o", small, "--compression", row.small}).exit_code, 0);
    ASSERT_EQ(Run({Path("in.png"), "-o", large, "--compression", row.large}).exit_code, 0);
    EXPECT_LT(fs::file_size(small), fs::file_size(large));
    if (row.lossless) {
      // Read as float so that one comparison serves the integer formats and EXR alike. JPEG is
      // left out because its pixels change with the quality.
      EXPECT_EQ(ReadValues<float>(small, OIIO::TypeDesc::FLOAT),
                ReadValues<float>(large, OIIO::TypeDesc::FLOAT));
    }
  }
}

// The output's channels and value type follow the input's where the format has them: RGB in
// gives RGB out (no alpha made up), a half EXR stays half unless -d asks for float; JPEG keeps
// full-resolution chroma at its default quality and at 90 and above.
TEST_F(RenderCli, OutputChannelsTypeAndSubsamplingFollowTheInput) {
  WritePicture(Path("rgb.png"), 24, 16, 3, OIIO::TypeDesc::UINT8);
  WritePicture(Path("rgba.png"), 24, 16, 4, OIIO::TypeDesc::UINT8);
  WritePicture(Path("half.exr"), 24, 16, 3, OIIO::TypeDesc::HALF);
  // The first two args are file names and get the test directory put before them; the rest is
  // passed as it stands. An empty subsampling means it is not checked.
  struct Row {
    std::vector<std::string> args;  // input, output, more
    int channels;
    OIIO::TypeDesc type;
    const char* subsampling;  // JPEG only
  };
  const Row rows[] = {
      {{"rgb.png", "out.png"}, 3, OIIO::TypeDesc::UINT8, ""},
      {{"rgb.png", "out.tif"}, 3, OIIO::TypeDesc::UINT8, ""},
      {{"rgba.png", "out.tif"}, 4, OIIO::TypeDesc::UINT8, ""},
      {{"half.exr", "out.exr"}, 3, OIIO::TypeDesc::HALF, ""},
      {{"half.exr", "out.exr", "-d", "float"}, 3, OIIO::TypeDesc::FLOAT, ""},
      {{"rgb.png", "out.jpg"}, 3, OIIO::TypeDesc::UINT8, "4:4:4"},
      {{"rgb.png", "out.jpg", "--compression", "jpeg:90"}, 3, OIIO::TypeDesc::UINT8, "4:4:4"},
      {{"rgb.png", "out.jpg", "--compression", "jpeg:80"}, 3, OIIO::TypeDesc::UINT8, "4:2:0"},
  };
  for (const Row& row : rows) {
    // A row with more than two args needs both an option and its value, because the label reads
    // args[3].
    const std::string label = row.args[0] + " -> " + row.args[1] +
                              (row.args.size() > 2 ? " " + row.args[3] : std::string());
    SCOPED_TRACE(label);
    std::vector<std::string> args = {Path(row.args[0]), "-o", Path(row.args[1])};
    args.insert(args.end(), row.args.begin() + 2, row.args.end());
    const auto r = Run(args);
    ASSERT_EQ(r.exit_code, 0) << r.err;
    auto in = OIIO::ImageInput::open(Path(row.args[1]));
    ASSERT_TRUE(in) << OIIO::geterror();
    EXPECT_EQ(in->spec().nchannels, row.channels);
    EXPECT_EQ(in->spec().format, row.type);
    if (*row.subsampling != 0) {
      EXPECT_EQ(in->spec().get_string_attribute("jpeg:subsampling"), row.subsampling);
    }
    in->close();
    // Several rows write the same name. Removing the file keeps a stale output from passing for
    // the next row's.
    fs::remove(Path(row.args[1]));
  }
}

// --progress shows reading, rendering and writing on a stream that is not a terminal; without
// it such a stream stays quiet (the other tests expect an empty stderr).
TEST_F(RenderCli, ProgressWhenAsked) {
  WritePicture(Path("in.png"), 64, 48, 4, OIIO::TypeDesc::UINT8);
  const auto r = Run({Path("in.png"), "-o", Path("out.tif"), "--progress"});
  ASSERT_EQ(r.exit_code, 0) << r.err;
  EXPECT_NE(r.err.find("vadozadi-render: writing 100%"), std::string::npos) << r.err;
  // This is the rendering phase. The writing line has a word between the tool's name and the
  // percentage, so it cannot satisfy this search.
  EXPECT_NE(r.err.find("vadozadi-render: 100%"), std::string::npos) << r.err;
  EXPECT_EQ(Run({Path("in.png"), "-o", Path("quiet.tif")}).err, "");
}

}  // namespace
}  // namespace vadozadi
