// SPDX-License-Identifier: MIT
// The two ways a vadozadi-render run ends in failure, caught once in main.
#pragma once

#include <stdexcept>
#include <string>

namespace vadozadi::tools {

// Exit status 2: the command line is wrong.
class UsageError : public std::runtime_error {
 public:
  explicit UsageError(const std::string& message) : std::runtime_error(message) {}
};

// Exit status 1: a file could not be read or written, or the render failed.
class RunError : public std::runtime_error {
 public:
  explicit RunError(const std::string& message) : std::runtime_error(message) {}
};

}  // namespace vadozadi::tools
