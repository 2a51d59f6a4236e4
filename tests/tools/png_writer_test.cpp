// SPDX-License-Identifier: MIT
// The banded PNG writer: its files read back to the same samples and metadata through libpng,
// OpenImageIO and ffmpeg, whatever the bands; the tool's host images reach PNG as
// OpenImageIO's writer put them.
#include "tools/png_writer.h"

#include <OpenImageIO/imageio.h>
#include <gtest/gtest.h>
#include <png.h>

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "refhost/image.h"
#include "tests/tools/file_test_support.h"
#include "tools/image_writer.h"

namespace vadozadi::tools {
namespace {

namespace fs = std::filesystem;

// Samples of a busy picture: a ramp in every channel mixed with a hash, so that bands differ
// and deflate has both runs and noise to work on.
std::vector<std::uint16_t> Samples(int width, int height, int channels, int bits) {
  std::vector<std::uint16_t> s(static_cast<std::size_t>(width) * height * channels);
  // Serves as the largest sample and, having all its bits set, as the mask for the hash.
  const std::uint32_t top = bits == 8 ? 255 : 65535;
  for (std::size_t i = 0; i < s.size(); ++i) {
    // The product wraps modulo 2^32, which is defined for unsigned numbers, so each run gets the
    // same picture.
    const std::uint32_t hash = static_cast<std::uint32_t>(i) * 2654435761u;
    // i / channels is the pixel and % width its column, so all channels of a pixel share one ramp
    // value. At 8 bits and width 64, column 32 gives 32 * 255 / 64 = 127.
    const std::uint32_t ramp = static_cast<std::uint32_t>(i / channels % width) * top / width;
    // Rows 0, 7, 14 and so on hold the hash, the others the ramp.
    s[i] = static_cast<std::uint16_t>((i / channels / width) % 7 == 0 ? (hash >> 16) & top : ramp);
  }
  return s;
}

// Collects the encoder's output in memory, then stores it at path and returns the same bytes. The
// sink appends without a lock, so it relies on EncodePng calling it in file order and one call at
// a time. The file stream is a temporary, closed before the return, so callers can read path
// straight away.
std::string WriteTo(const fs::path& path, const PngPicture& picture, const PngSettings& settings) {
  std::string bytes;
  EncodePng(picture, settings, [&](const void* data, std::size_t size) {
    bytes.append(static_cast<const char*>(data), size);
  });
  std::ofstream(path, std::ios::binary) << bytes;
  return bytes;
}

// What a reader found in a file. Samples keep the file's own range, so an 8-bit value stays 0 to
// 255 in its 16-bit slot and can be compared directly with Samples. A failed read gives the
// default values, with no samples.
struct Read {
  std::vector<std::uint16_t> samples;
  int width = 0, height = 0, channels = 0, bits = 0;
  std::vector<std::uint8_t> icc;
  std::uint32_t x_per_unit = 0, y_per_unit = 0;
  int unit = -1;  // -1: no pHYs
};

// Through libpng itself, with its CRC and Adler-32 checks on (the defaults).
Read ReadWithLibpng(const fs::path& path) {
  // The bytes and the read position, handed to the callback through libpng's io pointer because a
  // lambda used as a C function pointer can capture nothing.
  struct Source {
    std::string bytes;
    std::size_t at = 0;
  } source{file_test::ReadText(path)};
  Read r;
  png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
  png_infop info = png_create_info_struct(png);
  // libpng errors, including a failed checksum, land here. A new Read is returned, so a
  // half-filled one never reaches the caller.
  if (setjmp(png_jmpbuf(png))) {
    png_destroy_read_struct(&png, &info, nullptr);
    return Read{};
  }
  png_set_read_fn(png, &source, [](png_structp p, png_bytep data, png_size_t size) {
    auto* from = static_cast<Source*>(png_get_io_ptr(p));
    // Compares with what is left, which cannot overflow because at never passes the end. png_error
    // does not return, so the copy below is not reached.
    if (from->bytes.size() - from->at < size) png_error(p, "truncated");
    std::copy_n(from->bytes.data() + from->at, size, data);
    from->at += size;
  });
  png_read_info(png, info);
  r.width = static_cast<int>(png_get_image_width(png, info));
  r.height = static_cast<int>(png_get_image_height(png, info));
  r.channels = png_get_channels(png, info);
  r.bits = png_get_bit_depth(png, info);
  png_charp name = nullptr;
  int compression = 0;
  png_bytep profile = nullptr;
  png_uint_32 length = 0;
  // The profile belongs to libpng and goes away with the read struct, so it is copied out here.
  if (png_get_iCCP(png, info, &name, &compression, &profile, &length) != 0) {
    r.icc.assign(profile, profile + length);
  }
  png_uint_32 x = 0, y = 0;
  int unit = 0;
  if (png_get_pHYs(png, info, &x, &y, &unit) != 0) {
    r.x_per_unit = x;
    r.y_per_unit = y;
    r.unit = unit;
  }
  // No transformations are set, so rows arrive as stored, with 16-bit samples high byte first.
  const std::size_t row_bytes = png_get_rowbytes(png, info);
  std::vector<std::uint8_t> rows(row_bytes * r.height);
  std::vector<png_bytep> pointers(r.height);
  for (int y2 = 0; y2 < r.height; ++y2) pointers[y2] = rows.data() + row_bytes * y2;
  png_read_image(png, pointers.data());
  // Reads on to the end of the file, so a damaged or missing ending fails the read too.
  png_read_end(png, nullptr);
  png_destroy_read_struct(&png, &info, nullptr);
  // Needs 8 or 16 bits; a lower depth would make the step 0 and the loop endless.
  const int bytes = r.bits / 8;
  for (std::size_t i = 0; i < rows.size(); i += bytes) {
    // The bytes 0x12 0x34 become 0x1234.
    r.samples.push_back(bytes == 2 ? static_cast<std::uint16_t>(rows[i] << 8 | rows[i + 1])
                                   : rows[i]);
  }
  return r;
}

// Asks for 16-bit samples whatever the file holds, then scales 8-bit ones back. A file that cannot
// be opened or read gives an empty Read.
Read ReadWithOiio(const fs::path& path) {
  Read r;
  OIIO::ImageSpec config;
  config.attribute("oiio:UnassociatedAlpha", 1);  // the samples as stored
  auto in = OIIO::ImageInput::open(path.string(), &config);
  if (!in) return r;
  const OIIO::ImageSpec& spec = in->spec();
  r.width = spec.width;
  r.height = spec.height;
  r.channels = spec.nchannels;
  r.bits = spec.format == OIIO::TypeDesc::UINT16 ? 16 : 8;
  r.samples.resize(static_cast<std::size_t>(r.width) * r.height * r.channels);
  if (!in->read_image(0, 0, 0, r.channels, OIIO::TypeDesc::UINT16, r.samples.data())) return {};
  if (r.bits == 8) {
    // Widening 8 bits to 16 multiplies by 257, since 255 * 257 = 65535, so the division is exact:
    // 200 is read as 51400 and returns to 200.
    for (auto& v : r.samples) v = static_cast<std::uint16_t>(v / 257);
  }
  if (const auto* icc = spec.find_attribute("ICCProfile")) {
    const auto* b = static_cast<const std::uint8_t*>(icc->data());
    r.icc.assign(b, b + icc->type().size() * static_cast<std::size_t>(icc->nvalues()));
  }
  return r;
}

// ffmpeg's own PNG decoder, to raw samples of the same channels and depth.
std::vector<std::uint16_t> ReadWithFfmpeg(const fs::path& path, int channels, int bits) {
  // bits / 16 picks the row, 0 for 8 bits and 1 for 16, and the channel count picks the column, so
  // column 0 is only a filler. Four channels of 16 bits give rgba64be. The 16-bit formats are
  // big-endian, which the loop below depends on.
  static const char* kFormats[2][5] = {{"", "gray", "ya8", "rgb24", "rgba"},
                                       {"", "gray16be", "ya16be", "rgb48be", "rgba64be"}};
  const fs::path raw = path.string() + ".raw";
  // The cases of a test reuse one path, so -y is needed to replace the raw file of the case
  // before.
  const std::string command = "ffmpeg -v error -y -i " + file_test::Quote(path.string()) +
                              " -f rawvideo -pix_fmt " + kFormats[bits / 16][channels] + " " +
                              file_test::Quote(raw.string());
  // A failed command gives no samples, which the caller's comparison then reports.
  if (std::system(command.c_str()) != 0) return {};
  const std::string bytes = file_test::ReadText(raw);
  std::vector<std::uint16_t> samples;
  for (std::size_t i = 0; i + bits / 8 <= bytes.size(); i += bits / 8) {
    // char may be signed, and without the cast a byte of 0xff would become -1 and spoil the value.
    const auto byte = [&](std::size_t k) { return static_cast<std::uint8_t>(bytes[k]); };
    samples.push_back(bits == 16 ? static_cast<std::uint16_t>(byte(i) << 8 | byte(i + 1))
                                 : byte(i));
  }
  return samples;
}

class PngWriterTest : public testing::Test {
 protected:
  void SetUp() override {
    // The process id and the test name give each test its own directory, so the fixed file names
    // used in it cannot clash.
    dir_ =
        fs::temp_directory_path() / ("png_writer_test_" + std::to_string(::getpid()) + "_" +
                                     testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::create_directories(dir_);
  }
  void TearDown() override { fs::remove_all(dir_); }
  fs::path dir_;
};

struct Case {
  const char* label;
  int width, height, channels, bits, level;
  int threads;
  std::size_t band_bytes;  // small values force many bands, down to one row each
  bool metadata;
};

TEST_F(PngWriterTest, ReadsBackTheSameThroughLibpngOpenImageIoAndFfmpeg) {
  // A row in the file is one filter byte and its samples: 50 rgba16 pixels take 1 + 50 * 8 = 401
  // bytes, so two rows make 802. A band size of 1 is smaller than a row.
  const Case cases[] = {
      {"rgba8, one band", 64, 40, 4, 8, 4, 1, 0, false},
      {"rgba8, 5 bands on 3 threads, metadata", 97, 61, 4, 8, 4, 3, 5000, true},
      {"rgb8, a band per row", 33, 17, 3, 8, 6, 4, 1, true},
      {"rgba16, bands of 2 rows, stored", 50, 31, 4, 16, 0, 8, 2 * (1 + 50 * 8), true},
      {"rgb16, 4 bands, level 9", 120, 90, 3, 16, 9, 4, 16000, false},
      {"grey8 and alpha, 3 bands", 80, 30, 2, 8, 1, 3, 1000, false},
      {"grey16, one row", 300, 1, 1, 16, 4, 8, 1, false},  // an RGB profile fits no grey file
  };
  ImageMetadata metadata;
  metadata.icc_profile = ReadWithOiio(VADOZADI_SOURCE_DIR "/docs/examples/chelsea.png").icc;
  ASSERT_GT(metadata.icc_profile.size(), 1000u);  // a real profile: libpng checks its header
  // The two resolutions differ so that swapped axes would show.
  metadata.x_resolution = 300;
  metadata.y_resolution = 150;
  metadata.resolution_unit = "in";
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    const auto samples = Samples(c.width, c.height, c.channels, c.bits);
    PngPicture picture;
    picture.width = c.width;
    picture.height = c.height;
    picture.channels = c.channels;
    picture.bits = c.bits;
    const std::size_t per_row = static_cast<std::size_t>(c.width) * c.channels;
    // Fills out with row y as PNG stores it. It only reads shared data and writes to out, so the
    // rows can be asked for in any order.
    picture.row = [&](std::int32_t y, std::uint8_t* out) {
      for (std::size_t i = 0; i < per_row; ++i) {
        const std::uint16_t v = samples[y * per_row + i];
        // A 16-bit sample goes high byte first, 0x1234 as 0x12 0x34; an 8-bit one is just the low
        // byte.
        if (c.bits == 16) *out++ = static_cast<std::uint8_t>(v >> 8);
        *out++ = static_cast<std::uint8_t>(v);
      }
    };
    PngSettings settings;
    settings.level = c.level;
    settings.threads = c.threads;
    settings.band_bytes = c.band_bytes;
    // A pointer, so metadata is declared outside the loop and outlives the write.
    if (c.metadata) settings.metadata = &metadata;
    std::vector<float> progress;
    settings.progress = [&](float done) { progress.push_back(done); };
    const fs::path path = dir_ / "out.png";
    WriteTo(path, picture, settings);

    const Read png = ReadWithLibpng(path);
    EXPECT_EQ(png.width, c.width);
    EXPECT_EQ(png.height, c.height);
    EXPECT_EQ(png.channels, c.channels);
    EXPECT_EQ(png.bits, c.bits);
    // Three independent decoders have to agree with the source samples, so a file that only one of
    // them tolerates fails.
    EXPECT_EQ(png.samples, samples);
    const Read oiio = ReadWithOiio(path);
    EXPECT_EQ(oiio.samples, samples);
    EXPECT_EQ(ReadWithFfmpeg(path, c.channels, c.bits), samples);
    if (c.metadata) {
      EXPECT_EQ(png.icc, metadata.icc_profile);
      EXPECT_EQ(oiio.icc, metadata.icc_profile);
      // pHYs has no unit for inches, so the resolution is stored per metre, rounded to a whole
      // number.
      EXPECT_EQ(png.unit, PNG_RESOLUTION_METER);
      EXPECT_EQ(png.x_per_unit, 11811u);  // 300 per inch: 300 / 0.0254 m
      EXPECT_EQ(png.y_per_unit, 5906u);   // 150 / 0.0254 = 5905.5
    } else {
      EXPECT_TRUE(png.icc.empty());
      // -1 is Read's initial value, kept only when the file has no pHYs.
      EXPECT_EQ(png.unit, -1);
    }
    ASSERT_FALSE(progress.empty());
    // The final report has to be exactly 1, not just close to it.
    EXPECT_EQ(progress.back(), 1.0f);
  }
}

// The bands are one stream: the same picture gives the same pixels at any band count, and on a
// photograph the file grows only a little with the bands (each starts without earlier rows to
// refer to).
TEST_F(PngWriterTest, BandsCostLittleSize) {
  const Read photo = ReadWithOiio(VADOZADI_SOURCE_DIR "/docs/examples/coffee.png");
  // The picture below is fixed at 3 channels. This also stops the test if the photograph could not
  // be read, as channels is then 0.
  ASSERT_EQ(photo.channels, 3);
  PngPicture picture{photo.width, photo.height, 3, 8, [&](std::int32_t y, std::uint8_t* out) {
                       const std::size_t n = static_cast<std::size_t>(photo.width) * 3;
                       for (std::size_t i = 0; i < n; ++i) {
                         out[i] = static_cast<std::uint8_t>(photo.samples[y * n + i]);
                       }
                     }};
  PngSettings one;
  one.threads = 1;
  PngSettings four;
  four.threads = 4;
  four.band_bytes = 1;
  const auto single = WriteTo(dir_ / "one.png", picture, one);
  const auto banded = WriteTo(dir_ / "four.png", picture, four);
  // Shows that the band settings changed the stream; otherwise the checks below would compare a
  // file with itself.
  EXPECT_NE(single, banded);
  // Allows less than 1% of growth: a single-band file of 500000 bytes lets the banded one stay
  // below 505000.
  EXPECT_LT(static_cast<double>(banded.size()), single.size() * 1.01);
  EXPECT_EQ(ReadWithLibpng(dir_ / "four.png").samples, photo.samples);
  EXPECT_EQ(ReadWithLibpng(dir_ / "one.png").samples, photo.samples);
}

// What the row callback throws reaches the caller; nothing is written after it.
TEST_F(PngWriterTest, AFailedRowFailsTheWrite) {
  // Row 40 throws; the others are filled with 64 * 3 = 192 bytes of the value 9.
  PngPicture picture{64, 64, 3, 8, [](std::int32_t y, std::uint8_t* out) {
                       if (y == 40) throw std::runtime_error("row 40 is missing");
                       std::fill_n(out, 64 * 3, std::uint8_t{9});
                     }};
  // Small bands let the early rows reach the sink before row 40 fails, which the count at the end
  // depends on.
  PngSettings settings;
  settings.threads = 4;
  settings.band_bytes = 1;
  std::size_t written = 0;
  // EXPECT_THROW checks only the type, so the inner catch compares the text and throws again for
  // the macro to see.
  EXPECT_THROW(
      {
        try {
          EncodePng(picture, settings, [&](const void*, std::size_t size) { written += size; });
        } catch (const std::runtime_error& e) {
          EXPECT_STREQ(e.what(), "row 40 is missing");
          throw;
        }
      },
      std::runtime_error);
  EXPECT_GT(written, 0u);  // the bands before row 40
}

// An empty string gives the default, level 4. The zip prefix may be left out and is matched in
// either case. Levels run from 0 to 9, so zip:10 and zip:-1 are refused, and so is a prefix with
// no number.
TEST(PngLevelTest, TakesZipLevelsAndRefusesTheRest) {
  EXPECT_EQ(PngLevel(""), 4);
  EXPECT_EQ(PngLevel("zip:0"), 0);
  EXPECT_EQ(PngLevel("ZIP:9"), 9);
  EXPECT_EQ(PngLevel("7"), 7);
  for (const char* bad : {"zip", "zip:10", "jpeg:90", "zip:-1", "none"}) {
    EXPECT_THROW(PngLevel(bad), std::runtime_error) << bad;
  }
}

// The tool's host images at each depth: the same samples OpenImageIO's own PNG writer gives
// for them, 16-bit and float scaled as it scales them.
TEST_F(PngWriterTest, HostImagesMatchOpenImageIosConversion) {
  using refhost::Depth;
  const int width = 37, height = 23;
  for (const Depth depth : {Depth::k8, Depth::k16, Depth::kFloat}) {
    SCOPED_TRACE(refhost::DepthName(depth));
    refhost::OwnedImage image(width, height, depth);
    std::vector<float> rgba;  // what OpenImageIO is handed, in 0..1 of its format
    for (int y = 0; y < height; ++y) {
      for (int x = 0; x < width; ++x) {
        // Each channel repeats with its own period of k (97, 101, 5 and 11), so swapped channels
        // would show. Dividing by the period less one makes the values span 0 to 1.
        const int k = y * width + x;
        const float v[4] = {(k % 97) / 96.0f, ((k * 13) % 101) / 100.0f, (k % 5) / 4.0f,
                            ((k * 7) % 11) / 10.0f};
        if (depth == Depth::k8) {
          // v is in the order red, green, blue, alpha, while the host pixel is initialised with
          // alpha first.
          auto& p = reinterpret_cast<Pixel8*>(image.Row(y))[x];
          p = Pixel8{static_cast<std::uint8_t>(v[3] * 255), static_cast<std::uint8_t>(v[0] * 255),
                     static_cast<std::uint8_t>(v[1] * 255), static_cast<std::uint8_t>(v[2] * 255)};
        } else if (depth == Depth::k16) {
          auto& p = reinterpret_cast<Pixel16*>(image.Row(y))[x];
          // 32768 is full scale; a few above it must clamp
          const auto h = [&](float f) { return static_cast<std::uint16_t>(f * 33000); };
          p = Pixel16{h(v[3]), h(v[0]), h(v[1]), h(v[2])};
        } else {
          // f maps 0 to -0.1 and 1 to 1.1, so both ends have to be clamped on writing.
          auto& p = reinterpret_cast<PixelF*>(image.Row(y))[x];
          // out of range on both sides, and exact halves of a 16-bit step
          const auto f = [&](float a) { return a * 1.2f - 0.1f; };
          p = PixelF{f(v[3]), f(v[0]), f(v[1]), (k % 3) / 65535.0f * 0.5f + 0.25f};
        }
      }
    }
    WriteImage((dir_ / "ours.png").string(), image);
    const Read ours = ReadWithLibpng(dir_ / "ours.png");
    ASSERT_EQ(ours.channels, 4);
    // Only 8-bit images give an 8-bit file; float is stored as 16 bits, like 16-bit images.
    ASSERT_EQ(ours.bits, depth == Depth::k8 ? 8 : 16);
    // OpenImageIO's writer fed the same values the tool fed it before it had its own writer.
    std::vector<float> values;
    std::vector<std::uint16_t> expected;
    for (int y = 0; y < height; ++y) {
      for (int x = 0; x < width; ++x) {
        if (depth == Depth::k8) {
          const auto& p = reinterpret_cast<const Pixel8*>(image.Row(y))[x];
          // 8-bit samples are not scaled, only put into the file's order.
          expected.insert(expected.end(), {p.red, p.green, p.blue, p.alpha});
        } else if (depth == Depth::k16) {
          const auto& p = reinterpret_cast<const Pixel16*>(image.Row(y))[x];
          for (const std::uint16_t h : {p.red, p.green, p.blue, p.alpha}) {
            // Clamps to full scale, then scales to 65535, with 16384 added as half the divisor to
            // round to nearest. 33000 is clamped to 32768 and gives 65535; 16384 gives 32768.
            const std::uint64_t c = std::min<std::uint64_t>(h, 32768);
            expected.push_back(static_cast<std::uint16_t>((c * 65535 + 16384) / 32768));
          }
        } else {
          const auto& p = reinterpret_cast<const PixelF*>(image.Row(y))[x];
          // Passed on unclamped, so the range and the rounding are left to OpenImageIO.
          values.insert(values.end(), {p.red, p.green, p.blue, p.alpha});
        }
      }
    }
    // Only float needs OpenImageIO's writer for its expected samples; the integer depths were
    // worked out above.
    if (depth == Depth::kFloat) {
      auto out = OIIO::ImageOutput::create("png");
      OIIO::ImageSpec spec(width, height, 4, OIIO::TypeDesc::UINT16);
      // Without this the PNG writer takes the colours as already multiplied by alpha and divides
      // it out, which would change them.
      spec.attribute("oiio:UnassociatedAlpha", 1);
      const std::string theirs = (dir_ / "theirs.png").string();
      ASSERT_TRUE(out->open(theirs, spec));
      ASSERT_TRUE(out->write_image(OIIO::TypeDesc::FLOAT, values.data()));
      // Closing finishes the file, so it has to come before the read below.
      ASSERT_TRUE(out->close());
      expected = ReadWithLibpng(theirs).samples;
      // ReadWithLibpng returns no samples on failure, so this stops a bad reference file from
      // being blamed on the tool's output.
      ASSERT_FALSE(expected.empty());
    }
    EXPECT_EQ(ours.samples, expected);
  }
}

}  // namespace
}  // namespace vadozadi::tools
