// SPDX-License-Identifier: MIT
// The host operations by kind: what the host counts calls by and what faults are keyed by.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string_view>

namespace vadozadi::refhost {

enum class HostOp : std::uint8_t {
  kAddParam,
  kCheckoutParam,
  kCheckinParam,
  kProgress,
  kAreaSample8,
  kAreaSample16,
  kAreaSampleFloat,
  kCopy,
  kSquareRoot,
  kFormattedPrint,
  kAcquireSuite,
  kReleaseSuite,
  kNewWorld,
  kDisposeWorld,
  kGetPixelFormat,
  kIterate8,
  kIterate16,
  kIterateFloat,
  kCount,
};
inline constexpr std::size_t kHostOpCount = static_cast<std::size_t>(HostOp::kCount);

// "add_param", "checkout_param", "checkin_param", "progress", "area_sample8", "area_sample16",
// "area_sample_float", "copy", "square_root", "formatted_print", "acquire_suite",
// "release_suite", "new_world", "dispose_world", "get_pixel_format", "iterate8", "iterate16",
// "iterate_float".
const char* HostOpName(HostOp op);
// The op of a name above; throws HostError listing the names for anything else.
HostOp ParseHostOp(std::string_view name);

using CallCounts = std::array<std::int64_t, kHostOpCount>;

}  // namespace vadozadi::refhost
