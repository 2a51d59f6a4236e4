// SPDX-License-Identifier: MIT
// Image files for vadozadi-render through OpenImageIO, to and from the host's own images.
#pragma once

#include <optional>
#include <string>

#include "refhost/host.h"
#include "refhost/image.h"

namespace vadozadi::tools {

struct LoadedImage {
  refhost::OwnedImage image;
  refhost::Depth file_depth = refhost::Depth::k8;  // what the file holds: 8, 16 or float
  std::int32_t channels = 0;
};

// Reads the first subimage. 1 to 4 channels: grey, grey and alpha, RGB, RGBA; files without
// alpha get opaque alpha. Pixels arrive as stored (OpenImageIO's unassociated-alpha hint
// keeps it from dividing or multiplying by alpha). 16-bit values v become
// (2 * v * 32768 + 65535) / (2 * 65535) in integers, i.e. v * 32768 / 65535 rounded to
// nearest. The image is handed over at `depth` when given, else at the file's depth.
// Throws RunError naming the file.
LoadedImage ReadImage(const std::string& path, std::optional<refhost::Depth> depth);

// Writes RGBA (RGB where the format has no alpha) to a temporary file beside `path` and
// renames it into place, so a failure leaves nothing behind. 16-bit host values h become
// (h * 65535 + 16384) / 32768 (rounded to nearest; above 32768 clamps to 65535). Float images
// are written as float where the format allows, else as 16 bits (PNG) or 8 bits.
void WriteImage(const std::string& path, const refhost::OwnedImage& image);

// Writes the scalar map (one float per cell) as a one-channel float EXR or TIFF.
void WriteMap(const std::string& path, const refhost::ScratchObservation& map);

// Throws RunError when a file cannot be written at path: it is a directory, or its directory
// does not exist. Lets the tool refuse before it renders anything.
void CheckWritableTarget(const std::string& path, const char* what);

// Writes text to a temporary file beside path, then renames it into place.
void WriteTextFile(const std::string& path, const std::string& text);

}  // namespace vadozadi::tools
