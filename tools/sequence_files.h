// SPDX-License-Identifier: MIT
// The files of an image sequence that are on disk: the frame numbers a pattern names.
#pragma once

#include <cstdint>
#include <set>
#include <string>

namespace vadozadi::tools {

// The frame numbers of the files in the pattern's directory that the pattern names exactly
// ("in.%04d.png" names in.0007.png but not in.07.png); empty for a path without a pattern.
std::set<std::int64_t> FramesOnDisk(const std::string& pattern);

}  // namespace vadozadi::tools
