// SPDX-License-Identifier: MIT
// What a path names, from its frame pattern and its extension.
#include "tools/media_kind.h"

#include <filesystem>

#include "tools/frame_pattern.h"
#include "tools/image_library.h"
#include "tools/libav_support.h"
#include "tools/text.h"

namespace vadozadi::tools {

namespace fs = std::filesystem;

// Still when OpenImageIO reads the extension (but for its FFmpeg reader). PNG and the common
// video containers are answered here, so that their runs never load the image library.
bool IsStillPath(const std::string& path) {
  const std::string ext = Lower(fs::path(path).extension().string());
  if (ext.size() < 2) return false;
  if (ext == ".png") return true;
  for (const char* video : {".mp4", ".mkv", ".mov", ".avi", ".webm", ".m4v", ".mxf", ".mpg",
                            ".mpeg", ".ts", ".flv", ".ogv", ".wmv", ".nut"}) {
    if (ext == video) return false;
  }
  return TheImageLibrary().ReadsStill(ext);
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
