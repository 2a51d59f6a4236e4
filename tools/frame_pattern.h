// SPDX-License-Identifier: MIT
// Frame-number patterns in file names: printf's %d, %4d or %04d, or a run of '#'.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace vadozadi::tools {

// The first pattern in a path, split around it.
struct FramePatternParts {
  std::string prefix;
  std::string conversion;  // "%04d", "%d", "####"
  std::string suffix;
};

// The leftmost conversion "%[0-9]*d" or run of '#' in the path; read in one pass, so a path
// of any length is looked at in time proportional to it.
std::optional<FramePatternParts> FindFramePattern(const std::string& path);
bool HasFramePattern(const std::string& path);

// The file of a frame: the path with its frame pattern filled in (#### as %04d); a path
// without a pattern as it is.
std::string FramePath(const std::string& pattern, std::int32_t frame);

// Throws UsageError naming `option` when the files of `pattern` cannot be named as asked: a
// frame-number width beyond 32 digits, or a file name beyond 255 bytes.
void CheckFramePattern(const std::string& pattern, const std::string& option);

}  // namespace vadozadi::tools
