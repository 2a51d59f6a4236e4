// SPDX-License-Identifier: MIT
// Image files read through OpenImageIO: the reader the extension names, the memory check
// before decoding, channel order, alpha and 16-bit scaling into the host's pixels.
#include "tools/image_reader.h"

#include <OpenImageIO/imageio.h>

#include <algorithm>
#include <cstdint>
#include <fstream>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

#include "tools/errors.h"
#include "tools/input_checks.h"
#include "tools/memory_budget.h"
#include "tools/oiio_progress.h"
#include "tools/png_reader.h"
#include "tools/quiet_stderr.h"
#include "tools/text.h"

namespace vadozadi::tools {

using refhost::Depth;
using refhost::OwnedImage;

namespace {

Depth FileDepth(const OIIO::TypeDesc& format) {
  if (format == OIIO::TypeDesc::UINT8 || format == OIIO::TypeDesc::INT8) return Depth::k8;
  if (format == OIIO::TypeDesc::UINT16 || format == OIIO::TypeDesc::INT16) return Depth::k16;
  return Depth::kFloat;
}

std::string ReaderError(OIIO::ImageInput& in) {
  const std::string errors = in.geterror();
  return errors.empty() ? "the file is truncated or corrupt" : CleanError(errors);
}

// The reader for the extension alone: OpenImageIO's own open() falls back to every other
// reader that likes the content, so a DPX named .png would reach the DPX reader. Files without
// a known extension are sniffed (the DPX header has been checked by then).
std::unique_ptr<OIIO::ImageInput> OpenReader(const std::string& path) {
  const std::string where = "cannot read image '" + path + "': ";
  OIIO::ImageSpec config;
  config.attribute("oiio:UnassociatedAlpha", 1);
  const std::string hint = FormatHint(path);
  std::unique_ptr<OIIO::ImageInput> in;
  if (!hint.empty()) in = OIIO::ImageInput::create(hint, false, &config);
  if (in) {
    if (std::string(in->format_name()) == "dpx") CheckDpxHeader(path);
    OIIO::ImageSpec header;
    if (!in->open(path, header, config)) throw RunError(where + ReaderError(*in));
    return in;
  }
  (void)OIIO::geterror();  // create()'s complaint about an unknown extension
  CheckDpxHeader(path);
  in = OIIO::ImageInput::open(path, &config);
  if (!in) throw RunError(where + CleanError(OIIO::geterror()));
  return in;
}

// OpenImageIO 2.4's TIFF reader decompresses strips on its thread pool and, when a strip
// cannot be read (a truncated file), frees the buffer while those tasks still read it. With the
// library's global thread count at 1 the strips are decoded in turn and the error is reported.
// Only the image library's own pool is affected, and only while a TIFF file is read.
class SerialTiffStrips {
 public:
  explicit SerialTiffStrips(bool tiff) : active_(tiff) {
    if (!active_) return;
    std::lock_guard<std::mutex> lock(Shared().mutex);
    if (Shared().users++ == 0) {
      OIIO::getattribute("threads", Shared().saved);
      OIIO::attribute("threads", 1);
    }
  }
  ~SerialTiffStrips() {
    if (!active_) return;
    std::lock_guard<std::mutex> lock(Shared().mutex);
    if (--Shared().users == 0) OIIO::attribute("threads", Shared().saved);
  }
  SerialTiffStrips(const SerialTiffStrips&) = delete;
  SerialTiffStrips& operator=(const SerialTiffStrips&) = delete;

 private:
  struct State {
    std::mutex mutex;
    int users = 0;
    int saved = 0;
  };
  static State& Shared() {
    static State state;
    return state;
  }
  bool active_;
};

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

// The file's values read as Value and placed into the host's pixels.
template <class Pixel, class Value, class Read, class Channel, class Convert>
bool ReadRows(OwnedImage& image, int n, const Read& read, Channel opaque, Convert convert) {
  std::vector<Value> values(static_cast<std::size_t>(image.width()) * image.height() * n);
  const bool ok = read(OIIO::BaseTypeFromC<Value>::value, values.data());
  PlaceRows<Pixel>(image, values.data(), n, opaque, convert);
  return ok;
}

ImageMetadata MetadataOf(const OIIO::ImageSpec& header) {
  ImageMetadata m;
  if (const OIIO::ParamValue* icc = header.find_attribute("ICCProfile")) {
    const auto* bytes = static_cast<const std::uint8_t*>(icc->data());
    const std::size_t size = static_cast<std::size_t>(icc->type().size()) * icc->nvalues();
    m.icc_profile.assign(bytes, bytes + size);
  }
  m.orientation = header.get_int_attribute("Orientation", 0);
  m.x_resolution = header.get_float_attribute("XResolution", 0.0f);
  m.y_resolution = header.get_float_attribute("YResolution", 0.0f);
  m.resolution_unit = Lower(header.get_string_attribute("ResolutionUnit", ""));
  // The PNG reader says "inch"; the writers know "in" and "cm".
  if (m.resolution_unit == "inch") m.resolution_unit = "in";
  return m;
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
    if (std::optional<LoadedImage> loaded = ReadPngFast(path, options, where)) {
      return AtDepth(std::move(*loaded), options.depth);
    }
  }
  QuietStderr quiet;
  std::unique_ptr<OIIO::ImageInput> in = OpenReader(path);
  const OIIO::ImageSpec& header = in->spec();
  CheckSize(where, header.width, header.height, header.nchannels, FileDepth(header.format),
            options);
  const Depth file_depth = FileDepth(header.format);
  const int n = header.nchannels;
  OwnedImage image(header.width, header.height, file_depth);
  ProgressRelay relay(options.progress);
  const bool tiff = std::string(in->format_name()) == "tiff";
  const auto read = [&](OIIO::TypeDesc type, void* data) {
    SerialTiffStrips serial(tiff);
    return in->read_image(0, 0, 0, n, type, data, OIIO::AutoStride, OIIO::AutoStride,
                          OIIO::AutoStride, relay.callback(), relay.data());
  };
  bool ok = false;
  if (file_depth == Depth::k8) {
    ok = ReadRows<Pixel8, std::uint8_t>(image, n, read, std::uint8_t{255},
                                        [](std::uint8_t v) { return v; });
  } else if (file_depth == Depth::k16) {
    ok =
        ReadRows<Pixel16, std::uint16_t>(image, n, read, std::uint16_t{32768}, [](std::uint16_t v) {
          return static_cast<std::uint16_t>((2ull * v * 32768ull + 65535ull) / (2ull * 65535ull));
        });
  } else {
    ok = ReadRows<PixelF, float>(image, n, read, 1.0f, [](float v) { return v; });
  }
  relay.Report(1.0f);
  // A truncated TIFF or JPEG reads "successfully" with the error only recorded, and the
  // missing rows left as they were: the recorded error is a failed read.
  if (!ok || in->has_error()) throw RunError(where + ReaderError(*in));
  ImageMetadata metadata = MetadataOf(header);
  if (!in->close() || in->has_error()) throw RunError(where + ReaderError(*in));
  return AtDepth(LoadedImage{std::move(image), file_depth, n, std::move(metadata)}, options.depth);
}

}  // namespace vadozadi::tools
