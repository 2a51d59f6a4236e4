// SPDX-License-Identifier: MIT
// vadozadi-render under bad input: exit code, a short message naming the culprit, no output.
//
// The bad files are made here: truncated and corrupt PNG, EXR, TIFF and JPEG files cut from
// good ones, an empty file, a PNG whose header declares no columns, a DPX whose user-data size
// runs past its end (under its own name and posing as a PNG), a FIFO, a text file posing as a
// plug-in. Outputs on a full disk and interrupted writes follow the table.
#include <OpenImageIO/imageio.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <cstring>
#include <functional>

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <ostream>
#include <sstream>
#include <string>
#include <vector>
#include "tests/tools/file_test_support.h"
#include "tests/tools/refused_run.h"

namespace vadozadi {
namespace {

namespace fs = std::filesystem;
using file_test::ExpectRefused;
using file_test::HiddenNames;
using file_test::Listing;
using file_test::Quote;
using file_test::ReadText;

std::vector<char> ReadBytes(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

void WriteBytes(const fs::path& path, const std::vector<char>& bytes) {
  std::ofstream out(path, std::ios::binary);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

// A small image with varied channels, written through OpenImageIO.
void WriteGoodImage(const fs::path& path, OIIO::TypeDesc type, int width = 16, int height = 12,
                    int channels = 4, const char* compression = nullptr) {
  std::vector<float> pixels(static_cast<std::size_t>(width) * height * channels);
  for (std::size_t i = 0; i < pixels.size(); ++i) {
    pixels[i] = static_cast<float>((i * 37) % 101) / 100.0f;
  }
  auto out = OIIO::ImageOutput::create(path.string());
  ASSERT_TRUE(out) << path;
  OIIO::ImageSpec spec(width, height, channels, type);
  if (compression != nullptr) spec.attribute("compression", compression);
  ASSERT_TRUE(out->open(path.string(), spec)) << out->geterror();
  ASSERT_TRUE(out->write_image(OIIO::TypeDesc::FLOAT, pixels.data())) << out->geterror();
  ASSERT_TRUE(out->close());
}

// Pseudo-random 8-bit RGBA that no codec shrinks much, as an uncompressed TIFF.
void WriteNoise(const fs::path& path, int width, int height) {
  std::vector<std::uint8_t> pixels(static_cast<std::size_t>(width) * height * 4);
  std::uint32_t state = 12345;
  for (auto& p : pixels) {
    state = state * 1664525u + 1013904223u;
    p = static_cast<std::uint8_t>(state >> 24);
  }
  auto out = OIIO::ImageOutput::create(path.string());
  ASSERT_TRUE(out) << path;
  OIIO::ImageSpec spec(width, height, 4, OIIO::TypeDesc::UINT8);
  spec.attribute("compression", "none");
  ASSERT_TRUE(out->open(path.string(), spec)) << out->geterror();
  ASSERT_TRUE(out->write_image(OIIO::TypeDesc::UINT8, pixels.data())) << out->geterror();
  ASSERT_TRUE(out->close());
}

std::uint32_t Crc32(const std::uint8_t* bytes, std::size_t size) {
  std::uint32_t crc = 0xFFFFFFFFu;
  for (std::size_t i = 0; i < size; ++i) {
    crc ^= bytes[i];
    for (int k = 0; k < 8; ++k) crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1u)));
  }
  return ~crc;
}

void AppendBigEndian(std::vector<char>& out, std::uint32_t value) {
  for (int shift = 24; shift >= 0; shift -= 8) out.push_back(static_cast<char>(value >> shift));
}

// A well-formed PNG whose header declares a width of 0: no pixels at all.
std::vector<char> ZeroWidthPng() {
  std::vector<char> png = {'\x89', 'P', 'N', 'G', '\r', '\n', '\x1a', '\n'};
  const auto chunk = [&png](const char* type, const std::vector<std::uint8_t>& data) {
    AppendBigEndian(png, static_cast<std::uint32_t>(data.size()));
    std::vector<std::uint8_t> crc_input(type, type + 4);
    crc_input.insert(crc_input.end(), data.begin(), data.end());
    png.insert(png.end(), crc_input.begin(), crc_input.end());
    AppendBigEndian(png, Crc32(crc_input.data(), crc_input.size()));
  };
  // Width 0, height 4, 8 bits, RGBA, default compression, filter and interlace.
  chunk("IHDR", {0, 0, 0, 0, 0, 0, 0, 4, 8, 6, 0, 0, 0});
  chunk("IEND", {});
  return png;
}

// The first bytes of a file, then bytes that no decoder accepts.
std::vector<char> Corrupted(const std::vector<char>& good, std::size_t keep) {
  std::vector<char> bad(good.begin(), good.begin() + static_cast<std::ptrdiff_t>(keep));
  for (int i = 0; i < 300; ++i) bad.push_back(static_cast<char>((i * 131 + 7) % 256));
  return bad;
}

// A valid DPX with its user-data size (offset 32, in the file's byte order) set to 2^31.
std::vector<char> CraftedDpx(std::vector<char> dpx) {
  const bool big_endian = dpx.size() > 36 && dpx[0] == 'S';
  for (int i = 0; i < 4; ++i) {
    const int shift = big_endian ? 24 - 8 * i : 8 * i;
    dpx[32 + i] = static_cast<char>((0x80000000u >> shift) & 0xFFu);
  }
  return dpx;
}

struct BadInput {
  const char* label;
  std::vector<std::string> args;   // "@name" is the file of that name in the test's directory
  int exit_code;                   // 2: usage error; 1: file or render failure
  std::vector<std::string> names;  // what the message must name
};

void PrintTo(const BadInput& c, std::ostream* os) { *os << c.label; }

const std::vector<BadInput>& BadInputs() {
  static const std::vector<BadInput> cases = {
      {"missing_input",
       {"@missing.png", "-o", "@out.png"},
       1,
       {"cannot read image", "missing.png", "file not found"}},
      {"truncated_png", {"@truncated.png", "-o", "@out.png"}, 1, {"truncated.png"}},
      {"corrupt_png", {"@corrupt.png", "-o", "@out.png"}, 1, {"cannot read image", "corrupt.png"}},
      // The readers record these errors and still return success: the tool must ask.
      {"truncated_tiff", {"@truncated.tif", "-o", "@out.png"}, 1, {"truncated.tif"}},
      {"truncated_jpeg", {"@truncated.jpg", "-o", "@out.png"}, 1, {"truncated.jpg"}},
      {"crafted_dpx", {"@crafted.dpx", "-o", "@out.png"}, 1, {"crafted.dpx", "corrupt DPX"}},
      // Named .png, it goes to the PNG reader alone, which refuses it.
      {"crafted_dpx_named_png",
       {"@crafted_dpx.png", "-o", "@out.png"},
       1,
       {"crafted_dpx.png", "Not a PNG file"}},
      {"input_is_a_device", {"/dev/zero", "-o", "@out.png"}, 1, {"/dev/zero", "a device"}},
      {"input_is_a_fifo", {"@fifo", "-o", "@out.png"}, 1, {"fifo", "a FIFO"}},
      {"flow_layer_is_a_device",
       {"@good.png", "-o", "@out.png", "--flow", "/dev/urandom"},
       1,
       {"flow layer '/dev/urandom'", "a device"}},
      {"property_list_is_a_device",
       {"@good.png", "-o", "@out.png", "--property-list", "/dev/zero"},
       1,
       {"property list '/dev/zero'", "a device"}},
      {"needs_more_memory_than_allowed",
       {"@good.png", "-o", "@out.png", "--memory-limit", "2K"},
       1,
       {"good.png", "16x12 at 8 bits needs about 4 KB", "2 KB available"}},
      {"frame_pattern_too_wide",
       {"@good.png", "-o", "@out.%70d.png", "--frames", "2"},
       2,
       {"%70d", "wider than 32 digits"}},
      {"output_is_the_input",
       {"@good.png", "-o", "@good.png"},
       2,
       {"good.png", "--overwrite-input"}},
      {"output_links_to_the_input",
       {"@good.png", "-o", "@link_to_good.png"},
       2,
       {"link_to_good.png", "--overwrite-input"}},
      {"output_is_the_flow_layer",
       {"@good.exr", "-o", "@good.png", "--flow", "@good.png"},
       2,
       {"good.png", "--overwrite-input"}},
      {"output_is_a_fifo", {"@good.png", "-o", "@fifo"}, 1, {"fifo", "a FIFO"}},
      {"output_is_a_device", {"@good.png", "-o", "/dev/null"}, 1, {"/dev/null", "a device"}},
      {"truncated_exr", {"@truncated.exr", "-o", "@out.exr"}, 1, {"truncated.exr"}},
      {"corrupt_exr", {"@corrupt.exr", "-o", "@out.exr"}, 1, {"corrupt.exr"}},
      {"empty_file", {"@empty.png", "-o", "@out.png"}, 1, {"empty.png"}},
      {"zero_size_image", {"@zero_width.png", "-o", "@out.png"}, 1, {"zero_width.png"}},
      {"corrupt_flow_layer",
       {"@good.png", "-o", "@out.png", "--flow", "@corrupt.png"},
       1,
       {"corrupt.png"}},
      {"missing_flow_layer",
       {"@good.png", "-o", "@out.png", "--flow", "@missing_flow.png"},
       1,
       {"missing_flow.png"}},
      {"unknown_parameter",
       {"@good.png", "-o", "@out.png", "-p", "Sharpness=3"},
       2,
       {"Sharpness", "'Smoothness'"}},
      {"parameter_without_value",
       {"@good.png", "-o", "@out.png", "-p", "Smoothness"},
       2,
       {"Smoothness"}},
      {"value_not_a_number",
       {"@good.png", "-o", "@out.png", "-p", "Smoothness=abc"},
       2,
       {"Smoothness", "abc"}},
      {"value_out_of_range",
       {"@good.png", "-o", "@out.png", "-p", "Smoothness=600"},
       2,
       {"Smoothness", "600", "0..511"}},
      {"popup_entry_not_in_list",
       {"@good.png", "-o", "@out.png", "-p", "Color Loop=ABBA"},
       2,
       {"Color Loop", "ABBA"}},
      {"property_entry_not_in_list",
       {"@good.png", "-o", "@out.png", "-p", "Property=Teal"},
       2,
       {"Property", "Teal", "Saturation"}},
      {"point_without_y", {"@good.png", "-o", "@out.png", "-p", "Sample A=12"}, 2, {"Sample A"}},
      {"bad_depth", {"@good.png", "-o", "@out.png", "-d", "12"}, 2, {"-d", "12", "8, 16 or float"}},
      {"bad_ratio",
       {"@good.png", "-o", "@out.png", "--downsample", "1/0"},
       2,
       {"--downsample", "1/0"}},
      {"unknown_option", {"@good.png", "-o", "@out.png", "--sharpen"}, 2, {"--sharpen"}},
      {"no_output", {"@good.png"}, 2, {"-o OUT"}},
      {"output_under_a_file", {"@good.png", "-o", "@good.png/out.png"}, 1, {"good.png/out.png"}},
      {"output_under_missing_directory",
       {"@good.png", "-o", "@nowhere/out.png"},
       1,
       {"nowhere/out.png", "no directory"}},
      {"output_is_a_directory", {"@good.png", "-o", "@outdir"}, 1, {"outdir", "is a directory"}},
      // Refused before the input is read: the missing input goes unmentioned.
      {"output_format_unknown",
       {"@missing.png", "-o", "@out.unknownformat"},
       2,
       {"out.unknownformat", "no image format"}},
      {"plugin_not_a_plugin",
       {"@good.png", "-o", "@out.png", "--plugin", "@notaplugin.so"},
       1,
       {"notaplugin.so", "cannot load module"}},
      {"plugin_missing",
       {"@good.png", "-o", "@out.png", "--plugin", "@missing.so"},
       1,
       {"missing.so"}},
      // Clips, sequences and frame times: refused before anything is rendered.
      {"ramp_without_frames",
       {"@good.png", "-o", "@out.png", "-p", "Phase=0..360"},
       2,
       {"Phase", "0..360", "--frames"}},
      {"phase_outside_the_hosts_range",
       {"@good.png", "-o", "@out.png", "-p", "Phase=40000"},
       2,
       {"Phase", "40000", "32768"}},
      {"ramp_ending_outside_the_hosts_range",
       {"@good.png", "-o", "@out.%d.png", "--frames", "3", "-p", "Phase=0..72000"},
       2,
       {"Phase", "72000"}},
      {"misspelt_parameter",
       {"@good.png", "-o", "@out.png", "-p", "Smoothnes=3"},
       2,
       {"Smoothnes", "did you mean 'Smoothness'"}},
      {"misspelt_popup_entry",
       {"@good.png", "-o", "@out.png", "-p", "Property=Luminanse"},
       2,
       {"Luminanse", "did you mean 'Luminance'"}},
      {"frames_into_one_still",
       {"@good.png", "-o", "@out.png", "--frames", "3"},
       2,
       {"--frames", "%04d"}},
      {"pattern_without_frames", {"@good.png", "-o", "@out.%04d.png"}, 2, {"--frames"}},
      {"sequence_with_a_gap",
       {"@seq.%04d.png", "-o", "@out.%04d.png"},
       1,
       {"seq.%04d.png", "gap", "seq.0003.png"}},
      {"sequence_shorter_than_frames",
       {"@seq.####.png", "-o", "@out.%04d.png", "--start", "4", "--frames", "3"},
       1,
       {"seq.0006.png", "fewer than the 3"}},
      {"sequence_start_missing",
       {"@seq.%04d.png", "-o", "@out.%04d.png", "--start", "7"},
       1,
       {"seq.0007.png"}},
      {"sequence_not_found", {"@none.%04d.png", "-o", "@out.%04d.png"}, 1, {"none.%04d.png"}},
      {"start_for_a_still", {"@good.png", "-o", "@out.png", "--start", "2"}, 2, {"--start"}},
      {"downsample_above_full_size",
       {"@good.png", "-o", "@out.png", "--downsample", "2/1"},
       2,
       {"--downsample", "2/1"}},
      {"codec_for_a_still",
       {"@good.png", "-o", "@out.png", "--codec", "ffv1"},
       2,
       {"--codec", "out.png"}},
      {"unknown_codec", {"@good.png", "-o", "@out.mkv", "--codec", "nosuch"}, 2, {"nosuch"}},
      {"audio_codec_for_video",
       {"@good.png", "-o", "@out.mkv", "--codec", "flac"},
       2,
       {"flac", "not a video codec"}},
      {"container_refuses_codec",
       {"@good.png", "-o", "@out.mp4", "--codec", "ffv1"},
       2,
       {"mp4", "ffv1"}},
      {"crf_for_a_lossless_codec",
       {"@good.png", "-o", "@out.mkv", "--codec", "ffv1", "--crf", "20"},
       2,
       {"ffv1", "--crf"}},
#ifdef VADOZADI_FAKE_MODULE_PATH
      // Registers under another category than its property list names.
      {"registration_disagrees_with_property_list",
       {"@good.png", "-o", "@out.png", "--plugin", VADOZADI_FAKE_MODULE_PATH, "--property-list",
        VADOZADI_PROPERTY_LIST_PATH},
       1,
       {"category: registration 'Blur', property list 'Stylize'"}},
#endif
  };
  return cases;
}

class RenderCliBadInput : public ::testing::TestWithParam<BadInput> {
 protected:
  void SetUp() override {
    dir_ = fs::temp_directory_path() /
           ("vadozadi-bad-input-" + std::to_string(::getpid()) + "-" + GetParam().label);
    fs::remove_all(dir_);
    fs::create_directories(dir_ / "outdir");
    WriteGoodImage(dir_ / "good.png", OIIO::TypeDesc::UINT8);
    WriteGoodImage(dir_ / "good.exr", OIIO::TypeDesc::HALF);
    const std::vector<char> png = ReadBytes(dir_ / "good.png");
    const std::vector<char> exr = ReadBytes(dir_ / "good.exr");
    ASSERT_GT(png.size(), 64u);
    ASSERT_GT(exr.size(), 64u);
    WriteBytes(dir_ / "truncated.png", {png.begin(), png.begin() + 60});
    WriteBytes(dir_ / "truncated.exr", {exr.begin(), exr.begin() + 64});
    // Signature and header kept, so the decoder gets past its first checks.
    WriteBytes(dir_ / "corrupt.png", Corrupted(png, 33));
    WriteBytes(dir_ / "corrupt.exr", Corrupted(exr, 8));
    WriteBytes(dir_ / "empty.png", {});
    // A sequence numbered from 1 with frame 3 missing.
    for (const char* frame : {"seq.0001.png", "seq.0002.png", "seq.0004.png", "seq.0005.png"}) {
      WriteBytes(dir_ / frame, png);
    }
    WriteBytes(dir_ / "zero_width.png", ZeroWidthPng());
    // Strips of a compressed 16-bit TIFF and the scan of a JPEG cut short; the TIFF's
    // directory comes first, so the header still reads.
    WriteGoodImage(dir_ / "good.tif", OIIO::TypeDesc::UINT16, 64, 64, 4, "zip");
    WriteGoodImage(dir_ / "good.jpg", OIIO::TypeDesc::UINT8, 64, 64, 3);
    WriteGoodImage(dir_ / "good.dpx", OIIO::TypeDesc::UINT8, 16, 12, 3);
    const std::vector<char> tif = ReadBytes(dir_ / "good.tif");
    const std::vector<char> jpg = ReadBytes(dir_ / "good.jpg");
    WriteBytes(dir_ / "truncated.tif", {tif.begin(), tif.begin() + tif.size() * 6 / 10});
    WriteBytes(dir_ / "truncated.jpg", {jpg.begin(), jpg.begin() + jpg.size() / 2});
    WriteBytes(dir_ / "crafted.dpx", CraftedDpx(ReadBytes(dir_ / "good.dpx")));
    WriteBytes(dir_ / "crafted_dpx.png", CraftedDpx(ReadBytes(dir_ / "good.dpx")));
    ASSERT_EQ(mkfifo((dir_ / "fifo").c_str(), 0600), 0);
    fs::create_symlink("good.png", dir_ / "link_to_good.png");
    const std::string text = "not a plug-in\n";
    WriteBytes(dir_ / "notaplugin.so", {text.begin(), text.end()});
  }
  void TearDown() override { fs::remove_all(dir_); }

  fs::path dir_;
};

TEST_P(RenderCliBadInput, ExitsWithItsCodeNamesTheCulpritAndLeavesNoOutput) {
  const BadInput& c = GetParam();
  const fs::path streams =
      fs::temp_directory_path() / ("vadozadi-bad-input-" + std::to_string(::getpid()) + "-streams");
  fs::create_directories(streams);
  std::string command = Quote(VADOZADI_RENDER_PATH);
  for (const std::string& arg : c.args) {
    command += " " + Quote(arg.starts_with("@") ? (dir_ / arg.substr(1)).string() : arg);
  }
  // The default plug-in is found beside the tool; name it anyway, unless the row names one.
  if (std::find(c.args.begin(), c.args.end(), "--plugin") == c.args.end()) {
    command += " --plugin " + Quote(VADOZADI_MODULE_PATH);
  }
  command += " </dev/null >" + Quote((streams / "out.txt").string()) + " 2>" +
             Quote((streams / "err.txt").string());
  const std::vector<std::string> before = Listing(dir_);

  const int status = std::system(command.c_str());

  const std::string err = ReadText(streams / "err.txt");
  const std::string out = ReadText(streams / "out.txt");
  fs::remove_all(streams);
  ASSERT_TRUE(WIFEXITED(status)) << "ended by a signal: " << command;
  EXPECT_TRUE(out.empty()) << out;
  // A decoder may add a line of its own.
  ExpectRefused(WEXITSTATUS(status), err, c.exit_code, c.names, 2);
  // Nothing written, not even a temporary file, and the directory output is still empty.
  EXPECT_EQ(Listing(dir_), before);
}

INSTANTIATE_TEST_SUITE_P(Cases, RenderCliBadInput, ::testing::ValuesIn(BadInputs()),
                         [](const ::testing::TestParamInfo<BadInput>& row) {
                           return std::string(row.param.label);
                         });

// Runs the tool with `args` in a child of its own, stdout and stderr to files in `streams`;
// `prepare` runs in the child before exec. With `on_start`, polls until `appeared` exists
// (the tool's temporary output), then calls on_start(pid) while the tool still runs.
struct Spawned {
  int status = 0;
  std::string err;
};

Spawned Spawn(const std::vector<std::string>& args, const fs::path& streams,
              const std::function<void()>& prepare = nullptr,
              const std::function<bool()>& appeared = nullptr,
              const std::function<void(pid_t)>& on_start = nullptr) {
  fs::create_directories(streams);
  const std::string out = (streams / "out.txt").string(), err = (streams / "err.txt").string();
  std::vector<std::string> argv_text = {VADOZADI_RENDER_PATH};
  argv_text.insert(argv_text.end(), args.begin(), args.end());
  argv_text.insert(argv_text.end(), {"--plugin", VADOZADI_MODULE_PATH});
  std::vector<char*> argv;
  for (std::string& a : argv_text) argv.push_back(a.data());
  argv.push_back(nullptr);
  const pid_t child = fork();
  if (child == 0) {
    const int out_fd = open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    const int err_fd = open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    if (out_fd < 0 || err_fd < 0) _exit(127);
    dup2(out_fd, 1);
    dup2(err_fd, 2);
    if (prepare) prepare();
    execv(argv[0], argv.data());
    _exit(127);
  }
  Spawned result;
  if (child < 0) return result;
  if (on_start) {
    bool seen = false;
    for (int i = 0; i < 60000 && !seen; ++i) {
      if (waitpid(child, &result.status, WNOHANG) == child) break;
      seen = appeared();
      if (!seen) usleep(500);
    }
    if (seen) {
      on_start(child);
      waitpid(child, &result.status, 0);
    }
  } else {
    waitpid(child, &result.status, 0);
  }
  result.err = ReadText(err);
  return result;
}

class RenderCliOutputFaults : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = fs::temp_directory_path() /
           ("vadozadi-output-faults-" + std::to_string(::getpid()) + "-" +
            ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(dir_);
    fs::create_directories(dir_ / "out");
  }
  void TearDown() override {
    std::error_code ignored;
    if (mounted_) umount((dir_ / "out").c_str());
    fs::remove_all(dir_, ignored);
  }
  fs::path dir_;
  bool mounted_ = false;
};

// A write that fails part way (the disk fills, or the file-size limit is reached): exit 1 with
// the file and the cause named, the old output byte for byte as it was, no temporary left.
// Every format, since each library reports (or fails to report) a short write its own way.
TEST_F(RenderCliOutputFaults, FailedWritesKeepTheOldOutput) {
  WriteNoise(dir_ / "in.tif", 256, 256);
  struct Fault {
    const char* label;
    const char* cause;
    std::function<void()> prepare;  // in the child
  };
  std::vector<Fault> faults = {{"file-size limit", "file too large", [] {
                                  // The default disposition: the tool itself must keep
                                  // the signal from ending it.
                                  signal(SIGXFSZ, SIG_DFL);
                                  rlimit limit{4096, 4096};
                                  setrlimit(RLIMIT_FSIZE, &limit);
                                }}};
  mounted_ = mount("tmpfs", (dir_ / "out").c_str(), "tmpfs", 0, "size=16k") == 0;
  if (mounted_) {
    faults.push_back({"full tmpfs", "no space left on device", nullptr});
  } else {
    std::printf(
        "not testing a full disk: cannot mount a tmpfs here (%s); the file-size limit "
        "makes the same failed write\n",
        std::strerror(errno));
  }
  for (const Fault& fault : faults) {
    for (const char* ext : {"png", "jpg", "tif", "exr"}) {
      SCOPED_TRACE(std::string(fault.label) + " " + ext);
      const fs::path out = dir_ / "out" / (std::string("old.") + ext);
      WriteBytes(out, {'o', 'l', 'd'});
      // The tmpfs holds the old file and fills; the limit applies to the render's own output.
      const Spawned run =
          Spawn({(dir_ / "in.tif").string(), "-o", out.string()}, dir_ / "streams", fault.prepare);
      ASSERT_TRUE(WIFEXITED(run.status)) << "ended by a signal: " << run.err;
      EXPECT_EQ(WEXITSTATUS(run.status), 1) << run.err;
      EXPECT_EQ(run.err, "vadozadi-render: cannot write image '" + out.string() +
                             "': " + fault.cause + "\n");
      EXPECT_EQ(ReadBytes(out), (std::vector<char>{'o', 'l', 'd'}));
      EXPECT_TRUE(HiddenNames(dir_ / "out").empty());
      fs::remove(out);
    }
  }
}

// SIGINT, SIGTERM or SIGHUP while the output is being written: the tool dies of that signal,
// its temporary file is gone, the old output is intact.
TEST_F(RenderCliOutputFaults, SignalsDuringTheWriteRemoveTheTemporary) {
  // Noise compressed hard: a write long enough to be caught in the middle.
  WriteNoise(dir_ / "in.tif", 1500, 1500);
  const fs::path out = dir_ / "out" / "old.png";
  for (const int signal_number : {SIGINT, SIGTERM, SIGHUP}) {
    SCOPED_TRACE(signal_number);
    WriteBytes(out, {'o', 'l', 'd'});
    bool signalled = false;
    const Spawned run = Spawn(
        {(dir_ / "in.tif").string(), "-o", out.string(), "--compression", "zip:9"},
        dir_ / "streams", nullptr, [&] { return !HiddenNames(dir_ / "out").empty(); },
        [&](pid_t pid) {
          signalled = true;
          kill(pid, signal_number);
        });
    ASSERT_TRUE(signalled) << "the write ended before it could be interrupted: " << run.err;
    ASSERT_TRUE(WIFSIGNALED(run.status)) << run.status << " " << run.err;
    EXPECT_EQ(WTERMSIG(run.status), signal_number);
    EXPECT_EQ(ReadBytes(out), (std::vector<char>{'o', 'l', 'd'}));
    EXPECT_TRUE(HiddenNames(dir_ / "out").empty());
  }
}

}  // namespace
}  // namespace vadozadi
