// SPDX-License-Identifier: MIT
// Image files written through OpenImageIO: channel order, 16-bit scaling, the kept metadata,
// the compression setting, and every byte checked on its way into a SafeOutput.
#include "tools/image_writer.h"

#include <OpenImageIO/filesystem.h>
#include <OpenImageIO/imageio.h>

#include <algorithm>
#include <cstdint>
#include <memory>
#include <vector>

#include "tools/errors.h"
#include "tools/frame_pattern.h"
#include "tools/oiio_progress.h"
#include "tools/png_writer.h"
#include "tools/quiet_stderr.h"
#include "tools/safe_output.h"
#include "tools/text.h"

#include <sys/stat.h>
#include <unistd.h>

namespace vadozadi::tools {

using refhost::Depth;
using refhost::OwnedImage;

namespace {

// OpenImageIO writes into the SafeOutput's descriptor through this proxy, so that every
// write is checked here: the format libraries do not all report a short write (libpng through
// OpenImageIO 2.4 does not).
class DescriptorProxy final : public OIIO::Filesystem::IOProxy {
 public:
  explicit DescriptorProxy(SafeOutput& output)
      : IOProxy(output.temporary(), Write), output_(output) {}
  const char* proxytype() const override { return "vadozadi-safe-output"; }
  size_t write(const void* buf, size_t size) override {
    const size_t done = pwrite(buf, size, m_pos);
    m_pos += static_cast<std::int64_t>(done);
    return done;
  }
  size_t pwrite(const void* buf, size_t size, std::int64_t offset) override {
    return output_.TryWriteAt(buf, size, offset) ? size : 0;
  }
  size_t read(void* buf, size_t size) override {
    const size_t done = pread(buf, size, m_pos);
    m_pos += static_cast<std::int64_t>(done);
    return done;
  }
  size_t pread(void* buf, size_t size, std::int64_t offset) override {
    const ssize_t n = ::pread(output_.fd(), buf, size, static_cast<off_t>(offset));
    return n > 0 ? static_cast<size_t>(n) : 0;
  }
  size_t size() const override {
    struct stat st {};
    return fstat(output_.fd(), &st) == 0 ? static_cast<size_t>(st.st_size) : 0;
  }

 private:
  SafeOutput& output_;
};

// One image written through OpenImageIO into a SafeOutput. JPEG goes to memory first: on a
// failed write libjpeg's error handler ends the process, and a growing buffer cannot fail
// short of memory. Every other format that takes a proxy writes straight into the file.
class OutputSession {
 public:
  OutputSession(SafeOutput& output, std::unique_ptr<OIIO::ImageOutput> out)
      : output_(output), out_(std::move(out)) {
    const std::string name = out_->format_name();
    if (name == "jpeg") {
      memory_ = std::make_unique<OIIO::Filesystem::IOVecOutput>();
      out_->set_ioproxy(memory_.get());
    } else if (out_->supports("ioproxy")) {
      file_ = std::make_unique<DescriptorProxy>(output);
      out_->set_ioproxy(file_.get());
    }
  }
  OIIO::ImageOutput& out() { return *out_; }
  // The cause of a failed call: our own write's system error first, else the library's.
  [[noreturn]] void Fail(OIIO::ImageOutput& out) {
    if (output_.failed()) output_.Commit();  // throws the noted cause
    const std::string errors = Errors(out);
    output_.Fail(CleanError(errors.empty() ? "the library gave no reason" : errors));
  }
  // After each call that succeeded: the library may still have recorded an error.
  void Check(OIIO::ImageOutput& out) {
    if (output_.failed()) Fail(out);
    const std::string errors = Errors(out);
    if (!errors.empty()) output_.Fail(CleanError(errors));
  }
  // close() checked, the library's error state checked, the bytes in place; the rename is
  // the caller's.
  void Finish(OIIO::ImageOutput& out) {
    if (!out.close()) Fail(out);
    Check(out);
    if (memory_) {
      const auto& bytes = memory_->buffer();
      output_.Write(bytes.data(), bytes.size());
    }
  }

 private:
  // The library's pending errors, less one that OpenImageIO 2.4's TIFF writer records on every
  // file without Exif fields (libtiff refuses to write an empty Exif directory; the image and
  // its other tags are written whole).
  static std::string Errors(OIIO::ImageOutput& out) {
    if (!out.has_error()) return "";
    std::string errors = out.geterror();
    const std::string harmless = "failed TIFFWriteCustomDirectory() of the Exif data";
    if (std::string(out.format_name()) == "tiff") {
      for (auto at = errors.find(harmless); at != std::string::npos; at = errors.find(harmless)) {
        errors.erase(at, harmless.size());
      }
    }
    while (!errors.empty() && (errors.front() == '\n' || errors.front() == ' ')) errors.erase(0, 1);
    return errors;
  }

  SafeOutput& output_;
  std::unique_ptr<OIIO::Filesystem::IOVecOutput> memory_;
  std::unique_ptr<DescriptorProxy> file_;
  // Last, so it goes first: an unclosed writer's destructor still writes through the proxy.
  std::unique_ptr<OIIO::ImageOutput> out_;
};

// The output's compression setting, as OpenImageIO's "compression" attribute. PNG files are
// written by EncodePng.
void SetCompression(const std::string& compression, OIIO::ImageSpec& header) {
  if (!compression.empty()) header.attribute("compression", compression);
}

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

// The host's pixels gathered as Value and handed to the library in one call.
template <class Pixel, class Value, class Convert>
bool WriteRows(OIIO::ImageOutput& out, const OwnedImage& image, int n, ProgressRelay& relay,
               Convert convert) {
  std::vector<Value> values(static_cast<std::size_t>(image.width()) * image.height() * n);
  GatherRows<Pixel>(image, values.data(), n, convert);
  return out.write_image(OIIO::BaseTypeFromC<Value>::value, values.data(), OIIO::AutoStride,
                         OIIO::AutoStride, OIIO::AutoStride, relay.callback(), relay.data());
}

void ApplyMetadata(const ImageMetadata& m, bool tiff, OIIO::ImageSpec& header) {
  if (!m.icc_profile.empty()) {
    header.attribute("ICCProfile",
                     OIIO::TypeDesc(OIIO::TypeDesc::UINT8, static_cast<int>(m.icc_profile.size())),
                     m.icc_profile.data());
  }
  if (m.orientation >= 1 && m.orientation <= 8) header.attribute("Orientation", m.orientation);
  if (m.x_resolution > 0 && m.y_resolution > 0) {
    header.attribute("XResolution", m.x_resolution);
    header.attribute("YResolution", m.y_resolution);
    if (!m.resolution_unit.empty()) header.attribute("ResolutionUnit", m.resolution_unit);
  }
  // OpenImageIO 2.4's TIFF writer derives the vertical resolution from the horizontal one
  // and the pixel aspect ratio; the other writers take it as given (and the readers disagree
  // on which way round the ratio is), so the ratio is set for TIFF alone.
  if (tiff && m.x_resolution > 0 && m.y_resolution > 0) {
    header.attribute("PixelAspectRatio", m.y_resolution / m.x_resolution);
  }
}

// The host's pixels as the file's values: 8 bits as they are, 16 bits scaled to 0..65535, float
// as float (the library converts to the file's format).
bool WritePixels(OIIO::ImageOutput& out, const OwnedImage& image, int n, ProgressRelay& relay) {
  if (image.depth() == Depth::k8) {
    return WriteRows<Pixel8, std::uint8_t>(out, image, n, relay, [](std::uint8_t v) { return v; });
  }
  if (image.depth() == Depth::k16) {
    return WriteRows<Pixel16, std::uint16_t>(out, image, n, relay, [](std::uint16_t v) {
      const std::uint64_t h = std::min<std::uint64_t>(v, 32768);
      return static_cast<std::uint16_t>((h * 65535ull + 16384ull) / 32768ull);
    });
  }
  return WriteRows<PixelF, float>(out, image, n, relay, [](float v) { return v; });
}

// Row y of the host's image as PNG samples: RGBA, 16-bit values big-endian.
template <class Pixel, class Sample, class Convert>
void PngRow(const OwnedImage& image, std::int32_t y, std::uint8_t* out, Convert convert) {
  const auto* row = reinterpret_cast<const Pixel*>(image.Row(y));
  for (std::int32_t x = 0; x < image.width(); ++x) {
    const Sample rgba[4] = {convert(row[x].red), convert(row[x].green), convert(row[x].blue),
                            convert(row[x].alpha)};
    for (const Sample v : rgba) {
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

// Float to 16 bits as OpenImageIO converts: v * 65535 rounded to nearest, clamped to 0..65535
// (NaN as 0).
std::uint16_t PngFloat16(float v) {
  const float scaled = v * 65535.0f;
  if (!(scaled > 0.0f)) return 0;
  if (scaled >= 65535.0f) return 65535;
  return static_cast<std::uint16_t>(scaled + 0.5f);
}

// The host's image as our PNG encoder takes it (png_writer.h): RGBA at 8 bits from 8-bit
// images, else at 16.
PngPicture HostPicture(const OwnedImage& image) {
  PngPicture picture;
  picture.width = image.width();
  picture.height = image.height();
  picture.channels = 4;
  picture.bits = image.depth() == Depth::k8 ? 8 : 16;
  if (image.depth() == Depth::k8) {
    picture.row = [&image](std::int32_t y, std::uint8_t* out) {
      PngRow<Pixel8, std::uint8_t>(image, y, out, [](std::uint8_t v) { return v; });
    };
  } else if (image.depth() == Depth::k16) {
    picture.row = [&image](std::int32_t y, std::uint8_t* out) {
      PngRow<Pixel16, std::uint16_t>(image, y, out, &Png16);
    };
  } else {
    picture.row = [&image](std::int32_t y, std::uint8_t* out) {
      PngRow<PixelF, std::uint16_t>(image, y, out, &PngFloat16);
    };
  }
  return picture;
}

// PNG files through our own encoder, the metadata as iCCP and pHYs.
void WritePng(SafeOutput& output, const OwnedImage& image, const WriteOptions& options) {
  const PngPicture picture = HostPicture(image);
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

void CheckWritableTarget(const std::string& path, const char* what) {
  ResolveOutputTarget(path, what);
}

void CheckOutputFormat(const std::string& path) {
  const std::string hint = FormatHint(path);
  auto out = hint.empty() ? nullptr : OIIO::ImageOutput::create(hint);
  if (!out) {
    (void)OIIO::geterror();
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
  auto created = OIIO::ImageOutput::create(output.temporary());
  if (!created) output.Fail(CleanError(OIIO::geterror()));
  OutputSession session(output, std::move(created));
  OIIO::ImageOutput* out = &session.out();
  out->threads(0);  // TIFF and EXR compress on all cores (docs/speed.md)
  const int n = out->supports("alpha") ? 4 : 3;
  OIIO::TypeDesc format = OIIO::TypeDesc::UINT8;
  if (image.depth() == Depth::k16) format = OIIO::TypeDesc::UINT16;
  if (image.depth() == Depth::kFloat) {
    const std::string ext = Extension(path);
    format = (ext == ".exr" || ext == ".tif" || ext == ".tiff" || ext == ".hdr" || ext == ".pfm")
                 ? OIIO::TypeDesc::FLOAT
                 : (ext == ".png" ? OIIO::TypeDesc::UINT16 : OIIO::TypeDesc::UINT8);
  }
  OIIO::ImageSpec header(image.width(), image.height(), n, format);
  header.attribute("oiio:UnassociatedAlpha", 1);
  if (n == 4) header.alpha_channel = 3;
  if (options.metadata != nullptr) {
    ApplyMetadata(*options.metadata, std::string(out->format_name()) == "tiff", header);
  }
  SetCompression(options.compression, header);
  if (!out->open(output.temporary(), header)) session.Fail(*out);
  session.Check(*out);
  ProgressRelay relay(options.progress);
  relay.Report(0.0f);
  const bool ok = WritePixels(*out, image, n, relay);
  if (!ok) session.Fail(*out);
  session.Check(*out);
  session.Finish(*out);
  relay.Report(1.0f);
  return file;
}

std::vector<unsigned char> EncodePng(const OwnedImage& image, int level) {
  std::vector<unsigned char> bytes;
  PngSettings settings;
  settings.level = std::clamp(level, 0, 9);
  try {
    EncodePng(HostPicture(image), settings, [&bytes](const void* data, std::size_t size) {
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
  auto created = OIIO::ImageOutput::create(output.temporary());
  if (!created) output.Fail(CleanError(OIIO::geterror()));
  OutputSession session(output, std::move(created));
  OIIO::ImageOutput* out = &session.out();
  OIIO::ImageSpec header(map.width, map.height, 1, OIIO::TypeDesc::FLOAT);
  header.channelnames = {"Y"};
  if (!out->open(output.temporary(), header)) session.Fail(*out);
  session.Check(*out);
  std::vector<float> values(static_cast<std::size_t>(map.width) * map.height);
  for (int y = 0; y < map.height; ++y) {
    for (int x = 0; x < map.width; ++x) {
      values[static_cast<std::size_t>(y) * map.width + x] = map.MapValue(x, y);
    }
  }
  if (!out->write_image(OIIO::TypeDesc::FLOAT, values.data())) session.Fail(*out);
  session.Check(*out);
  session.Finish(*out);
  output.Commit();
}

void WriteTextFile(const std::string& path, const std::string& text) {
  WriteSafely(path, "file", [&](SafeOutput& output) { output.Write(text.data(), text.size()); });
}

}  // namespace vadozadi::tools
