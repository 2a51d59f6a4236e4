// SPDX-License-Identifier: MIT
// Image files for vadozadi-render through OpenImageIO, to and from the host's own images.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "refhost/host.h"
#include "refhost/image.h"

namespace vadozadi::tools {

class SafeOutput;

// The input's metadata that the output keeps where its format carries it. Pixel values are
// never converted: a profile travels as bytes, an orientation as a tag.
struct ImageMetadata {
  std::vector<std::uint8_t> icc_profile;
  int orientation = 0;  // EXIF orientation 1..8; 0 when the file has none
  float x_resolution = 0, y_resolution = 0;
  std::string resolution_unit;  // as OpenImageIO names it: "in", "cm", "m" or "none"
};

struct LoadedImage {
  refhost::OwnedImage image;
  refhost::Depth file_depth = refhost::Depth::k8;  // what the file holds: 8, 16 or float
  std::int32_t channels = 0;
  ImageMetadata metadata;
};

// Called with the part done, 0 to 1, while a large file is read or written.
using FileProgress = std::function<void(float done)>;

struct ReadOptions {
  std::optional<refhost::Depth> depth;  // none: the file's depth
  std::uint64_t memory_limit = 0;       // 0: what the process can have (AvailableMemory)
  FileProgress progress;
  // Told of each damaged frame or packet of a clip, in one line; null: damage fails the read.
  std::function<void(const std::string& line)> on_damage;
};

struct WriteOptions {
  const ImageMetadata* metadata = nullptr;
  std::string compression;  // OpenImageIO's "compression" attribute, e.g. "zip:6", "jpeg:90"
  FileProgress progress;
};

// Reads the first subimage. 1 to 4 channels: grey, grey and alpha, RGB, RGBA; files without
// alpha get opaque alpha. Pixels arrive as stored (OpenImageIO's unassociated-alpha hint
// keeps it from dividing or multiplying by alpha). 16-bit values v become
// (2 * v * 32768 + 65535) / (2 * 65535) in integers, i.e. v * 32768 / 65535 rounded to
// nearest. The image is handed over at `depth` when given, else at the file's depth.
// Only regular files are read; the reader is the one the extension names (content sniffing
// only for files without a known extension); a file whose render would need more memory than
// the limit is refused before its pixels are decoded; any error the library records during
// the read fails it. Throws RunError naming the file.
LoadedImage ReadImage(const std::string& path, const ReadOptions& options);
LoadedImage ReadImage(const std::string& path, std::optional<refhost::Depth> depth);

// Throws UsageError unless OpenImageIO has a writer for the file's extension, so an unknown
// output format is refused before any input is read.
void CheckOutputFormat(const std::string& path);

// Writes RGBA (RGB where the format has no alpha) to a temporary file beside `path` and
// renames it into place (SafeOutput), so a failure leaves the old file as it was and no
// temporary behind. 16-bit host values h become
// (h * 65535 + 16384) / 32768 (rounded to nearest; above 32768 clamps to 65535). Float images
// are written as float where the format allows, else as 16 bits (PNG) or 8 bits.
void WriteImage(const std::string& path, const refhost::OwnedImage& image,
                const WriteOptions& options = {});
// All of WriteImage but the rename: Commit() the file to put it in place; destroyed
// uncommitted, it removes the temporary. Frames of a sequence are written so, several at once,
// and put in place in order.
std::unique_ptr<SafeOutput> WriteImageUncommitted(const std::string& path,
                                                  const refhost::OwnedImage& image,
                                                  const WriteOptions& options = {});

// The PNG file WriteImage would write for `image` (RGBA; 8 bits, else 16 bits, with its value
// mapping), at deflate level `level`, in memory.
std::vector<unsigned char> EncodePng(const refhost::OwnedImage& image, int level);

// Writes the scalar map (one float per cell) as a one-channel float EXR or TIFF.
void WriteMap(const std::string& path, const refhost::ScratchObservation& map);

// Throws RunError when a file cannot be written at path: it is a directory, or its directory
// does not exist. Lets the tool refuse before it renders anything.
void CheckWritableTarget(const std::string& path, const char* what);

// Writes text to a temporary file beside path, then renames it into place.
void WriteTextFile(const std::string& path, const std::string& text);

}  // namespace vadozadi::tools
