// SPDX-License-Identifier: MIT
// A popup's entries, read from the choices string of its record (PopupValue::choices): the
// entries in order, separated by '|'. The one reader for the hosts, the tools and the filter.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>
#include <vector>

namespace vadozadi {

// Every entry in order; an empty string has none, and "A||B" has an empty second entry.
inline std::vector<std::string_view> PopupEntries(std::string_view choices) {
  std::vector<std::string_view> entries;
  if (choices.empty()) return entries;
  for (;;) {
    const std::size_t bar = choices.find('|');
    entries.push_back(choices.substr(0, bar));
    if (bar == std::string_view::npos) return entries;
    choices.remove_prefix(bar + 1);
  }
}

// Entry `value`, counted from 1 as the popup's value is; empty when there is no such entry.
inline std::string_view PopupEntry(std::string_view choices, std::int32_t value) {
  const std::vector<std::string_view> entries = PopupEntries(choices);
  if (value < 1 || static_cast<std::size_t>(value) > entries.size()) return {};
  return entries[static_cast<std::size_t>(value) - 1];
}

}  // namespace vadozadi
