// SPDX-License-Identifier: MIT
// Image files written from the host's own images, through OpenImageIO, always to a temporary
// file renamed into place.
#pragma once

#include <memory>
#include <string>

#include "refhost/host.h"
#include "refhost/image.h"
#include "tools/image_file_common.h"

namespace vadozadi::tools {

class SafeOutput;

struct WriteOptions {
  const ImageMetadata* metadata = nullptr;
  std::string compression;  // OpenImageIO's "compression" attribute, e.g. "zip:6", "jpeg:90"
  bool keep_half = true;    // false when -d chose the depth: float stays float
  FileProgress progress;
  int threads = 0;  // PNG: bands compressed at once; 0: the CPUs the run may use
};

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

// A float sample as a 16-bit PNG holds it: v * 65535 rounded to nearest, clamped to 0..65535
// (NaN as 0), as OpenImageIO converts.
std::uint16_t PngFloat16(float v);

// Writes the scalar map (one float per cell) as a one-channel float EXR or TIFF.
void WriteMap(const std::string& path, const refhost::ScratchObservation& map);

// Throws RunError when a file cannot be written at path: it is a directory, or its directory
// does not exist. Lets the tool refuse before it renders anything.
void CheckWritableTarget(const std::string& path, const char* what);

// Writes text to a temporary file beside path, then renames it into place.
void WriteTextFile(const std::string& path, const std::string& text);

}  // namespace vadozadi::tools
