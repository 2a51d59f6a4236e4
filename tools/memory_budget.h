// SPDX-License-Identifier: MIT
// How much memory a render needs and how much this process can have, so that an input too
// large for the machine is refused with the figures before it is decoded, not killed later.
#pragma once

#include <cstdint>
#include <string>

#include "refhost/image.h"

namespace vadozadi::tools {

// The memory this process can have: the least of its memory cgroup's limit (v2 memory.max or
// v1 memory.limit_in_bytes, along the cgroup's path), RLIMIT_AS and the physical memory.
std::uint64_t AvailableMemory();

// The peak a render of a width x height frame at `depth` reaches, as measured on the tool:
// input, output and the effect's map image at the frame's depth, the host's copy of the map
// and the smoothing rows, and the file's decoded pixels (`file_channels` values of
// `file_value_bytes` each) while they are converted.
std::uint64_t RenderPeakBytes(std::int64_t width, std::int64_t height, refhost::Depth depth,
                              int file_channels, int file_value_bytes);

// "15 GB", "3.2 GB", "640 MB", "4 KB": the figure in a message.
std::string FormatBytes(std::uint64_t bytes);

}  // namespace vadozadi::tools
