// SPDX-License-Identifier: MIT
// Image files written from the host's images: PNG by our own encoder, the rest through the image
// library module; channel order, 16-bit scaling, and every byte checked on its way into a
// SafeOutput.
#include "tools/image_writer.h"

#include <algorithm>
#include <cstdint>
#include <memory>
#include <vector>

#include "tools/errors.h"
#include "tools/image_library.h"
#include "tools/png_writer.h"
#include "tools/quiet_stderr.h"
#include "tools/safe_output.h"
#include "tools/text.h"

namespace vadozadi::tools {

using refhost::Depth;
using refhost::OwnedImage;

namespace {

// The host's ARGB pixels into interleaved RGB (n = 3) or RGBA (n = 4) values.
template <class Pixel, class Value, class Convert>
void GatherRows(const OwnedImage& image, Value* values, int n, Convert convert) {
  const std::size_t width = static_cast<std::size_t>(image.width());
  for (int y = 0; y < image.height(); ++y) {
    const auto* row = reinterpret_cast<const Pixel*>(image.Row(y));
    Value* p = values + static_cast<std::size_t>(y) * width * n;
    for (std::size_t x = 0; x < width; ++x, p += n) {
      p[0] = convert(row[x].red);
      p[1] = convert(row[x].green);
      p[2] = convert(row[x].blue);
      if (n == 4) p[3] = convert(row[x].alpha);
    }
  }
}

// The host's pixels gathered as Value.
template <class Pixel, class Value, class Convert>
std::vector<Value> Gathered(const OwnedImage& image, int n, Convert convert) {
  std::vector<Value> values(static_cast<std::size_t>(image.width()) * image.height() * n);
  GatherRows<Pixel>(image, values.data(), n, convert);
  return values;
}

// The image library's write into `output`. A failure throws our own write's cause first (a
// full disk), else the library's.
void LibraryWrite(SafeOutput& output, const LibraryImage& image) {
  LibraryOutput target;
  target.temporary = output.temporary();
  target.fd = output.fd();
  target.write_at = [&output](const void* bytes, std::size_t size, std::int64_t offset) {
    return output.TryWriteAt(bytes, size, offset);
  };
  target.failed = [&output] { return output.failed(); };
  const std::string error = TheImageLibrary().Write(target, image);
  if (output.failed()) output.Commit();  // throws the noted cause
  if (!error.empty()) output.Fail(error);
}

// Row y of the host's image as PNG samples: RGBA (n = 4) or RGB, 16-bit values big-endian.
template <class Pixel, class Sample, class Convert>
void PngRow(const OwnedImage& image, std::int32_t y, std::uint8_t* out, int n, Convert convert) {
  const auto* row = reinterpret_cast<const Pixel*>(image.Row(y));
  for (std::int32_t x = 0; x < image.width(); ++x) {
    const Sample rgba[4] = {convert(row[x].red), convert(row[x].green), convert(row[x].blue),
                            convert(row[x].alpha)};
    for (int c = 0; c < n; ++c) {
      const Sample v = rgba[c];
      if constexpr (sizeof(Sample) == 2) *out++ = static_cast<std::uint8_t>(v >> 8);
      *out++ = static_cast<std::uint8_t>(v);
    }
  }
}

// 16-bit host values h to PNG's 16 bits: (h * 65535 + 16384) / 32768, above 32768 clamped.
std::uint16_t Png16(std::uint16_t v) {
  const std::uint64_t h = std::min<std::uint64_t>(v, 32768);
  return static_cast<std::uint16_t>((h * 65535ull + 16384ull) / 32768ull);
}

bool InputHasAlpha(const WriteOptions& options) {
  const ImageMetadata* m = options.metadata;
  return m == nullptr || m->channels == 0 || m->channels == 2 || m->channels == 4;
}

// The host's image as our PNG encoder takes it (png_writer.h): RGBA (RGB for an input without
// alpha) at 8 bits from 8-bit images, else at 16.
PngPicture HostPicture(const OwnedImage& image, int channels) {
  PngPicture picture;
  picture.width = image.width();
  picture.height = image.height();
  picture.channels = channels;
  picture.bits = image.depth() == Depth::k8 ? 8 : 16;
  if (image.depth() == Depth::k8) {
    picture.row = [&image, channels](std::int32_t y, std::uint8_t* out) {
      PngRow<Pixel8, std::uint8_t>(image, y, out, channels, [](std::uint8_t v) { return v; });
    };
  } else if (image.depth() == Depth::k16) {
    picture.row = [&image, channels](std::int32_t y, std::uint8_t* out) {
      PngRow<Pixel16, std::uint16_t>(image, y, out, channels, &Png16);
    };
  } else {
    picture.row = [&image, channels](std::int32_t y, std::uint8_t* out) {
      PngRow<PixelF, std::uint16_t>(image, y, out, channels, &PngFloat16);
    };
  }
  return picture;
}

// PNG files through our own encoder, the metadata as iCCP and pHYs.
void WritePng(SafeOutput& output, const OwnedImage& image, const WriteOptions& options) {
  const PngPicture picture = HostPicture(image, InputHasAlpha(options) ? 4 : 3);
  PngSettings settings;
  settings.level = PngLevel(options.compression);
  settings.threads = options.threads;
  settings.metadata = options.metadata;
  settings.progress = options.progress;
  if (settings.progress) settings.progress(0.0f);
  try {
    EncodePng(picture, settings,
              [&output](const void* bytes, std::size_t size) { output.Write(bytes, size); });
  } catch (const RunError&) {
    throw;  // the file's own write failed, with its cause
  } catch (const std::exception& e) {
    output.Fail(e.what());  // zlib's failure, or memory
  }
}

}  // namespace

std::uint16_t PngFloat16(float v) {
  const float scaled = v * 65535.0f;
  if (!(scaled > 0.0f)) return 0;
  if (scaled >= 65535.0f) return 65535;
  return static_cast<std::uint16_t>(scaled + 0.5f);
}

void CheckWritableTarget(const std::string& path, const char* what) {
  ResolveOutputTarget(path, what);
}

void CheckOutputFormat(const std::string& path) {
  const std::string hint = FormatHint(path);
  if (hint == "png") return;  // our own writer
  if (hint.empty() || !TheImageLibrary().HasWriter(hint)) {
    throw UsageError("cannot write image '" + path + "': no image format is known by the " +
                     (hint.empty() ? std::string("missing extension") : "extension ." + hint));
  }
}

void WriteImage(const std::string& path, const OwnedImage& image, const WriteOptions& options) {
  WriteImageUncommitted(path, image, options)->Commit();
}

std::unique_ptr<SafeOutput> WriteImageUncommitted(const std::string& path, const OwnedImage& image,
                                                  const WriteOptions& options) {
  auto file = std::make_unique<SafeOutput>(path, "image");
  SafeOutput& output = *file;
  if (Extension(path) == ".png") {
    WritePng(output, image, options);
    return file;
  }
  QuietStderr quiet;
  LibraryImage written;
  written.width = image.width();
  written.height = image.height();
  // An input without alpha (grey or RGB) gives RGB: its alpha was opaque throughout.
  written.channels =
      InputHasAlpha(options) && TheImageLibrary().WriterTakesAlpha(output.temporary()) ? 4 : 3;
  written.type = image.depth();
  written.file_type = image.depth();
  if (image.depth() == Depth::kFloat) {
    const std::string ext = Extension(path);
    const bool float_files =
        ext == ".exr" || ext == ".tif" || ext == ".tiff" || ext == ".hdr" || ext == ".pfm";
    if (!float_files) written.file_type = Depth::k8;
    // A half EXR in is a half EXR out (the effect renders it as float), unless -d chose.
    written.half_file =
        ext == ".exr" && options.metadata != nullptr && options.metadata->half && options.keep_half;
  }
  written.metadata = options.metadata;
  written.compression = options.compression;
  written.all_cores = true;  // TIFF and EXR compress on all cores (docs/speed.md)
  written.progress = options.progress;
  if (options.progress) options.progress(0.0f);
  const int n = written.channels;
  if (image.depth() == Depth::k8) {
    const auto values = Gathered<Pixel8, std::uint8_t>(image, n, [](std::uint8_t v) { return v; });
    written.samples = values.data();
    LibraryWrite(output, written);
  } else if (image.depth() == Depth::k16) {
    const auto values = Gathered<Pixel16, std::uint16_t>(image, n, &Png16);
    written.samples = values.data();
    LibraryWrite(output, written);
  } else {
    const auto values = Gathered<PixelF, float>(image, n, [](float v) { return v; });
    written.samples = values.data();
    LibraryWrite(output, written);
  }
  if (options.progress) options.progress(1.0f);
  return file;
}

std::vector<unsigned char> EncodePng(const OwnedImage& image, int level) {
  std::vector<unsigned char> bytes;
  PngSettings settings;
  settings.level = std::clamp(level, 0, 9);
  try {
    EncodePng(HostPicture(image, 4), settings, [&bytes](const void* data, std::size_t size) {
      const auto* from = static_cast<const unsigned char*>(data);
      bytes.insert(bytes.end(), from, from + size);
    });
  } catch (const std::exception& e) {
    throw RunError(std::string("cannot encode a PNG image: ") + e.what());
  }
  return bytes;
}

void WriteMap(const std::string& path, const refhost::ScratchObservation& map) {
  const std::string ext = Extension(path);
  if (ext != ".exr" && ext != ".tif" && ext != ".tiff") {
    throw UsageError("--save-map writes EXR or TIFF, not '" + path + "'");
  }
  SafeOutput output(path, "map");
  std::vector<float> values(static_cast<std::size_t>(map.width) * map.height);
  for (int y = 0; y < map.height; ++y) {
    for (int x = 0; x < map.width; ++x) {
      values[static_cast<std::size_t>(y) * map.width + x] = map.MapValue(x, y);
    }
  }
  LibraryImage written;
  written.width = map.width;
  written.height = map.height;
  written.channels = 1;
  written.type = written.file_type = Depth::kFloat;
  written.samples = values.data();
  written.channel_names = {"Y"};
  LibraryWrite(output, written);
  output.Commit();
}

void WriteTextFile(const std::string& path, const std::string& text) {
  WriteSafely(path, "file", [&](SafeOutput& output) { output.Write(text.data(), text.size()); });
}

}  // namespace vadozadi::tools
