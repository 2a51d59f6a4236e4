// SPDX-License-Identifier: MIT
// The fast PNG reader against OpenImageIO's read of the same file (the same bytes without an
// extension go to the library): the same pixels, depth, channels, metadata and refusals.
#include <gtest/gtest.h>
#include <png.h>
#include <unistd.h>
#include <zlib.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "refhost/image.h"
#include "tests/tools/file_test_support.h"
#include "tools/errors.h"
#include "tools/image_reader.h"
#include "tools/png_reader.h"

namespace vadozadi::tools {
namespace {

namespace fs = std::filesystem;
using Bytes = std::vector<std::uint8_t>;

// Builds PNG files in memory with libpng, damages some of them, and stores each under two names,
// so that ReadImage goes through the fast reader for one and OpenImageIO for the other. WritePng
// turns a layout and extra chunks into bytes, Put stores both copies, and ExpectSame compares what
// the two reads give. A direct call to DecodePng shows whether the fast reader took the file or
// handed it over. Put has to run before the reads of each case, because the cases of a test share
// the same two paths.
struct Layout {
  int width = 23, height = 17;
  int color_type = PNG_COLOR_TYPE_RGB_ALPHA;
  int bits = 8;
  int filters = PNG_ALL_FILTERS;
  bool interlaced = false;
  bool transparency = false;  // a tRNS chunk
  // At most 16, the number of colours WritePng prepares. 0 also selects its non-palette samples
  // and its single-colour form of tRNS.
  int palette = 0;            // entries, for PNG_COLOR_TYPE_PALETTE
};

// Extra chunks before the pixels, written as they are.
struct Extra {
  // Borrowed, so the bytes must stay alive until WritePng has run; null leaves out the iCCP chunk.
  const Bytes* icc = nullptr;
  // 0 is a real unit, PNG_RESOLUTION_UNKNOWN, so absence needs a negative number.
  int phys_unit = -1;  // -1: no pHYs
  png_uint_32 phys_x = 0, phys_y = 0;
  Bytes exif;
  std::string text_key, text_value;
};

int Channels(int color_type) {
  switch (color_type) {
    case PNG_COLOR_TYPE_GRAY:
      return 1;
    case PNG_COLOR_TYPE_GRAY_ALPHA:
      return 2;
    case PNG_COLOR_TYPE_RGB:
      return 3;
    case PNG_COLOR_TYPE_RGB_ALPHA:
      return 4;
    default:
      return 1;  // palette indices
  }
}

// A PNG written by libpng itself, with the layout's filters and chunks.
Bytes WritePng(const Layout& l, const Extra& e) {
  Bytes out;
  // With no error function given, libpng's default one jumps to the setjmp below. The empty
  // callback swallows its warnings.
  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr,
                                            [](png_structp, png_const_charp) {});
  png_infop info = png_create_info_struct(png);
  png_set_benign_errors(png, 1);  // a real camera profile that libpng calls "known incorrect"
  const int channels = Channels(l.color_type);
  // Bits are rounded up to whole bytes: 23 grey pixels of 1 bit give (23 + 7) / 8 = 3 bytes.
  const std::size_t row_bytes = (static_cast<std::size_t>(l.width) * channels * l.bits + 7) / 8;
  std::vector<Bytes> rows(l.height, Bytes(row_bytes));
  for (int y = 0; y < l.height; ++y) {
    for (std::size_t i = 0; i < row_bytes; ++i) {
      // For a palette the first term is multiplied by 0, leaving (i + y) % palette, so no index
      // goes past the last entry. Otherwise the sum wraps at 256. Neighbouring rows differ, which
      // gives the filters that look at the row above real work.
      rows[y][i] = static_cast<std::uint8_t>((i * 7 + y * 13 + (i * y) % 5) * (l.palette ? 0 : 1) +
                                             (l.palette ? (i + y) % l.palette : 0));
    }
  }
  // These point into rows, which must not be resized before png_write_image has used them.
  std::vector<png_bytep> pointers;
  for (auto& row : rows) pointers.push_back(row.data());
  png_color colours[16];
  for (int i = 0; i < 16; ++i)
    colours[i] = {static_cast<png_byte>(i * 16), 7, static_cast<png_byte>(255 - i)};
  // Declared before setjmp, like out, rows and pointers, so that no object with a destructor comes
  // to life in the stretch a longjmp can leave.
  png_color_16 transparent{};
  png_byte alphas[4] = {0, 80, 160, 255};
  png_text text{};
  // Any libpng error below returns here a second time, and the caller gets an empty vector.
  if (setjmp(png_jmpbuf(png))) {
    png_destroy_write_struct(&png, &info);
    return {};
  }
  png_set_write_fn(
      png, &out,
      [](png_structp p, png_bytep data, png_size_t size) {
        auto* o = static_cast<Bytes*>(png_get_io_ptr(p));
        o->insert(o->end(), data, data + size);
      },
      nullptr);
  // The header goes first because the palette and transparency calls below are interpreted by its
  // colour type.
  png_set_IHDR(png, info, l.width, l.height, l.bits, l.color_type,
               l.interlaced ? PNG_INTERLACE_ADAM7 : PNG_INTERLACE_NONE,
               PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
  png_set_filter(png, PNG_FILTER_TYPE_BASE, l.filters);
  if (l.palette) png_set_PLTE(png, info, colours, l.palette);
  if (l.transparency) {
    if (l.palette) {
      // Entries 0 to 3 get these alphas; PNG treats palette entries without one as opaque.
      png_set_tRNS(png, info, alphas, 4, nullptr);
    } else {
      // Grey files use gray, RGB files the three colour fields. Green and blue stay 0 from the
      // initialiser, so the RGB key is (3, 0, 0).
      transparent.gray = 3;
      transparent.red = 3;
      png_set_tRNS(png, info, nullptr, 0, &transparent);
    }
  }
  if (e.icc) {
    png_set_iCCP(png, info, "Embedded Profile", 0, e.icc->data(),
                 static_cast<png_uint_32>(e.icc->size()));
  }
  if (e.phys_unit >= 0) png_set_pHYs(png, info, e.phys_x, e.phys_y, e.phys_unit);
  if (!e.exif.empty()) {
    png_set_eXIf_1(png, info, static_cast<png_uint_32>(e.exif.size()),
                   const_cast<png_bytep>(e.exif.data()));
  }
  if (!e.text_key.empty()) {
    text.compression = PNG_TEXT_COMPRESSION_NONE;
    text.key = const_cast<char*>(e.text_key.c_str());
    text.text = const_cast<char*>(e.text_value.c_str());
    png_set_text(png, info, &text, 1);
  }
  png_write_info(png, info);
  // PNG stores the high byte first, so the row bytes 0x34 0x12 go into the file as 0x12 0x34. The
  // swap is a row transformation and leaves the chunks already written alone.
  if (l.bits == 16) png_set_swap(png);  // the rows hold little-endian samples
  // This runs all the Adam7 passes itself, so an interlaced layout needs no loop here.
  png_write_image(png, pointers.data());
  png_write_end(png, nullptr);
  png_destroy_write_struct(&png, &info);
  return out;
}

// A little-endian Exif block with one IFD: Orientation, and optionally XResolution.
Bytes Exif(int orientation, bool with_resolution) {
  const std::size_t count = with_resolution ? 2 : 1;
  // The sum is the header, the entry count, 12 bytes for each entry and the link to the next IFD.
  // Two entries give 8 + 2 + 24 + 4 = 38, and the block is then 46 bytes. The link stays 0, which
  // ends the chain.
  const std::size_t values = 8 + 2 + 12 * count + 4;  // where the rational goes
  Bytes b(values + (with_resolution ? 8 : 0), 0);
  // Writes the low byte first: put(2, 42, 2) stores 0x2a at offset 2 and 0x00 at offset 3.
  const auto put = [&b](std::size_t at, std::uint32_t v, int size) {
    for (int k = 0; k < size; ++k) b[at + k] = static_cast<std::uint8_t>(v >> (8 * k));
  };
  b[0] = b[1] = 'I';
  put(2, 42, 2);
  put(4, 8, 4);  // the first IFD
  put(8, static_cast<std::uint32_t>(count), 2);
  // An entry is tag, type, count and value at offsets 0, 2, 4 and 8 from its start. A SHORT fits
  // in the value field itself, so the orientation goes to 10 + 8 = 18.
  put(10, 0x0112, 2);  // Orientation: one SHORT
  put(12, 3, 2);
  put(14, 1, 4);
  put(18, static_cast<std::uint32_t>(orientation), 2);
  if (with_resolution) {
    put(22, 0x011a, 2);  // XResolution: one RATIONAL, 200/1
    put(24, 5, 2);
    put(26, 1, 4);
    // A RATIONAL takes 8 bytes and the value field holds 4, so the field gives the offset of the
    // numbers, 38, instead.
    put(30, static_cast<std::uint32_t>(values), 4);
    put(values, 200, 4);
    put(values + 4, 1, 4);
  }
  return b;
}

// Keeps only the address of icc, so the argument must be a vector that outlives the WritePng call,
// not a temporary.
Extra WithIcc(const Bytes& icc) {
  Extra e;
  e.icc = &icc;
  return e;
}
Extra WithPhys(int unit, png_uint_32 x, png_uint_32 y) {
  Extra e;
  e.phys_unit = unit;
  e.phys_x = x;
  e.phys_y = y;
  return e;
}
Extra WithExif(Bytes exif) {
  Extra e;
  e.exif = std::move(exif);
  return e;
}
Extra WithText(std::string key, std::string value) {
  Extra e;
  e.text_key = std::move(key);
  e.text_value = std::move(value);
  return e;
}

class PngReaderTest : public testing::Test {
 protected:
  void SetUp() override {
    // The process id and the test name keep parallel runs and other tests out of this directory.
    dir_ =
        fs::temp_directory_path() / ("png_reader_test_" + std::to_string(::getpid()) + "_" +
                                     testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::create_directories(dir_);
  }
  void TearDown() override { fs::remove_all(dir_); }
  // The file as ours.png (the fast reader) and as "library" (OpenImageIO's reader).
  void Put(const Bytes& bytes) {
    // The stream is a temporary that closes at the end of this statement, so the data is on file
    // before the copy below reads it.
    std::ofstream(dir_ / "ours.png", std::ios::binary)
        .write(reinterpret_cast<const char*>(bytes.data()),
               static_cast<std::streamsize>(bytes.size()));
    // Tests call Put once per case, and without overwrite_existing the second copy would throw.
    fs::copy_file(dir_ / "ours.png", dir_ / "library", fs::copy_options::overwrite_existing);
  }
  std::string Ours() const { return (dir_ / "ours.png").string(); }
  std::string Library() const { return (dir_ / "library").string(); }
  fs::path dir_;
};

// The checks are EXPECT, so one case can report several differing fields at once. Pixels are
// compared byte for byte, with no tolerance.
void ExpectSame(const LoadedImage& ours, const LoadedImage& library) {
  EXPECT_EQ(ours.file_depth, library.file_depth);
  EXPECT_EQ(ours.channels, library.channels);
  EXPECT_EQ(ours.image.width(), library.image.width());
  EXPECT_EQ(ours.image.height(), library.image.height());
  EXPECT_EQ(ours.image.PackedBytes(), library.image.PackedBytes());
  EXPECT_EQ(ours.metadata.icc_profile, library.metadata.icc_profile);
  EXPECT_EQ(ours.metadata.orientation, library.metadata.orientation);
  EXPECT_EQ(ours.metadata.x_resolution, library.metadata.x_resolution);
  EXPECT_EQ(ours.metadata.y_resolution, library.metadata.y_resolution);
  EXPECT_EQ(ours.metadata.resolution_unit, library.metadata.resolution_unit);
}

TEST_F(PngReaderTest, PixelsAsTheLibraryReadsThem) {
  struct Row {
    const char* label;
    Layout layout;
    bool fast = true;  // taken by the fast reader, else handed to the library
  };
  // Members left out keep Layout's defaults, so {} is a 23 x 17 RGBA file of 8 bits with adaptive
  // filters.
  const Row rows[] = {
      {"rgba8, adaptive filters", {}},
      {"rgb8, sub", {31, 9, PNG_COLOR_TYPE_RGB, 8, PNG_FILTER_SUB}},
      {"rgb8, up", {31, 9, PNG_COLOR_TYPE_RGB, 8, PNG_FILTER_UP}},
      {"rgba8, average", {31, 9, PNG_COLOR_TYPE_RGB_ALPHA, 8, PNG_FILTER_AVG}},
      {"rgba8, paeth", {31, 9, PNG_COLOR_TYPE_RGB_ALPHA, 8, PNG_FILTER_PAETH}},
      {"rgba16, paeth", {19, 11, PNG_COLOR_TYPE_RGB_ALPHA, 16, PNG_FILTER_PAETH}},
      {"rgb16, average", {19, 11, PNG_COLOR_TYPE_RGB, 16, PNG_FILTER_AVG}},
      {"grey8, every filter", {40, 30, PNG_COLOR_TYPE_GRAY, 8}},
      {"grey16 and alpha, sub", {40, 30, PNG_COLOR_TYPE_GRAY_ALPHA, 16, PNG_FILTER_SUB}},
      {"grey8 and alpha, none", {40, 30, PNG_COLOR_TYPE_GRAY_ALPHA, 8, PNG_FILTER_NONE}},
      {"one pixel", {1, 1, PNG_COLOR_TYPE_RGB, 8}},
      // The library's own: interlaced, palette, fewer bits, transparency.
      {"interlaced", {23, 17, PNG_COLOR_TYPE_RGB, 8, PNG_ALL_FILTERS, true}, false},
      {"palette", {23, 17, PNG_COLOR_TYPE_PALETTE, 8, PNG_ALL_FILTERS, false, false, 16}, false},
      {"palette with alpha",
       {23, 17, PNG_COLOR_TYPE_PALETTE, 4, PNG_ALL_FILTERS, false, true, 16},
       false},
      {"grey 1 bit", {23, 17, PNG_COLOR_TYPE_GRAY, 1}, false},
      {"rgb with a transparent colour",
       {23, 17, PNG_COLOR_TYPE_RGB, 8, PNG_ALL_FILTERS, false, true},
       false},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.label);
    const Bytes file = WritePng(row.layout, {});
    Put(file);
    // The pixels are thrown away; only whether there is a result matters. Without this check a row
    // meant for the fast reader could pass with the library doing both reads.
    EXPECT_EQ(DecodePng(file, [](std::int32_t, std::int32_t, int, int) {}).has_value(), row.fast);
    // Once with no depth asked for and once as float, so the conversion to another depth is
    // compared too.
    for (const auto depth :
         {std::optional<refhost::Depth>{}, std::optional{refhost::Depth::kFloat}}) {
      ExpectSame(ReadImage(Ours(), depth), ReadImage(Library(), depth));
    }
  }
}

TEST_F(PngReaderTest, MetadataAsTheLibraryReadsIt) {
  const LoadedImage photo =
      ReadImage(VADOZADI_SOURCE_DIR "/docs/examples/chelsea.png", std::nullopt);
  const Bytes icc = photo.metadata.icc_profile;
  // Also guards broken_icc[0] below, which needs a non-empty profile.
  ASSERT_GT(icc.size(), 1000u);
  Bytes broken_icc = icc;
  // The length is big-endian, so this bit in its first byte puts it off by 2^24.
  broken_icc[0] ^= 1;  // its length field no longer matches: libpng drops it
  // 2835 per metre is 72 per inch: 2835 x 0.0254 = 72.009.
  Extra everything = WithPhys(PNG_RESOLUTION_METER, 2835, 2835);
  everything.icc = &icc;
  everything.exif = Exif(5, false);
  everything.text_key = "Title";
  everything.text_value = "t";
  struct Row {
    const char* label;
    Extra extra;
    int orientation;  // what both readers give
    bool fast = true;
  };
  const Row rows[] = {
      {"ICC profile", WithIcc(icc), 0},
      {"a profile libpng refuses", WithIcc(broken_icc), 0},
      {"300 x 150 per inch", WithPhys(PNG_RESOLUTION_METER, 11811, 5906), 0},
      {"96 per inch", WithPhys(PNG_RESOLUTION_METER, 3780, 3780), 0},
      {"an aspect ratio alone", WithPhys(PNG_RESOLUTION_UNKNOWN, 3, 2), 0},
      {"Exif orientation", WithExif(Exif(6, false)), 6},
      {"Exif orientation and resolution", WithExif(Exif(8, true)), 8, false},
      {"orientation as text", WithText("Orientation", "3"), 3, false},
      {"other text", WithText("Comment", "hello"), 0},
      {"everything", everything, 5},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.label);
    Put(WritePng({}, row.extra));
    const Bytes file = WritePng({}, row.extra);
    EXPECT_EQ(DecodePng(file, [](std::int32_t, std::int32_t, int, int) {}).has_value(), row.fast);
    const LoadedImage ours = ReadImage(Ours(), std::nullopt);
    ExpectSame(ours, ReadImage(Library(), std::nullopt));
    // ExpectSame would also pass if both readers missed the orientation, so the value itself is
    // checked.
    EXPECT_EQ(ours.metadata.orientation, row.orientation);
  }
}

// Every damaged file is refused as the library's PNG reader refuses it, with libpng's words
// (the fast reader hands it over); the memory check comes before any pixel is inflated.
TEST_F(PngReaderTest, RefusalsAsTheLibrarys) {
  const Bytes good = WritePng({64, 48, PNG_COLOR_TYPE_RGB, 8}, {});
  // Walks the chunks to the offset of the first IDAT's length field. A chunk is 4 bytes of length,
  // 4 of type, the data and 4 of CRC, hence the step of 12 plus the length. Starting after the
  // 8-byte signature, the 13-byte IHDR leads to 8 + 13 + 12 = 33.
  const std::size_t idat = [&] {
    for (std::size_t i = 8; i + 8 < good.size(); i += 12) {
      const std::size_t length =
          std::size_t{good[i]} << 24 | good[i + 1] << 16 | good[i + 2] << 8 | good[i + 3];
      if (std::string(good.begin() + i + 4, good.begin() + i + 8) == "IDAT") return i;
      i += length;
    }
    // No chunk can start at 0, where the signature is, so 0 means not found.
    return std::size_t{0};
  }();
  ASSERT_GT(idat, 0u);
  // Two length bytes are enough: the 48 rows of 1 + 64 x 3 bytes come to 9264 before compression,
  // far below 65536.
  const std::size_t idat_length = std::size_t{good[idat + 2]} << 8 | good[idat + 3];
  const auto flip = [&](std::size_t at) {
    Bytes b = good;
    b.at(at) ^= 0x40;
    return b;
  };
  struct Row {
    const char* label;
    Bytes file;
    const char* words;
  };
  // Offsets count from the start of a chunk, whose data begins 8 bytes in. Byte 8 + 8 + 3 is the
  // low byte of the width, so the flip turns 64 into 0, yet the CRC error is what gets reported.
  // Adding the data length and 3 reaches the last byte of the CRC. The truncated file keeps 32
  // bytes of pixel data.
  const Row rows[] = {
      {"signature", flip(1), "Not a PNG file"},
      {"header CRC", flip(8 + 8 + 3), "PNG read error: IHDR: CRC error"},
      {"pixel data CRC", flip(idat + 8 + idat_length + 3), "PNG read error: IDAT: CRC error"},
      {"pixel data", flip(idat + 8 + 20), "PNG read error: IDAT: invalid literal/lengths set"},
      {"truncated in the pixels", Bytes(good.begin(), good.begin() + idat + 40),
       "Read error: hit end of file"},
      {"empty", Bytes{}, "Not a PNG file"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.label);
    Put(row.file);
    std::string ours, library;
    try {
      ReadImage(Ours(), std::nullopt);
    } catch (const RunError& e) {
      ours = e.what();
    }
    try {
      ReadImage(Library(), std::nullopt);
    } catch (const RunError& e) {
      library = e.what();
    }
    // An empty string means the damaged file was read without an error, and the text comparisons
    // below need a message.
    ASSERT_FALSE(ours.empty());
    EXPECT_NE(ours.find(row.words), std::string::npos) << ours;
    // Where the library can sniff the file without its name, its words are the same.
    if (library.find("could not find a format reader") == std::string::npos) {
      // The messages quote the path, so ours is given the library's before the two are compared.
      const std::string name = "'" + Ours() + "'";
      ours.replace(ours.find(name), name.size(), "'" + Library() + "'");
      EXPECT_EQ(ours, library);
    }
  }
  Put(flip(idat + 8 + 20));  // damaged pixels behind a good header
  // The pixels need 64 x 48 x 3 = 9216 bytes, more than the limit. Inflating first would report
  // the damaged data instead, so the memory message shows which check ran first.
  ReadOptions small;
  small.memory_limit = 1024;
  try {
    ReadImage(Ours(), small);
    // Without this, a read that throws nothing would pass unnoticed.
    ADD_FAILURE() << "read with 1 KB";
  } catch (const RunError& e) {
    EXPECT_NE(std::string(e.what()).find("1 KB available"), std::string::npos) << e.what();
  }
}

}  // namespace
}  // namespace vadozadi::tools
