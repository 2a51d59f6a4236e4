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

// What a codec holds besides the frames handed to it or taken from it: its own frame pools,
// reference frames, lookahead and per-thread buffers, as bytes a pixel for the codec and its
// thread count. Measured on this machine (peak resident size over a 1080p and a 4K clip at
// 1, 4 and 16 threads, docs/reliability.md); codecs not measured get a generous default.
// `threads` 0 is the library's own choice, counted as the cores.
std::uint64_t DecoderBytes(const std::string& codec, std::uint64_t pixels, int threads);
std::uint64_t EncoderBytes(const std::string& codec, std::uint64_t pixels, int threads);

// What a run holds at its peak, part by part, for the plan and its refusal.
struct RunMemory {
  std::uint64_t base = 0;    // the program, the module and the libraries
  std::uint64_t frames = 0;  // frames in flight: input, preview copy, output, map, file
  std::uint64_t reader = 0;  // decoded frames read ahead, the decoders
  std::uint64_t writer = 0;  // the encoders and the frames they hold
  std::uint64_t Total() const { return base + frames + reader + writer; }
};

// Bytes the program, its module and libraries hold before any frame (measured: 130 MB for a
// still, 196 MB for a 320x240 clip with every thread started).
constexpr std::uint64_t kBaseBytes = std::uint64_t{200} << 20;

// "15 GB", "3.2 GB", "640 MB", "4 KB": the figure in a message.
std::string FormatBytes(std::uint64_t bytes);

}  // namespace vadozadi::tools
