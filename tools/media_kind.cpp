// SPDX-License-Identifier: MIT
// What a path names, from its frame pattern and its extension.
#include "tools/media_kind.h"

#include <OpenImageIO/imageio.h>

#include <filesystem>

#include "tools/frame_pattern.h"
#include "tools/libav_support.h"
#include "tools/text.h"

namespace vadozadi::tools {

namespace fs = std::filesystem;

bool IsStillPath(const std::string& path) {
  const std::string ext = Lower(fs::path(path).extension().string());
  if (ext.size() < 2) return false;
  for (const auto& [format, extensions] : OIIO::get_extension_map()) {
    if (format == "ffmpeg" || format == "null") continue;
    for (const std::string& e : extensions) {
      if (Lower(e) == ext.substr(1)) return true;
    }
  }
  return false;
}

MediaKind MediaKindOf(const std::string& path, PathRole role) {
  if (HasFramePattern(path)) return MediaKind::kSequence;
  if (role == PathRole::kInput) return IsStillPath(path) ? MediaKind::kStill : MediaKind::kVideo;
  return IsVideoPath(path) ? MediaKind::kVideo : MediaKind::kStill;
}

const char* MediaKindName(MediaKind kind) {
  switch (kind) {
    case MediaKind::kStill:
      return "still";
    case MediaKind::kSequence:
      return "sequence";
    case MediaKind::kVideo:
      return "video";
  }
  return "?";
}

}  // namespace vadozadi::tools
