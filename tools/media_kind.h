// SPDX-License-Identifier: MIT
// What a path of the command line names: one image, numbered images, or a video.
#pragma once

#include <cstdint>
#include <string>

namespace vadozadi::tools {

enum class MediaKind : std::uint8_t { kStill, kSequence, kVideo };

enum class PathRole : std::uint8_t { kInput, kOutput };

// A path with a frame pattern is a sequence. Otherwise an input is a still when the image
// library reads its extension (its movie reader aside: clips are FFmpeg's), else a video, which
// FFmpeg may still recognise by its content; an output is a video when FFmpeg writes video
// into a container of its extension (not an image muxer), else a still, which the image
// writer check refuses with its own message when it has no writer. The two differ for the few
// formats both libraries claim (animated WebP reads as a still and writes as a video).
MediaKind MediaKindOf(const std::string& path, PathRole role);

// True for the extensions OpenImageIO reads as stills (its movie reader aside).
bool IsStillPath(const std::string& path);

const char* MediaKindName(MediaKind kind);  // "still", "sequence", "video"

}  // namespace vadozadi::tools
