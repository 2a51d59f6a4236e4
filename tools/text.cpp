// SPDX-License-Identifier: MIT
// Numbers and names as the tool reads and shows them.
#include "tools/text.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdio>

namespace vadozadi::tools {

// Turns numbers into text and back, and finds the name nearest to a misspelt one. Both parsers
// trim first, then accept only when from_chars stops exactly at the end, so "12x" is refused. They
// may have stored 12 by then: callers must not use the value after false. Suggest ranks names by
// EditDistance.
std::string FormatNumber(double value) {
  char text[32];
  std::snprintf(text, sizeof text, "%g", value);
  return text;
}

std::string Trim(const std::string& text) {
  const auto first = text.find_first_not_of(" \t");
  if (first == std::string::npos) return {};
  const auto last = text.find_last_not_of(" \t");
  return text.substr(first, last - first + 1);
}

bool ParseNumber(const std::string& text, double& value) {
  const std::string t = Trim(text);
  if (t.empty()) return false;
  const char* begin = t.data();
  const char* end = t.data() + t.size();
  // from_chars itself refuses a leading '+'.
  if (*begin == '+') ++begin;
  const auto [ptr, ec] = std::from_chars(begin, end, value);
  // from_chars reads "inf" and "nan" as numbers; isfinite turns them down.
  return ec == std::errc() && ptr == end && std::isfinite(value);
}

// Takes no leading '+', unlike ParseNumber; a number too large for 64 bits comes back as an error
// code and so as false.
bool ParseInt(const std::string& text, std::int64_t& value) {
  const std::string t = Trim(text);
  const auto [ptr, ec] = std::from_chars(t.data(), t.data() + t.size(), value);
  return !t.empty() && ec == std::errc() && ptr == t.data() + t.size();
}

namespace {

// Levenshtein distance in one row: row[j] is the distance between the first i characters of a and
// the first j of b.
std::size_t EditDistance(const std::string& a, const std::string& b) {
  std::vector<std::size_t> row(b.size() + 1);
  for (std::size_t j = 0; j <= b.size(); ++j) row[j] = j;
  for (std::size_t i = 1; i <= a.size(); ++i) {
    // Keeps the previous row's value at j - 1, which the row overwrites before the next column
    // needs it.
    std::size_t diagonal = row[0];
    row[0] = i;
    for (std::size_t j = 1; j <= b.size(); ++j) {
      const std::size_t above = row[j];
      row[j] = std::min({row[j] + 1, row[j - 1] + 1, diagonal + (a[i - 1] == b[j - 1] ? 0 : 1)});
      diagonal = above;
    }
  }
  return row[b.size()];
}

}  // namespace

std::string Suggest(const std::string& text, const std::vector<std::string>& candidates) {
  const std::string lower = Lower(Trim(text));
  if (lower.empty()) return {};
  std::string best;
  // One more than the edits allowed, as the test below is strict: six letters give 3, so at most 2
  // edits pass. On a tie the earlier candidate stays.
  std::size_t best_distance = lower.size() / 3 + 1;
  for (const std::string& candidate : candidates) {
    const std::string c = Lower(candidate);
    // A prefix match ends the search, even when an earlier candidate was near in edits.
    if (c.starts_with(lower)) return candidate;
    const std::size_t d = EditDistance(lower, c);
    if (d < best_distance) {
      best = candidate;
      best_distance = d;
    }
  }
  return best;
}

}  // namespace vadozadi::tools
