// SPDX-License-Identifier: MIT
// The image library module: OpenImageIO behind the tool's ImageLibrary interface, loaded by
// the tool on first use. Reading: the reader the extension names, metadata, TIFF strips in
// turn. Writing: every byte through the tool's checked writes, the kept metadata and the
// compression setting.
#include <OpenImageIO/filesystem.h>
#include <OpenImageIO/imageio.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "tools/image_library.h"
#include "tools/oiio_progress.h"
#include "tools/text.h"

#include <sys/stat.h>
#include <unistd.h>

namespace vadozadi::tools {

namespace fs = std::filesystem;
using refhost::Depth;

namespace {

Depth FileDepth(const OIIO::TypeDesc& format) {
  if (format == OIIO::TypeDesc::UINT8 || format == OIIO::TypeDesc::INT8) return Depth::k8;
  if (format == OIIO::TypeDesc::UINT16 || format == OIIO::TypeDesc::INT16) return Depth::k16;
  return Depth::kFloat;
}

OIIO::TypeDesc TypeOf(Depth depth) {
  return depth == Depth::k8    ? OIIO::TypeDesc::UINT8
         : depth == Depth::k16 ? OIIO::TypeDesc::UINT16
                               : OIIO::TypeDesc::FLOAT;
}

std::string ReaderError(OIIO::ImageInput& in) {
  const std::string errors = in.geterror();
  return errors.empty() ? "the file is truncated or corrupt" : CleanError(errors);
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

ImageMetadata MetadataOf(const OIIO::ImageSpec& header) {
  ImageMetadata m;
  if (const OIIO::ParamValue* icc = header.find_attribute("ICCProfile")) {
    const auto* bytes = static_cast<const std::uint8_t*>(icc->data());
    const std::size_t size = static_cast<std::size_t>(icc->type().size()) * icc->nvalues();
    m.icc_profile.assign(bytes, bytes + size);
  }
  m.orientation = header.get_int_attribute("Orientation", 0);
  m.half = header.format == OIIO::TypeDesc::HALF;
  m.x_resolution = header.get_float_attribute("XResolution", 0.0f);
  m.y_resolution = header.get_float_attribute("YResolution", 0.0f);
  m.resolution_unit = Lower(header.get_string_attribute("ResolutionUnit", ""));
  // The PNG reader says "inch"; the writers know "in" and "cm".
  if (m.resolution_unit == "inch") m.resolution_unit = "in";
  return m;
}

// OpenImageIO writes into the SafeOutput's descriptor through this proxy, so that every
// write is checked here: the format libraries do not all report a short write (libpng through
// OpenImageIO 2.4 does not).
class DescriptorProxy final : public OIIO::Filesystem::IOProxy {
 public:
  explicit DescriptorProxy(const LibraryOutput& output)
      : IOProxy(output.temporary, Write), output_(output) {}
  const char* proxytype() const override { return "vadozadi-safe-output"; }
  size_t write(const void* buf, size_t size) override {
    const size_t done = pwrite(buf, size, m_pos);
    m_pos += static_cast<std::int64_t>(done);
    return done;
  }
  size_t pwrite(const void* buf, size_t size, std::int64_t offset) override {
    return output_.write_at(buf, size, offset) ? size : 0;
  }
  size_t read(void* buf, size_t size) override {
    const size_t done = pread(buf, size, m_pos);
    m_pos += static_cast<std::int64_t>(done);
    return done;
  }
  size_t pread(void* buf, size_t size, std::int64_t offset) override {
    const ssize_t n = ::pread(output_.fd, buf, size, static_cast<off_t>(offset));
    return n > 0 ? static_cast<size_t>(n) : 0;
  }
  size_t size() const override {
    struct stat st {};
    return fstat(output_.fd, &st) == 0 ? static_cast<size_t>(st.st_size) : 0;
  }

 private:
  const LibraryOutput& output_;
};

// One image written through OpenImageIO into the tool's output. JPEG goes to memory first: on
// a failed write libjpeg's error handler ends the process, and a growing buffer cannot fail
// short of memory. Every other format that takes a proxy writes straight into the file. Each
// step gives the failure's message, empty when there is none; when the output's own write
// failed, the tool reports that write's cause instead.
class OutputSession {
 public:
  OutputSession(const LibraryOutput& output, std::unique_ptr<OIIO::ImageOutput> out)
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
  // The cause of a failed call.
  std::string Failure() {
    if (output_.failed()) return "the write failed";
    const std::string errors = Errors(*out_);
    return CleanError(errors.empty() ? "the library gave no reason" : errors);
  }
  // After each call that succeeded: the library may still have recorded an error.
  std::string Check() {
    if (output_.failed()) return "the write failed";
    const std::string errors = Errors(*out_);
    return errors.empty() ? "" : CleanError(errors);
  }
  // close() checked, the library's error state checked, the bytes in place.
  std::string Finish() {
    if (!out_->close()) return Failure();
    if (std::string failure = Check(); !failure.empty()) return failure;
    if (memory_) {
      const auto& bytes = memory_->buffer();
      if (!output_.write_at(bytes.data(), bytes.size(), 0)) return "the write failed";
    }
    return "";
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

  const LibraryOutput& output_;
  std::unique_ptr<OIIO::Filesystem::IOVecOutput> memory_;
  std::unique_ptr<DescriptorProxy> file_;
  // Last, so it goes first: an unclosed writer's destructor still writes through the proxy.
  std::unique_ptr<OIIO::ImageOutput> out_;
};

// The output's compression setting, as OpenImageIO's "compression" attribute (PNG files are the
// tool's own).
void SetCompression(const std::string& compression, OIIO::ImageSpec& header) {
  if (!compression.empty()) header.attribute("compression", compression);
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

class OiioReader final : public LibraryReader {
 public:
  explicit OiioReader(std::unique_ptr<OIIO::ImageInput> in) : in_(std::move(in)) {
    const OIIO::ImageSpec& spec = in_->spec();
    header_.width = spec.width;
    header_.height = spec.height;
    header_.channels = spec.nchannels;
    header_.depth = FileDepth(spec.format);
    header_.format = in_->format_name();
    header_.metadata = MetadataOf(spec);
    if (header_.format == "gif" || header_.format == "webp") {
      // An animation's frames are subimages; back to the first, which the read goes on with.
      OIIO::ImageSpec second, first;
      header_.animated = in_->seek_subimage(1, 0, second);
      if (!in_->seek_subimage(0, 0, first)) header_.animated = true;
      (void)in_->geterror();
    }
  }
  const LibraryHeader& header() const override { return header_; }
  std::string Read(Depth type, void* samples, const FileProgress& progress) override {
    ProgressRelay relay(progress);
    SerialTiffStrips serial(header_.format == "tiff");
    const bool ok =
        in_->read_image(0, 0, 0, header_.channels, TypeOf(type), samples, OIIO::AutoStride,
                        OIIO::AutoStride, OIIO::AutoStride, relay.callback(), relay.data());
    // A truncated TIFF or JPEG reads "successfully" with the error only recorded, and the
    // missing rows left as they were: the recorded error is a failed read.
    if (!ok || in_->has_error()) return ReaderError(*in_);
    return "";
  }
  std::string Close() override {
    if (!in_->close() || in_->has_error()) return ReaderError(*in_);
    return "";
  }

 private:
  std::unique_ptr<OIIO::ImageInput> in_;
  LibraryHeader header_;
};

// The writer's format for an extension or format name ("exr" -> "openexr"); empty when
// OpenImageIO writes none.
std::string WriterFormat(const std::string& ext) {
  if (ext.empty()) return {};
  const std::string writers =
      "," + std::string(OIIO::get_string_attribute("output_format_list")) + ",";
  for (const auto& [format, extensions] : OIIO::get_extension_map()) {
    const bool named =
        Lower(format) == ext || std::any_of(extensions.begin(), extensions.end(),
                                            [&](const std::string& e) { return Lower(e) == ext; });
    if (named && writers.find("," + format + ",") != std::string::npos) return format;
  }
  return {};
}

class Oiio final : public ImageLibrary {
 public:
  bool ReadsStill(const std::string& extension) override {
    if (extension.size() < 2) return false;
    for (const auto& [format, extensions] : OIIO::get_extension_map()) {
      if (format == "ffmpeg" || format == "null") continue;
      for (const std::string& e : extensions) {
        if (Lower(e) == extension.substr(1)) return true;
      }
    }
    return false;
  }

  // Read off the library's format lists, not by making a writer: a writer made and never
  // opened (OpenEXR's) reads uninitialised state in its destructor.
  bool HasWriter(const std::string& hint) override { return !WriterFormat(Lower(hint)).empty(); }

  bool WriterTakesAlpha(const std::string& temporary) override {
    const std::string ext = Lower(fs::path(temporary).extension().string());
    // OpenEXR takes any channels, and its writer must not be made without being opened.
    if (WriterFormat(ext.empty() ? ext : ext.substr(1)) == "openexr") return true;
    auto out = OIIO::ImageOutput::create(temporary);
    if (!out) (void)OIIO::geterror();
    return out != nullptr && out->supports("alpha");
  }

  // OpenImageIO's own open() falls back to every other reader that likes the content, so a
  // DPX named .png would reach the DPX reader: the reader is the one the hint names, and only
  // files without a known extension are sniffed.
  std::unique_ptr<LibraryReader> Open(const std::string& path, const std::string& hint,
                                      const std::function<void(const std::string&)>& before_open,
                                      std::string& error) override {
    OIIO::ImageSpec config;
    config.attribute("oiio:UnassociatedAlpha", 1);
    std::unique_ptr<OIIO::ImageInput> in;
    if (!hint.empty()) in = OIIO::ImageInput::create(hint, false, &config);
    if (in) {
      before_open(in->format_name());
      OIIO::ImageSpec header;
      if (!in->open(path, header, config)) {
        error = ReaderError(*in);
        return nullptr;
      }
      return std::make_unique<OiioReader>(std::move(in));
    }
    (void)OIIO::geterror();  // create()'s complaint about an unknown extension
    before_open("");
    in = OIIO::ImageInput::open(path, &config);
    if (!in) {
      error = CleanError(OIIO::geterror());
      return nullptr;
    }
    return std::make_unique<OiioReader>(std::move(in));
  }

  std::string Write(const LibraryOutput& output, const LibraryImage& image) override {
    auto created = OIIO::ImageOutput::create(output.temporary);
    if (!created) return CleanError(OIIO::geterror());
    OutputSession session(output, std::move(created));
    OIIO::ImageOutput* out = &session.out();
    if (image.all_cores) out->threads(0);  // TIFF and EXR compress on all cores
    OIIO::ImageSpec header(
        image.width, image.height, image.channels,
        image.half_file ? OIIO::TypeDesc(OIIO::TypeDesc::HALF) : TypeOf(image.file_type));
    if (!image.channel_names.empty()) {
      header.channelnames = image.channel_names;
    } else {
      header.attribute("oiio:UnassociatedAlpha", 1);
      if (image.channels == 4) header.alpha_channel = 3;
      if (image.metadata != nullptr) {
        ApplyMetadata(*image.metadata, std::string(out->format_name()) == "tiff", header);
      }
      SetCompression(image.compression, header);
      if (std::string(out->format_name()) == "jpeg") {
        // Chroma at full resolution where the quality asks for detail: 4:4:4 at 90 and above
        // (the library's default quality, 98, included), 4:2:0 below.
        const std::string c = Lower(image.compression);
        const int quality = c.rfind("jpeg:", 0) == 0 ? std::atoi(c.c_str() + 5) : 98;
        header.attribute("jpeg:subsampling", quality >= 90 ? "4:4:4" : "4:2:0");
      }
    }
    if (!out->open(output.temporary, header)) return session.Failure();
    if (std::string failure = session.Check(); !failure.empty()) return failure;
    ProgressRelay relay(image.progress);
    if (!out->write_image(TypeOf(image.type), image.samples, OIIO::AutoStride, OIIO::AutoStride,
                          OIIO::AutoStride, relay.callback(), relay.data())) {
      return session.Failure();
    }
    if (std::string failure = session.Check(); !failure.empty()) return failure;
    return session.Finish();
  }
};

}  // namespace

}  // namespace vadozadi::tools

extern "C" __attribute__((visibility("default"))) vadozadi::tools::ImageLibrary*
VadozadiImageLibrary(int version) {
  static vadozadi::tools::Oiio library;
  return version == vadozadi::tools::kImageLibraryVersion ? &library : nullptr;
}
