// SPDX-License-Identifier: MIT
// Image files read through OpenImageIO into the host's own images.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include "refhost/image.h"
#include "tools/image_file_common.h"

namespace vadozadi::tools {

struct LoadedImage {
  refhost::OwnedImage image;
  refhost::Depth file_depth = refhost::Depth::k8;  // what the file holds: 8, 16 or float
  std::int32_t channels = 0;
  ImageMetadata metadata;
};

struct ReadOptions {
  std::optional<refhost::Depth> depth;  // none: the file's depth
  std::uint64_t memory_limit = 0;       // 0: what the process can have (AvailableMemory)
  FileProgress progress;
  // Told of each damaged frame or packet of a clip, in one line; null: damage fails the read.
  std::function<void(const std::string& line)> on_damage;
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

}  // namespace vadozadi::tools
