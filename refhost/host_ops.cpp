// SPDX-License-Identifier: MIT
// The names of the host operations, as reports and command lines spell them.
#include "refhost/host_ops.h"

#include <string>

#include "refhost/errors.h"

namespace vadozadi::refhost {

namespace {

// Translates host operations to text names and back through one table indexed by the enum's
// numeric value, so its entries must stay in HostOp order.
constexpr const char* kOpNames[kHostOpCount] = {
    "add_param",     "checkout_param",    "checkin_param", "progress",      "area_sample8",
    "area_sample16", "area_sample_float", "copy",          "square_root",   "formatted_print",
    "acquire_suite", "release_suite",     "new_world",     "dispose_world", "get_pixel_format",
    "iterate8",      "iterate16",         "iterate_float",
};

}  // namespace

const char* HostOpName(HostOp op) {
  const auto i = static_cast<std::size_t>(op);
  // kCount and values beyond it give "?" instead of a read past the table.
  return i < kHostOpCount ? kOpNames[i] : "?";
}

HostOp ParseHostOp(std::string_view name) {
  for (std::size_t i = 0; i < kHostOpCount; ++i) {
    if (name == kOpNames[i]) return static_cast<HostOp>(i);
  }
  // Built only once the exact, case-sensitive search has failed, so that the error can list every
  // accepted name.
  std::string valid;
  for (std::size_t i = 0; i < kHostOpCount; ++i)
    valid += (i ? ", " : "") + std::string(kOpNames[i]);
  throw HostError("unknown host operation '" + std::string(name) + "' (valid: " + valid + ")");
}

}  // namespace vadozadi::refhost
