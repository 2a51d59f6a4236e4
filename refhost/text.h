// SPDX-License-Identifier: MIT
// Text helpers shared by the reference host and the tools built on it.
#pragma once

#include <string>
#include <string_view>

namespace vadozadi::refhost {

// ASCII lower case, for names and choices compared without regard to case.
inline std::string Lower(std::string_view text) {
  std::string lower(text);
  for (char& c : lower) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return lower;
}

}  // namespace vadozadi::refhost
