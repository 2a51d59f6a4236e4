// SPDX-License-Identifier: MIT
// Text helpers shared by the reference host and the tools built on it.
#pragma once

#include <charconv>
#include <cstdint>
#include <optional>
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

// The popup value that a user's text names: an entry's name in any case, or its number from 1.
// `entries` is any sequence of the entries' names in order.
template <class Entries>
std::optional<std::int32_t> MatchPopupEntry(const Entries& entries, std::string_view text) {
  std::int32_t value = 0;
  for (const auto& entry : entries) {
    ++value;
    if (Lower(entry) == Lower(text)) return value;
  }
  std::int64_t number = 0;
  const char* end = text.data() + text.size();
  const auto [ptr, error] = std::from_chars(text.data(), end, number);
  if (text.empty() || error != std::errc() || ptr != end || number < 1 || number > value) {
    return std::nullopt;
  }
  return static_cast<std::int32_t>(number);
}

}  // namespace vadozadi::refhost
