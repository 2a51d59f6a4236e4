// SPDX-License-Identifier: MIT
// The memory budget: cgroup, address-space limit and physical memory; the render's peak.
#include "tools/memory_budget.h"

#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <limits>
#include <sstream>
#include <string>
#include <vector>

namespace vadozadi::tools {

namespace {

constexpr std::uint64_t kUnlimited = std::numeric_limits<std::uint64_t>::max();

// A limit file's number; "max", a missing file or a figure too large to be a real limit
// (cgroup v1 writes 2^63 rounded down to a page) count as no limit.
std::uint64_t ReadLimit(const std::string& file) {
  std::ifstream in(file);
  std::string text;
  if (!(in >> text) || text == "max") return kUnlimited;
  try {
    const unsigned long long value = std::stoull(text);
    return value >= (1ull << 60) ? kUnlimited : value;
  } catch (const std::exception&) {
    return kUnlimited;
  }
}

// The limit of the cgroup at `path` under `root` and of every cgroup above it.
std::uint64_t LeastAlongPath(const std::string& root, std::string path, const char* file) {
  std::uint64_t least = kUnlimited;
  for (;;) {
    least = std::min(least, ReadLimit(root + path + "/" + file));
    if (path.empty() || path == "/") break;
    path = path.substr(0, path.find_last_of('/'));
  }
  return least;
}

std::uint64_t CgroupLimit() {
  std::ifstream in("/proc/self/cgroup");
  std::string line;
  std::uint64_t least = kUnlimited;
  while (std::getline(in, line)) {
    // "0::/path" for cgroup v2; "N:memory:/path" (or "N:...,memory,...:/path") for v1.
    const auto first = line.find(':');
    const auto second = line.find(':', first + 1);
    if (first == std::string::npos || second == std::string::npos) continue;
    const std::string controllers = line.substr(first + 1, second - first - 1);
    const std::string path = line.substr(second + 1);
    if (controllers.empty()) {
      least = std::min(least, LeastAlongPath("/sys/fs/cgroup", path, "memory.max"));
    } else if (("," + controllers + ",").find(",memory,") != std::string::npos) {
      least =
          std::min(least, LeastAlongPath("/sys/fs/cgroup/memory", path, "memory.limit_in_bytes"));
    }
  }
  // Inside a container the own cgroup is often mounted as the root of the hierarchy.
  least = std::min(least, ReadLimit("/sys/fs/cgroup/memory.max"));
  least = std::min(least, ReadLimit("/sys/fs/cgroup/memory/memory.limit_in_bytes"));
  return least;
}

}  // namespace

std::uint64_t AvailableMemory() {
  std::uint64_t least = CgroupLimit();
  rlimit as{};
  if (getrlimit(RLIMIT_AS, &as) == 0 && as.rlim_cur != RLIM_INFINITY) {
    least = std::min<std::uint64_t>(least, as.rlim_cur);
  }
  const long pages = sysconf(_SC_PHYS_PAGES);
  const long page_size = sysconf(_SC_PAGESIZE);
  if (pages > 0 && page_size > 0) {
    least =
        std::min(least, static_cast<std::uint64_t>(pages) * static_cast<std::uint64_t>(page_size));
  }
  return least;
}

std::uint64_t RenderPeakBytes(std::int64_t width, std::int64_t height, refhost::Depth depth,
                              int file_channels, int file_value_bytes) {
  const std::uint64_t pixels = static_cast<std::uint64_t>(std::max<std::int64_t>(width, 0)) *
                               static_cast<std::uint64_t>(std::max<std::int64_t>(height, 0));
  const std::uint64_t pixel_bytes = depth == refhost::Depth::k8    ? 4
                                    : depth == refhost::Depth::k16 ? 8
                                                                   : 16;
  // Measured peaks (maximum resident size over pixels, 4096 x 4096 PNG): 23 bytes a pixel at
  // 8 bits, 35 at 16, 58 as float, i.e. about 3.5 frame-sized images and 8 bytes of float map
  // work. The decoded file is held beside one image while it is converted.
  const std::uint64_t render = pixels * (pixel_bytes * 7 / 2 + 8);
  const std::uint64_t reading =
      pixels * (pixel_bytes + static_cast<std::uint64_t>(file_channels) * file_value_bytes);
  return std::max(render, reading);
}

namespace {

// Bytes a pixel: fixed, and for each thread. Measured as peak resident size less the
// program's own, decoding (ffmpeg -threads T -i clip -f null -) and encoding (24 frames
// through libavcodec) 1920x1080 and 3840x2160 yuv420p, T = 1, 4, 16; the larger of the two
// sizes' figures, and a reference-frame allowance for decoders of streams with more
// references than the test clips.
struct CodecCost {
  const char* codec;
  double fixed;       // bytes a pixel
  double per_thread;  // bytes a pixel for each thread
};

// H.264 decoding: 4.7, 13.9 and 46.6 B/px at 4K (39, 115, 387 MB), 53.6 at 1080p and 16
// threads: about 2 + 3 T, and 6 frames of 1.5 B/px for references.
// FFV1 decoding: 3.4 B/px at 4K, 4.8 at 1080p, whatever the threads.
constexpr CodecCost kDecoders[] = {
    {"h264", 11, 3.0},
    {"ffv1", 6, 0.2},
};
constexpr CodecCost kDefaultDecoder = {"", 12, 3.5};

// libx264 (its defaults: medium preset, 40 frames of lookahead) in yuv444p, the format the
// tool's RGB frames get: 184, 207 and 321 B/px at 4K (1530, 1723, 2668 MB), 387 at 1080p and
// 16 threads: about 190 + 12 T. (In yuv420p about 112 + 6.2 T.)
// FFV1 (version 3, 16 slices) in bgra: 195 B/px at any thread count, most of it the zeroed
// buffer it encodes each frame into.
constexpr CodecCost kEncoders[] = {
    {"libx264", 190, 12},
    {"libx264rgb", 200, 12},
    {"ffv1", 196, 0.5},
};
constexpr CodecCost kDefaultEncoder = {"", 120, 8};

std::uint64_t CostOf(const CodecCost* table, std::size_t rows, const CodecCost& fallback,
                     const std::string& codec, std::uint64_t pixels, int threads) {
  const CodecCost* cost = &fallback;
  for (std::size_t i = 0; i < rows; ++i) {
    if (codec == table[i].codec) cost = &table[i];
  }
  const int counted =
      threads > 0 ? threads : static_cast<int>(std::max(1L, sysconf(_SC_NPROCESSORS_ONLN)));
  return static_cast<std::uint64_t>(static_cast<double>(pixels) *
                                    (cost->fixed + cost->per_thread * counted));
}

}  // namespace

std::uint64_t DecoderBytes(const std::string& codec, std::uint64_t pixels, int threads) {
  return CostOf(kDecoders, std::size(kDecoders), kDefaultDecoder, codec, pixels, threads);
}

std::uint64_t EncoderBytes(const std::string& codec, std::uint64_t pixels, int threads) {
  return CostOf(kEncoders, std::size(kEncoders), kDefaultEncoder, codec, pixels, threads);
}

std::string FormatBytes(std::uint64_t bytes) {
  constexpr double kGB = 1024.0 * 1024.0 * 1024.0;
  constexpr double kMB = 1024.0 * 1024.0;
  char text[32];
  const double gb = static_cast<double>(bytes) / kGB;
  if (gb >= 9.95) {
    std::snprintf(text, sizeof text, "%.0f GB", gb);
  } else if (gb >= 1.0) {
    std::snprintf(text, sizeof text, "%.1f GB", gb);
  } else if (static_cast<double>(bytes) >= kMB) {
    std::snprintf(text, sizeof text, "%.0f MB", static_cast<double>(bytes) / kMB);
  } else {
    std::snprintf(text, sizeof text, "%.0f KB", static_cast<double>(bytes) / 1024.0);
  }
  return text;
}

}  // namespace vadozadi::tools
