// SPDX-License-Identifier: MIT
// Frame-number patterns: found, filled in and checked.
#include "tools/frame_pattern.h"

#include <algorithm>
#include <cstdint>

#include "tools/errors.h"

namespace vadozadi::tools {

namespace {

// Finds a frame-number pattern in a path, fills it with a number and refuses patterns that would
// make unusable names. FindFramePattern does the splitting for the other functions, and
// PatternWidth turns the conversion it cuts out into a digit count. FramePath caps that count at
// the limit below, while CheckFramePattern compares the uncapped count and throws, so an excessive
// width is reported only if the check is called.
constexpr std::size_t kMaxFrameDigits = 32;
constexpr std::size_t kMaxFileName = 255;  // bytes of one name on Linux file systems

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

// The width of the pattern's conversion: "%d" 0, "%4d" and "%04d" 4; SIZE_MAX when absurd.
std::size_t PatternWidth(const std::string& conversion) {
  // Both spellings reach here non-empty from FindFramePattern. For "%04d" the text between '%' and
  // 'd' is "04"; dropping leading zeros leaves "4".
  if (conversion[0] == '#') return conversion.size();  // "####" as "%04d"
  const std::string digits = conversion.substr(1, conversion.size() - 2);
  const auto first = digits.find_first_not_of('0');
  if (first == std::string::npos) return 0;
  // At most four significant digits reach stoul, so it cannot throw out_of_range; SIZE_MAX stands
  // above any limit the callers compare with.
  if (digits.size() - first > 4) return SIZE_MAX;
  return static_cast<std::size_t>(std::stoul(digits.substr(first)));
}

}  // namespace

std::optional<FramePatternParts> FindFramePattern(const std::string& path) {
  for (std::size_t at = 0; at < path.size(); ++at) {
    std::size_t end = at;
    if (path[at] == '#') {
      while (end < path.size() && path[end] == '#') ++end;
    } else if (path[at] == '%') {
      std::size_t digits = at + 1;
      while (digits < path.size() && IsDigit(path[digits])) ++digits;
      // A '%' that starts no conversion is passed over and the scan goes on behind it: in
      // "50%_%04d" the second '%' matches. "%%" is no escape, so "%%d" matches from its second
      // '%'.
      if (digits == path.size() || path[digits] != 'd') continue;
      end = digits + 1;
    } else {
      continue;
    }
    return FramePatternParts{path.substr(0, at), path.substr(at, end - at), path.substr(end)};
  }
  return std::nullopt;
}

bool HasFramePattern(const std::string& path) { return FindFramePattern(path).has_value(); }

std::string FramePath(const std::string& pattern, std::int32_t frame) {
  const auto parts = FindFramePattern(pattern);
  if (!parts) return pattern;
  const std::size_t width = std::min(PatternWidth(parts->conversion), kMaxFrameDigits);
  // Widened before negating, because INT32_MIN has no positive counterpart in 32 bits. The sign
  // goes in front after the padding: frame -5 at width 4 gives "-0005".
  std::string number = std::to_string(frame < 0 ? -static_cast<std::int64_t>(frame) : frame);
  if (number.size() < width) number.insert(0, width - number.size(), '0');
  if (frame < 0) number.insert(0, 1, '-');
  return parts->prefix + number + parts->suffix;
}

void CheckFramePattern(const std::string& pattern, const std::string& option) {
  const auto parts = FindFramePattern(pattern);
  if (!parts) return;
  if (PatternWidth(parts->conversion) > kMaxFrameDigits) {
    const std::string shown = parts->conversion.size() > 40
                                  ? parts->conversion.substr(0, 8) + "... (" +
                                        std::to_string(parts->conversion.size()) + " characters)"
                                  : parts->conversion;
    throw UsageError(option + " '" +
                     (pattern.size() > 200 ? pattern.substr(0, 200) + "..." : pattern) +
                     "': the frame number " + shown + " is wider than " +
                     std::to_string(kMaxFrameDigits) + " digits");
  }
  // The widest name the pattern makes: the largest frame number at the pattern's width.
  const std::string widest = FramePath(pattern, INT32_MAX);
  const auto slash = widest.find_last_of('/');
  const std::string name = slash == std::string::npos ? widest : widest.substr(slash + 1);
  // Only the part after the last slash is measured, since the limit applies to one name and not to
  // the whole path.
  if (name.size() > kMaxFileName) {
    throw UsageError(option + " '" + pattern + "': its file names are longer than " +
                     std::to_string(kMaxFileName) + " bytes");
  }
}

}  // namespace vadozadi::tools
