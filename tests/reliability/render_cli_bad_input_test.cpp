// SPDX-License-Identifier: MIT
// vadozadi-render under bad input: exit code, a short message naming the culprit, no output.
//
// The bad files are made here: truncated and corrupt PNG and EXR files cut from good ones, an
// empty file, a PNG whose header declares no columns, a text file posing as a plug-in.
#include <OpenImageIO/imageio.h>
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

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

namespace vadozadi {
namespace {

namespace fs = std::filesystem;

// Each row of a table is run as a real command: the tool is started through the shell with bad
// arguments or files, and its exit code, message and leftovers are checked. The fixture first
// fills a directory of its own with good files and damaged copies of them. The test body then
// turns "@name" arguments into paths there, captures both output streams elsewhere, and compares
// listings of the directory from before and after the run. Quote keeps the shell from interpreting
// an argument; a single quote closes the string, is escaped and reopens it, so it's becomes
// 'it'\''s'.
std::string Quote(const std::string& text) {
  std::string quoted = "'";
  for (const char c : text) {
    quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
  }
  return quoted + "'";
}

// A file that cannot be opened yields an empty string, not an error.
std::string ReadText(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// A file that cannot be opened yields an empty vector, which the size checks in SetUp then reject.
std::vector<char> ReadBytes(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Creates the file or replaces its content. An empty vector still creates a file, of length zero,
// which is how empty.png is made.
void WriteBytes(const fs::path& path, const std::vector<char>& bytes) {
  std::ofstream out(path, std::ios::binary);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

// A small image with varied channels, written through OpenImageIO.
void WriteGoodImage(const fs::path& path, OIIO::TypeDesc type) {
  constexpr int kWidth = 16;
  constexpr int kHeight = 12;
  std::vector<float> pixels(kWidth * kHeight * 4);
  for (std::size_t i = 0; i < pixels.size(); ++i) {
    // 37 and 101 share no factor, so the values run through all 101 steps from 0.00 to 1.00 before
    // repeating; i = 3 gives 111 % 101 = 10, or 0.10. Varied data keeps the compressed files long
    // enough to cut.
    pixels[i] = static_cast<float>((i * 37) % 101) / 100.0f;
  }
  // OpenImageIO picks the format from the file's extension, and converts the float pixels to the
  // type named in the spec when they are written.
  auto out = OIIO::ImageOutput::create(path.string());
  ASSERT_TRUE(out) << path;
  const OIIO::ImageSpec spec(kWidth, kHeight, 4, type);
  ASSERT_TRUE(out->open(path.string(), spec)) << out->geterror();
  ASSERT_TRUE(out->write_image(OIIO::TypeDesc::FLOAT, pixels.data())) << out->geterror();
  ASSERT_TRUE(out->close());
}

std::uint32_t Crc32(const std::uint8_t* bytes, std::size_t size) {
  std::uint32_t crc = 0xFFFFFFFFu;
  for (std::size_t i = 0; i < size; ++i) {
    crc ^= bytes[i];
    // 0u - (crc & 1u) is all ones when the low bit is set and zero otherwise, so the polynomial is
    // applied only when a one is shifted out, without a branch.
    for (int k = 0; k < 8; ++k) crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1u)));
  }
  return ~crc;
}

// The most significant byte comes first, as PNG requires: 13 becomes 0, 0, 0, 13. The shift must
// be signed, because the loop ends when it reaches -8.
void AppendBigEndian(std::vector<char>& out, std::uint32_t value) {
  for (int shift = 24; shift >= 0; shift -= 8) out.push_back(static_cast<char>(value >> shift));
}

// A well-formed PNG whose header declares a width of 0: no pixels at all.
std::vector<char> ZeroWidthPng() {
  std::vector<char> png = {'\x89', 'P', 'N', 'G', '\r', '\n', '\x1a', '\n'};
  const auto chunk = [&png](const char* type, const std::vector<std::uint8_t>& data) {
    // The length counts the data alone, 13 for the header, and leaves out the type and the
    // checksum.
    AppendBigEndian(png, static_cast<std::uint32_t>(data.size()));
    // Takes the four letters of the type without the string's closing zero. The checksum covers
    // type and data but not the length.
    std::vector<std::uint8_t> crc_input(type, type + 4);
    crc_input.insert(crc_input.end(), data.begin(), data.end());
    png.insert(png.end(), crc_input.begin(), crc_input.end());
    // With a correct checksum the file can be refused only for its declared size, not as a damaged
    // chunk.
    AppendBigEndian(png, Crc32(crc_input.data(), crc_input.size()));
  };
  // Width 0, height 4, 8 bits, RGBA, default compression, filter and interlace.
  chunk("IHDR", {0, 0, 0, 0, 0, 0, 0, 4, 8, 6, 0, 0, 0});
  chunk("IEND", {});
  return png;
}

// The first bytes of a file, then bytes that no decoder accepts.
std::vector<char> Corrupted(const std::vector<char>& good, std::size_t keep) {
  // keep must not exceed the size of the good file; SetUp checks that both files are longer than
  // 64 bytes before it asks for 33 and 8.
  std::vector<char> bad(good.begin(), good.begin() + static_cast<std::ptrdiff_t>(keep));
  // A fixed sequence, so each run sees the same damage: 7, 138, 13 and so on. As 131 is odd, the
  // first 256 bytes are all different.
  for (int i = 0; i < 300; ++i) bad.push_back(static_cast<char>((i * 131 + 7) % 256));
  return bad;
}

// The label also becomes part of the test's name and of its directory, so it must be unique and
// use only letters, digits and underscores.
struct BadInput {
  const char* label;
  std::vector<std::string> args;   // "@name" is the file of that name in the test's directory
  int exit_code;                   // 2: usage error; 1: file or render failure
  std::vector<std::string> names;  // what the message must name
};

// GoogleTest finds this by argument lookup and prints the label for a failed case instead of the
// raw bytes of the struct.
void PrintTo(const BadInput& c, std::ostream* os) { *os << c.label; }

const std::vector<BadInput>& BadInputs() {
  // Built once, on the first call, and kept until the program ends, so the returned reference
  // stays valid.
  static const std::vector<BadInput> cases = {
      {"missing_input", {"@missing.png", "-o", "@out.png"}, 1, {"missing.png"}},
      {"truncated_png", {"@truncated.png", "-o", "@out.png"}, 1, {"truncated.png"}},
      {"corrupt_png", {"@corrupt.png", "-o", "@out.png"}, 1, {"corrupt.png"}},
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
       {"Sharpness", "Smoothness"}},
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
       {"Smoothness", "600"}},
      {"popup_entry_not_in_list",
       {"@good.png", "-o", "@out.png", "-p", "Color Loop=ABBA"},
       2,
       {"Color Loop", "ABBA"}},
      {"point_without_y", {"@good.png", "-o", "@out.png", "-p", "Sample A=12"}, 2, {"Sample A"}},
      {"bad_depth", {"@good.png", "-o", "@out.png", "-d", "12"}, 2, {"-d", "12"}},
      {"bad_ratio",
       {"@good.png", "-o", "@out.png", "--downsample", "1/0"},
       2,
       {"--downsample", "1/0"}},
      {"unknown_option", {"@good.png", "-o", "@out.png", "--sharpen"}, 2, {"--sharpen"}},
      {"no_output", {"@good.png"}, 2, {"-o"}},
      {"output_under_a_file", {"@good.png", "-o", "@good.png/out.png"}, 1, {"good.png/out.png"}},
      {"output_under_missing_directory",
       {"@good.png", "-o", "@nowhere/out.png"},
       1,
       {"nowhere/out.png"}},
      {"output_is_a_directory", {"@good.png", "-o", "@outdir"}, 1, {"outdir"}},
      {"output_format_unknown",
       {"@good.png", "-o", "@out.unknownformat"},
       1,
       {"out.unknownformat"}},
      {"plugin_not_a_plugin",
       {"@good.png", "-o", "@out.png", "--plugin", "@notaplugin.so"},
       1,
       {"notaplugin.so"}},
      {"plugin_missing",
       {"@good.png", "-o", "@out.png", "--plugin", "@missing.so"},
       1,
       {"missing.so"}},
#ifdef VADOZADI_FAKE_MODULE_PATH
      // Registers under another category than its property list names.
      {"registration_disagrees_with_property_list",
       {"@good.png", "-o", "@out.png", "--plugin", VADOZADI_FAKE_MODULE_PATH, "--property-list",
        VADOZADI_PROPERTY_LIST_PATH},
       1,
       {"category"}},
#endif
  };
  return cases;
}

class RenderCliBadInput : public ::testing::TestWithParam<BadInput> {
 protected:
  void SetUp() override {
    // The process id and label keep cases apart when they run in parallel processes. Anything left
    // under the same name by an earlier run is removed first, since it would appear in the
    // listing.
    dir_ = fs::temp_directory_path() /
           ("vadozadi-bad-input-" + std::to_string(::getpid()) + "-" + GetParam().label);
    fs::remove_all(dir_);
    // Creates the parent as well. outdir serves the row whose output path is an existing
    // directory.
    fs::create_directories(dir_ / "outdir");
    WriteGoodImage(dir_ / "good.png", OIIO::TypeDesc::UINT8);
    WriteGoodImage(dir_ / "good.exr", OIIO::TypeDesc::HALF);
    const std::vector<char> png = ReadBytes(dir_ / "good.png");
    const std::vector<char> exr = ReadBytes(dir_ / "good.exr");
    // These checks keep the cuts below within the files. They also stop the setup when writing a
    // good image failed, because an ASSERT inside WriteGoodImage returns only from that helper.
    ASSERT_GT(png.size(), 64u);
    ASSERT_GT(exr.size(), 64u);
    // Of the 60 bytes, 8 are the signature and 25 the header chunk, so the file breaks off only
    // after a valid header.
    WriteBytes(dir_ / "truncated.png", {png.begin(), png.begin() + 60});
    WriteBytes(dir_ / "truncated.exr", {exr.begin(), exr.begin() + 64});
    // Signature and header kept, so the decoder gets past its first checks.
    WriteBytes(dir_ / "corrupt.png", Corrupted(png, 33));
    // The 8 bytes kept are the magic number and the version field; the damage begins with the
    // header's attributes.
    WriteBytes(dir_ / "corrupt.exr", Corrupted(exr, 8));
    WriteBytes(dir_ / "empty.png", {});
    WriteBytes(dir_ / "zero_width.png", ZeroWidthPng());
    const std::string text = "not a plug-in\n";
    WriteBytes(dir_ / "notaplugin.so", {text.begin(), text.end()});
  }
  // Also runs after a failed assertion, so no case leaves its files behind.
  void TearDown() override { fs::remove_all(dir_); }

  // Every entry under the directory, recursively, with its size, to see what a run left.
  std::vector<std::string> Listing() const {
    std::vector<std::string> entries;
    for (const auto& entry : fs::recursive_directory_iterator(dir_)) {
      std::string line = fs::relative(entry.path(), dir_).string();
      if (entry.is_regular_file()) line += " " + std::to_string(entry.file_size());
      entries.push_back(line);
    }
    // The order in which a directory is walked is unspecified; without sorting, two listings of
    // the same files could differ.
    std::sort(entries.begin(), entries.end());
    return entries;
  }

  fs::path dir_;
};

TEST_P(RenderCliBadInput, ExitsWithItsCodeNamesTheCulpritAndLeavesNoOutput) {
  const BadInput& c = GetParam();
  // The captured streams go outside dir_; inside it they would show up as new files in the second
  // listing.
  const fs::path streams =
      fs::temp_directory_path() / ("vadozadi-bad-input-" + std::to_string(::getpid()) + "-streams");
  fs::create_directories(streams);
  std::string command = Quote(VADOZADI_RENDER_PATH);
  for (const std::string& arg : c.args) {
    // Every argument is quoted, since some contain spaces, such as "Sample A=12".
    // "@good.png/out.png" becomes a path below a regular file, which cannot be created.
    command += " " + Quote(arg.starts_with("@") ? (dir_ / arg.substr(1)).string() : arg);
  }
  // The default plug-in is found beside the tool; name it anyway, unless the row names one.
  if (std::find(c.args.begin(), c.args.end(), "--plugin") == c.args.end()) {
    command += " --plugin " + Quote(VADOZADI_MODULE_PATH);
  }
  // Reading from /dev/null gives end of file at once, so a tool that asked for input could not
  // hang the test.
  command += " </dev/null >" + Quote((streams / "out.txt").string()) + " 2>" +
             Quote((streams / "err.txt").string());
  const std::vector<std::string> before = Listing();

  const int status = std::system(command.c_str());

  const std::string err = ReadText(streams / "err.txt");
  const std::string out = ReadText(streams / "out.txt");
  fs::remove_all(streams);
  // The shell usually reports a tool killed by a signal as an exit code above 128, which no row
  // expects, so the next check catches that case.
  ASSERT_TRUE(WIFEXITED(status)) << "ended by a signal: " << command;
  EXPECT_EQ(WEXITSTATUS(status), c.exit_code) << err;
  EXPECT_TRUE(out.empty()) << out;
  // Counts line ends, so a message without a closing newline does not count as a line. One or two
  // lines are allowed.
  const auto lines = std::count(err.begin(), err.end(), '\n');
  EXPECT_GE(lines, 1) << err;
  EXPECT_LE(lines, 2) << err;
  EXPECT_TRUE(err.starts_with("vadozadi-render: ")) << err;
  // Every listed word must appear. For a mistyped parameter that includes the suggestion:
  // "Sharpness" must also bring up "Smoothness".
  for (const std::string& name : c.names) {
    EXPECT_NE(err.find(name), std::string::npos)
        << "the message does not name '" << name << "': " << err;
  }
  // Nothing written, not even a temporary file, and the directory output is still empty.
  EXPECT_EQ(Listing(), before);
}

// Uses the label as the suffix of the test's name, so one row can be selected by a filter;
// GoogleTest requires these names to be unique.
INSTANTIATE_TEST_SUITE_P(Cases, RenderCliBadInput, ::testing::ValuesIn(BadInputs()),
                         [](const ::testing::TestParamInfo<BadInput>& row) {
                           return std::string(row.param.label);
                         });

}  // namespace
}  // namespace vadozadi
