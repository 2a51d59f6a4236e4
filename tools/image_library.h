// SPDX-License-Identifier: MIT
// The tool's seam to OpenImageIO: every call into the image library goes through this
// interface, implemented in a module of its own (vadozadi_image_library.so) that is loaded on
// first use. OpenImageIO and the 260 libraries it needs then cost nothing to the runs that
// never touch them: --version, --help, PNG stills and sequences, videos.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "refhost/image.h"
#include "tools/image_file_common.h"

namespace vadozadi::tools {

// What the library's reader found at the top of a file.
struct LibraryHeader {
  std::int32_t width = 0, height = 0, channels = 0;
  refhost::Depth depth = refhost::Depth::k8;  // of the file's samples: 8, 16 or float
  std::string format;                         // the reader's name: "png", "tiff", ...
  bool animated = false;                      // a GIF or WebP with a second image
  ImageMetadata metadata;
};

// An open file. Errors come back as the library's message (first line), empty on success.
class LibraryReader {
 public:
  virtual ~LibraryReader() = default;
  virtual const LibraryHeader& header() const = 0;
  // All pixels as interleaved samples of `type` (8 bits, 16 bits or float).
  virtual std::string Read(refhost::Depth type, void* samples, const FileProgress& progress) = 0;
  virtual std::string Close() = 0;
};

// Where a write goes: the SafeOutput's temporary file, through its checked writes.
struct LibraryOutput {
  std::string temporary;  // by name, for the library to choose its writer
  int fd = -1;            // open for reading and writing
  std::function<bool(const void* bytes, std::size_t size, std::int64_t offset)> write_at;
  std::function<bool()> failed;  // a write_at failed: its cause is the output's own
};

struct LibraryImage {
  std::int32_t width = 0, height = 0, channels = 0;
  refhost::Depth type = refhost::Depth::k8;  // of `samples`, and of the file where it can
  refhost::Depth file_type = refhost::Depth::k8;
  const void* samples = nullptr;
  std::vector<std::string> channel_names;  // empty: the library's
  const ImageMetadata* metadata = nullptr;
  std::string compression;
  bool all_cores = false;  // TIFF and EXR compress on every core
  bool half_file = false;  // float samples stored as 16-bit floats (a half EXR's output)
  FileProgress progress;
};

class ImageLibrary {
 public:
  virtual ~ImageLibrary() = default;
  // True for an input extension (with its dot, lower case) that OpenImageIO reads as a still.
  virtual bool ReadsStill(const std::string& extension) = 0;
  // True when OpenImageIO has a writer for the format hint ("tif", "exr").
  virtual bool HasWriter(const std::string& hint) = 0;
  // True when the writer for `temporary`'s extension takes an alpha channel.
  virtual bool WriterTakesAlpha(const std::string& temporary) = 0;
  // The reader the hint names (content sniffing when none does); `before_open` is called with
  // its format before it opens the file, and may throw. Null with `error` set on failure.
  virtual std::unique_ptr<LibraryReader> Open(
      const std::string& path, const std::string& hint,
      const std::function<void(const std::string& format)>& before_open, std::string& error) = 0;
  // Writes the image into `output`; returns the library's message on failure, else "".
  virtual std::string Write(const LibraryOutput& output, const LibraryImage& image) = 0;
};

// The module, loaded on the first call (from any thread). Throws RunError when it cannot be
// loaded, naming where it was looked for.
ImageLibrary& TheImageLibrary();

// The module's one export, and the interface version both sides must agree on.
inline constexpr const char kImageLibraryEntry[] = "VadozadiImageLibrary";
inline constexpr int kImageLibraryVersion = 3;
using ImageLibraryEntry = ImageLibrary* (*)(int version);

}  // namespace vadozadi::tools
