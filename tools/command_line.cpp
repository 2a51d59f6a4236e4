// SPDX-License-Identifier: MIT
// vadozadi-render's command line: the values that several options take.
#include "tools/command_line.h"

#include <cctype>
#include <cstdint>

namespace vadozadi::tools {

// Turns option text into checked numbers: ratios of two positive integers, and byte counts with an
// optional binary suffix. Both functions throw UsageError with the option's name and the text as
// given, so a caller gets either a value in range or an exception.
Ratio ParseRatio(const std::string& text, const std::string& option) {
  const auto slash = text.find('/');
  // The denominator stays 1 without a slash: "25" gives 25/1.
  std::int64_t num = 0, den = 1;
  const bool ok = slash == std::string::npos ? ParseInt(text, num)
                                             : ParseInt(text.substr(0, slash), num) &&
                                                   ParseInt(text.substr(slash + 1), den);
  if (!ok || num <= 0 || den <= 0 || num > INT32_MAX || den > INT32_MAX) {
    throw UsageError(option + " wants a ratio N/D of positive whole numbers, not '" + text + "'");
  }
  return Ratio{static_cast<std::int32_t>(num), static_cast<std::uint32_t>(den)};
}

std::uint64_t ParseByteCount(const std::string& text, const std::string& option) {
  const std::string t = Trim(text);
  std::uint64_t scale = 1;
  std::string digits = t;
  if (!t.empty()) {
    switch (std::toupper(static_cast<unsigned char>(t.back()))) {
      case 'K':
        scale = 1ull << 10;
        break;
      case 'M':
        scale = 1ull << 20;
        break;
      case 'G':
        scale = 1ull << 30;
        break;
      case 'T':
        scale = 1ull << 40;
        break;
      default:
        break;
    }
    if (scale != 1) digits.pop_back();
  }
  std::int64_t n = 0;
  // The limit keeps the product below 2^54, so the multiplication cannot wrap: 16383T passes and
  // 16384T is refused.
  if (!ParseInt(digits, n) || n < 1 || static_cast<std::uint64_t>(n) > (UINT64_MAX >> 10) / scale) {
    throw UsageError(option + " wants a size such as 3G, 512M or a number of bytes, not '" + text +
                     "'");
  }
  return static_cast<std::uint64_t>(n) * scale;
}

}  // namespace vadozadi::tools
