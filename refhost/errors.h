// SPDX-License-Identifier: MIT
// The reference host's exception type and the error codes it answers the module with.
#pragma once

#include <stdexcept>
#include <string>

#include "hostapi/host_interface.h"

namespace vadozadi::refhost {

// Everything the host library refuses (a module that does not load, an unknown parameter, a
// bad value, a malformed property list) is thrown as this, with a lowercase message that names
// the object: "cannot load module 'x.so': no symbol MainEntry".
class HostError : public std::runtime_error {
 public:
  explicit HostError(const std::string& message) : std::runtime_error(message) {}
};

// Codes the host itself returns to the module. They are our own choices: the module only passes
// them on, so any non-zero value serves, and distinct values make a test's failure readable.
inline constexpr ErrorCode kErrUnknownSuite = 1001;    // name or version the host does not offer
inline constexpr ErrorCode kErrBadArgument = 1002;     // null pointer, negative size, bad format
inline constexpr ErrorCode kErrUserAbort = 1003;       // default answer of a user abort
inline constexpr ErrorCode kErrInjected = 1004;        // default code of an injected fault
inline constexpr ErrorCode kErrWrongEffectRef = 1005;  // a callback came with a foreign handle

}  // namespace vadozadi::refhost
