// SPDX-License-Identifier: MIT
// Image files read into the host's pixels: PNG through the fast reader, the rest (and every PNG
// it does not take) through the image library module; the memory check before decoding,
// channel order, alpha and 16-bit scaling.
#include "tools/image_reader.h"

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "tools/errors.h"
#include "tools/image_library.h"
#include "tools/input_checks.h"
#include "tools/memory_budget.h"
#include "tools/png_reader.h"
#include "tools/quiet_stderr.h"
#include "tools/text.h"

namespace vadozadi::tools {

using refhost::Depth;
using refhost::OwnedImage;

namespace {

// The file's interleaved values (grey, grey+alpha, RGB or RGBA) into the host's ARGB pixels,
// row by row through the pixel type: no per-pixel dispatch on the depth.
template <class Pixel, class Value, class Channel, class Convert>
void PlaceRows(OwnedImage& image, const Value* values, int n, Channel opaque, Convert convert) {
  const bool has_alpha = n == 2 || n == 4;
  const std::size_t width = static_cast<std::size_t>(image.width());
  for (int y = 0; y < image.height(); ++y) {
    auto* row = reinterpret_cast<Pixel*>(image.Row(y));
    const Value* p = values + static_cast<std::size_t>(y) * width * n;
    for (std::size_t x = 0; x < width; ++x, p += n) {
      const Channel grey = convert(p[0]);
      row[x].alpha = has_alpha ? convert(p[n - 1]) : opaque;
      row[x].red = grey;
      row[x].green = n >= 3 ? convert(p[1]) : grey;
      row[x].blue = n >= 3 ? convert(p[2]) : grey;
    }
  }
}

// The file's samples read as Value and placed into the host's pixels.
template <class Pixel, class Value, class Read, class Channel, class Convert>
void ReadRows(OwnedImage& image, int n, const Read& read, Channel opaque, Convert convert) {
  std::vector<Value> values(static_cast<std::size_t>(image.width()) * image.height() * n);
  constexpr Depth kType = sizeof(Value) == 1   ? Depth::k8
                          : sizeof(Value) == 2 ? Depth::k16
                                               : Depth::kFloat;
  read(kType, values.data());
  PlaceRows<Pixel>(image, values.data(), n, opaque, convert);
}

// The image handed over at `depth` when given.
LoadedImage AtDepth(LoadedImage loaded, std::optional<Depth> depth) {
  if (depth && *depth != loaded.file_depth)
    loaded.image = refhost::ConvertDepth(loaded.image, *depth);
  return loaded;
}

// Refuses, before any pixel is decoded, a file without pixels, with channels the host cannot
// take, too large for the host, or whose render needs more memory than the run may have.
void CheckSize(const std::string& where, int width, int height, int channels, Depth file_depth,
               const ReadOptions& options) {
  if (width <= 0 || height <= 0) {
    throw RunError(where + "it has no pixels (" + std::to_string(width) + "x" +
                   std::to_string(height) + ")");
  }
  if (channels < 1 || channels > 4) {
    throw RunError(where + std::to_string(channels) + " channels (1 to 4 are supported)");
  }
  if (static_cast<std::int64_t>(width) * height > (std::int64_t{1} << 28)) {
    throw RunError(where + std::to_string(width) + "x" + std::to_string(height) + " is too large");
  }
  {
    const Depth render_depth = options.depth.value_or(file_depth);
    const std::uint64_t needs =
        RenderPeakBytes(width, height, render_depth, channels,
                        render_depth == Depth::k8 && file_depth == Depth::k8 ? 1
                        : file_depth == Depth::kFloat                        ? 4
                                                                             : 2);
    std::uint64_t available = AvailableMemory();
    if (options.memory_limit != 0) available = std::min(available, options.memory_limit);
    if (needs > available) {
      throw RunError(where + std::to_string(width) + "x" + std::to_string(height) + " at " +
                     (render_depth == Depth::kFloat
                          ? std::string("float")
                          : refhost::DepthName(render_depth) + std::string(" bits")) +
                     " needs about " + FormatBytes(needs) + ", " + FormatBytes(available) +
                     " available");
    }
  }
}

// The 16-bit conversion of every reader: v * 32768 / 65535 rounded to nearest.
std::uint16_t From16(std::uint16_t v) {
  return static_cast<std::uint16_t>((2ull * v * 32768ull + 65535ull) / (2ull * 65535ull));
}

// A PNG's unfiltered rows into the host's pixels; load(row, i) gives sample i of a row.
template <class Pixel, class Channel, class Load>
void PlacePngRows(OwnedImage& image, const PngRows& rows, Channel opaque, Load load) {
  const int n = rows.channels;
  const bool has_alpha = n == 2 || n == 4;
  for (std::int32_t y = 0; y < rows.height; ++y) {
    auto* out = reinterpret_cast<Pixel*>(image.Row(y));
    const std::uint8_t* row = rows.Row(y);
    for (std::int32_t x = 0; x < rows.width; ++x) {
      const std::size_t i = static_cast<std::size_t>(x) * n;
      const Channel grey = load(row, i);
      out[x].alpha = has_alpha ? load(row, i + n - 1) : opaque;
      out[x].red = grey;
      out[x].green = n >= 3 ? load(row, i + 1) : grey;
      out[x].blue = n >= 3 ? load(row, i + 2) : grey;
    }
  }
}

// The whole file in memory.
std::vector<std::uint8_t> FileBytes(const std::string& path, const std::string& where) {
  std::ifstream in(path, std::ios::binary);
  std::vector<std::uint8_t> bytes;
  if (in) {
    in.seekg(0, std::ios::end);
    const std::streamoff size = in.tellg();
    in.seekg(0);
    if (size > 0) {
      bytes.resize(static_cast<std::size_t>(size));
      in.read(reinterpret_cast<char*>(bytes.data()), size);
    }
  }
  if (!in) throw RunError(where + "the file could not be read");
  return bytes;
}

// True when a PNG file carries an animation control chunk (APNG): readers that know no APNG
// would give its default image alone. The chunk comes before the first image data.
bool IsAnimatedPng(const std::string& path) {
  std::FILE* file = std::fopen(path.c_str(), "rb");
  if (file == nullptr) return false;
  unsigned char header[8];
  bool animated = false;
  if (std::fread(header, 1, 8, file) == 8) {
    unsigned char chunk[8];
    while (std::fread(chunk, 1, 8, file) == 8) {
      const std::uint32_t length = (std::uint32_t{chunk[0]} << 24) |
                                   (std::uint32_t{chunk[1]} << 16) |
                                   (std::uint32_t{chunk[2]} << 8) | chunk[3];
      const std::string type(reinterpret_cast<const char*>(chunk + 4), 4);
      if (type == "acTL") animated = true;
      if (animated || type == "IDAT" || type == "IEND") break;
      if (std::fseek(file, static_cast<long>(length) + 4, SEEK_CUR) != 0) break;
    }
  }
  std::fclose(file);
  return animated;
}

// Refuses an animation: the render would take its first frame alone, in silence.
void RefuseAnimation(const std::string& where) {
  throw RunError(where +
                 "it is an animation: not supported (convert it to a video or an image sequence "
                 "first)");
}

// A PNG through the fast reader (png_reader.h); none when it does not take the file.
std::optional<LoadedImage> ReadPngFast(const std::string& path, const ReadOptions& options,
                                       const std::string& where) {
  const std::vector<std::uint8_t> file = FileBytes(path, where);
  std::optional<PngRows> rows =
      DecodePng(file, [&](std::int32_t width, std::int32_t height, int channels, int bits) {
        CheckSize(where, width, height, channels, bits == 8 ? Depth::k8 : Depth::k16, options);
      });
  if (!rows) return std::nullopt;
  const Depth file_depth = rows->bits == 8 ? Depth::k8 : Depth::k16;
  OwnedImage image(rows->width, rows->height, file_depth);
  if (file_depth == Depth::k8) {
    PlacePngRows<Pixel8>(image, *rows, std::uint8_t{255},
                         [](const std::uint8_t* row, std::size_t i) { return row[i]; });
  } else {
    PlacePngRows<Pixel16>(
        image, *rows, std::uint16_t{32768}, [](const std::uint8_t* row, std::size_t i) {
          return From16(static_cast<std::uint16_t>(row[2 * i] << 8 | row[2 * i + 1]));
        });
  }
  if (options.progress) options.progress(1.0f);
  rows->metadata.channels = rows->channels;
  return LoadedImage{std::move(image), file_depth, rows->channels, std::move(rows->metadata)};
}

}  // namespace

LoadedImage ReadImage(const std::string& path, std::optional<Depth> depth) {
  ReadOptions options;
  options.depth = depth;
  return ReadImage(path, options);
}

LoadedImage ReadImage(const std::string& path, const ReadOptions& options) {
  const std::string where = "cannot read image '" + path + "': ";
  CheckInputFile(path, "image");
  if (Extension(path) == ".png") {
    if (IsAnimatedPng(path)) RefuseAnimation(where);
    if (std::optional<LoadedImage> loaded = ReadPngFast(path, options, where)) {
      return AtDepth(std::move(*loaded), options.depth);
    }
  }
  QuietStderr quiet;
  ImageLibrary& library = TheImageLibrary();
  std::string error;
  std::unique_ptr<LibraryReader> in = library.Open(
      path, FormatHint(path),
      [&path](const std::string& format) {
        if (format.empty() || format == "dpx") CheckDpxHeader(path);
      },
      error);
  if (!in) throw RunError(where + error);
  const LibraryHeader& header = in->header();
  if (header.animated || (header.format == "png" && IsAnimatedPng(path))) RefuseAnimation(where);
  CheckSize(where, header.width, header.height, header.channels, header.depth, options);
  const Depth file_depth = header.depth;
  const int n = header.channels;
  OwnedImage image(header.width, header.height, file_depth);
  const auto read = [&](Depth type, void* samples) {
    error = in->Read(type, samples, options.progress);
  };
  if (file_depth == Depth::k8) {
    ReadRows<Pixel8, std::uint8_t>(image, n, read, std::uint8_t{255},
                                   [](std::uint8_t v) { return v; });
  } else if (file_depth == Depth::k16) {
    ReadRows<Pixel16, std::uint16_t>(image, n, read, std::uint16_t{32768}, &From16);
  } else {
    ReadRows<PixelF, float>(image, n, read, 1.0f, [](float v) { return v; });
  }
  if (options.progress) options.progress(1.0f);
  if (!error.empty()) throw RunError(where + error);
  ImageMetadata metadata = header.metadata;
  metadata.channels = n;
  error = in->Close();
  if (!error.empty()) throw RunError(where + error);
  return AtDepth(LoadedImage{std::move(image), file_depth, n, std::move(metadata)}, options.depth);
}

}  // namespace vadozadi::tools
