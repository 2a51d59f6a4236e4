// SPDX-License-Identifier: MIT
// Image files for vadozadi-render through OpenImageIO: channel order, alpha, 16-bit scaling,
// and writing through a temporary file.
#include "tools/image_files.h"

#include <OpenImageIO/filesystem.h>
#include <OpenImageIO/imageio.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <memory>
#include <mutex>
#include <vector>

#include "tools/errors.h"
#include "tools/frame_pattern.h"
#include "tools/input_checks.h"
#include "tools/memory_budget.h"
#include "tools/quiet_stderr.h"
#include "tools/safe_output.h"
#include "tools/text.h"

#include <sys/stat.h>
#include <unistd.h>

namespace vadozadi::tools {

namespace fs = std::filesystem;
using refhost::Depth;
using refhost::OwnedImage;

namespace {

std::string Extension(const std::string& path) {
  return Lower(fs::path(path).extension().string());
}

std::string CleanError(std::string text) {
  while (!text.empty() && (text.back() == '\n' || text.back() == ' ')) text.pop_back();
  const auto newline = text.find('\n');
  if (newline != std::string::npos) text = text.substr(0, newline);
  return text.empty() ? "unknown error" : text;
}

Depth FileDepth(const OIIO::TypeDesc& format) {
  if (format == OIIO::TypeDesc::UINT8 || format == OIIO::TypeDesc::INT8) return Depth::k8;
  if (format == OIIO::TypeDesc::UINT16 || format == OIIO::TypeDesc::INT16) return Depth::k16;
  return Depth::kFloat;
}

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

std::string ReaderError(OIIO::ImageInput& in) {
  const std::string errors = in.geterror();
  return errors.empty() ? "the file is truncated or corrupt" : CleanError(errors);
}

// The extension without its dot, in lower case: "png", "tif".
std::string FormatHint(const std::string& path) {
  std::string ext = Extension(path);
  return ext.empty() ? ext : ext.substr(1);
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

// libpng's PNG_FILTER_NONE, as OpenImageIO's "png:filter" takes it.
constexpr int kPngNoFilter = 0x08;

// The output's compression setting. PNG takes no "compression" attribute in OpenImageIO 2.4,
// only a deflate level: "zip:N" (or a bare N) sets it there.
void SetCompression(const std::string& format, const std::string& compression,
                    OIIO::ImageSpec& header) {
  if (compression.empty()) {
    // Deflate level 4 and no row filter, chosen by measurement (docs/speed.md): on the tool's
    // 1080p renders 9 to 11 % smaller and 40 % faster to write than with the library's
    // adaptive filters (whose choice is made by a sum that favours filtering), and 3 to 4 times
    // as fast as its defaults; renders of very smooth, upscaled pictures come out larger (9 %
    // at 24 MP, 45 % at 96 MP). The level stays settable with --compression zip:N.
    if (format == "png") {
      header.attribute("png:compressionLevel", 4);
      header.attribute("png:filter", kPngNoFilter);
    }
    return;
  }
  if (format != "png") {
    header.attribute("compression", compression);
    return;
  }
  std::string level = Lower(compression);
  if (level.rfind("zip:", 0) == 0) level = level.substr(4);
  if (level.size() != 1 || level[0] < '0' || level[0] > '9') {
    throw UsageError("--compression for PNG wants zip:0 to zip:9, not '" + compression + "'");
  }
  header.attribute("png:compressionLevel", level[0] - '0');
  header.attribute("png:filter", kPngNoFilter);
}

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

// OpenImageIO's progress callback, forwarding to a FileProgress; never asks to stop.
class ProgressRelay {
 public:
  explicit ProgressRelay(const FileProgress& progress) : progress_(progress) {}
  OIIO::ProgressCallback callback() const { return progress_ ? &Relay : nullptr; }
  void Report(float done) const {
    if (progress_) progress_(done);
  }
  void* data() { return this; }

 private:
  static bool Relay(void* self, float done) {
    static_cast<ProgressRelay*>(self)->progress_(done);
    return false;
  }
  const FileProgress& progress_;
};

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
  const std::size_t count = static_cast<std::size_t>(image.width()) * image.height() * n;
  bool ok = false;
  if (image.depth() == Depth::k8) {
    std::vector<std::uint8_t> values(count);
    GatherRows<Pixel8>(image, values.data(), n, [](std::uint8_t v) { return v; });
    ok = out.write_image(OIIO::TypeDesc::UINT8, values.data(), OIIO::AutoStride, OIIO::AutoStride,
                         OIIO::AutoStride, relay.callback(), relay.data());
  } else if (image.depth() == Depth::k16) {
    std::vector<std::uint16_t> values(count);
    GatherRows<Pixel16>(image, values.data(), n, [](std::uint16_t v) {
      const std::uint64_t h = std::min<std::uint64_t>(v, 32768);
      return static_cast<std::uint16_t>((h * 65535ull + 16384ull) / 32768ull);
    });
    ok = out.write_image(OIIO::TypeDesc::UINT16, values.data(), OIIO::AutoStride, OIIO::AutoStride,
                         OIIO::AutoStride, relay.callback(), relay.data());
  } else {
    std::vector<float> values(count);
    GatherRows<PixelF>(image, values.data(), n, [](float v) { return v; });
    ok = out.write_image(OIIO::TypeDesc::FLOAT, values.data(), OIIO::AutoStride, OIIO::AutoStride,
                         OIIO::AutoStride, relay.callback(), relay.data());
  }
  return ok;
}

}  // namespace

void CheckWritableTarget(const std::string& path, const char* what) {
  ResolveOutputTarget(path, what);
}

namespace {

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

// Refuses an animated GIF, WebP or PNG: the render would take its first frame alone, in
// silence.
void CheckNotAnimated(const std::string& path, OIIO::ImageInput& in) {
  const std::string format = in.format_name();
  bool animated = false;
  if (format == "png") {
    animated = IsAnimatedPng(path);
  } else if (format == "gif" || format == "webp") {
    OIIO::ImageSpec second;
    animated = in.seek_subimage(1, 0, second);
    // Back to the first image, whose header the read goes on with.
    OIIO::ImageSpec first;
    if (!in.seek_subimage(0, 0, first)) {
      throw RunError("cannot read image '" + path + "': " + CleanError(in.geterror()));
    }
    (void)in.geterror();
  }
  if (animated) {
    throw RunError("cannot read image '" + path +
                   "': it is an animation: not supported (convert it to a video or an image "
                   "sequence first)");
  }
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
  QuietStderr quiet;
  std::unique_ptr<OIIO::ImageInput> in = OpenReader(path);
  CheckNotAnimated(path, *in);
  const OIIO::ImageSpec& header = in->spec();
  if (header.width <= 0 || header.height <= 0) {
    throw RunError(where + "it has no pixels (" + std::to_string(header.width) + "x" +
                   std::to_string(header.height) + ")");
  }
  if (header.nchannels < 1 || header.nchannels > 4) {
    throw RunError(where + std::to_string(header.nchannels) + " channels (1 to 4 are supported)");
  }
  if (static_cast<std::int64_t>(header.width) * header.height > (std::int64_t{1} << 28)) {
    throw RunError(where + std::to_string(header.width) + "x" + std::to_string(header.height) +
                   " is too large");
  }
  {
    const Depth render_depth = options.depth.value_or(FileDepth(header.format));
    const std::uint64_t needs =
        RenderPeakBytes(header.width, header.height, render_depth, header.nchannels,
                        render_depth == Depth::k8 && FileDepth(header.format) == Depth::k8 ? 1
                        : FileDepth(header.format) == Depth::kFloat                        ? 4
                                                                                           : 2);
    std::uint64_t available = AvailableMemory();
    if (options.memory_limit != 0) available = std::min(available, options.memory_limit);
    if (needs > available) {
      throw RunError(
          where + std::to_string(header.width) + "x" + std::to_string(header.height) + " at " +
          (render_depth == Depth::kFloat
               ? std::string("float")
               : refhost::DepthName(render_depth) + std::string(" bits")) +
          " needs about " + FormatBytes(needs) + ", " + FormatBytes(available) + " available");
    }
  }
  const Depth file_depth = FileDepth(header.format);
  const int n = header.nchannels;
  const std::size_t count = static_cast<std::size_t>(header.width) * header.height * n;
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
    std::vector<std::uint8_t> values(count);
    ok = read(OIIO::TypeDesc::UINT8, values.data());
    PlaceRows<Pixel8>(image, values.data(), n, std::uint8_t{255}, [](std::uint8_t v) { return v; });
  } else if (file_depth == Depth::k16) {
    std::vector<std::uint16_t> values(count);
    ok = read(OIIO::TypeDesc::UINT16, values.data());
    PlaceRows<Pixel16>(image, values.data(), n, std::uint16_t{32768}, [](std::uint16_t v) {
      return static_cast<std::uint16_t>((2ull * v * 32768ull + 65535ull) / (2ull * 65535ull));
    });
  } else {
    std::vector<float> values(count);
    ok = read(OIIO::TypeDesc::FLOAT, values.data());
    PlaceRows<PixelF>(image, values.data(), n, 1.0f, [](float v) { return v; });
  }
  relay.Report(1.0f);
  // A truncated TIFF or JPEG reads "successfully" with the error only recorded, and the
  // missing rows left as they were: the recorded error is a failed read.
  if (!ok || in->has_error()) throw RunError(where + ReaderError(*in));
  ImageMetadata metadata = MetadataOf(header);
  if (!in->close() || in->has_error()) throw RunError(where + ReaderError(*in));
  LoadedImage loaded{std::move(image), file_depth, n, std::move(metadata)};
  if (options.depth && *options.depth != file_depth) {
    loaded.image = refhost::ConvertDepth(loaded.image, *options.depth);
  }
  return loaded;
}

namespace {

// True when OpenImageIO writes the format the extension names (as its name or one of its
// extensions). Read off the library's format lists, not by making a writer: a writer made and
// never opened (OpenEXR's) reads uninitialised state in its destructor.
bool WritesExtension(const std::string& ext) {
  const std::string writers =
      "," + std::string(OIIO::get_string_attribute("output_format_list")) + ",";
  for (const auto& [format, extensions] : OIIO::get_extension_map()) {
    const bool named =
        Lower(format) == ext || std::any_of(extensions.begin(), extensions.end(),
                                            [&](const std::string& e) { return Lower(e) == ext; });
    if (named && writers.find("," + format + ",") != std::string::npos) return true;
  }
  return false;
}

}  // namespace

void CheckOutputFormat(const std::string& path) {
  const std::string hint = Lower(FormatHint(path));
  if (hint.empty() || !WritesExtension(hint)) {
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
  SetCompression(out->format_name(), options.compression, header);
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
  OIIO::Filesystem::IOVecOutput proxy(bytes);
  QuietStderr quiet;
  auto out = OIIO::ImageOutput::create("png");
  if (!out) throw RunError("cannot encode a PNG image: " + CleanError(OIIO::geterror()));
  const OIIO::TypeDesc format =
      image.depth() == Depth::k8 ? OIIO::TypeDesc::UINT8 : OIIO::TypeDesc::UINT16;
  OIIO::ImageSpec header(image.width(), image.height(), 4, format);
  header.attribute("oiio:UnassociatedAlpha", 1);
  header.alpha_channel = 3;
  header.attribute("png:compressionLevel", std::clamp(level, 0, 9));
  header.attribute("png:filter", kPngNoFilter);
  OIIO::Filesystem::IOProxy* io = &proxy;
  header.attribute("oiio:ioproxy", OIIO::TypeDesc::PTR, &io);
  const FileProgress none;
  ProgressRelay relay(none);
  if (!out->open("memory.png", header) || !WritePixels(*out, image, 4, relay) || !out->close()) {
    throw RunError("cannot encode a PNG image: " + CleanError(out->geterror()));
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
