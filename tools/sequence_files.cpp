// SPDX-License-Identifier: MIT
// Image-sequence files found on disk.
#include "tools/sequence_files.h"

#include <algorithm>
#include <filesystem>
#include <system_error>

#include "tools/frame_pattern.h"

namespace vadozadi::tools {

namespace fs = std::filesystem;

// Lists the pattern's directory and keeps the numbers whose file names the pattern would itself
// produce. FindFramePattern splits the name into the text before and after the number; a file
// counts when it has both with only digits between, and FramePath turns that number back into the
// same name. A directory that cannot be opened sets ec and gives an empty set.
std::set<std::int64_t> FramesOnDisk(const std::string& pattern) {
  const fs::path dir = fs::path(pattern).parent_path();
  const std::string name = fs::path(pattern).filename().string();
  std::set<std::int64_t> numbers;
  const auto parts = FindFramePattern(name);
  if (!parts) return numbers;
  const std::string& prefix = parts->prefix;
  const std::string& suffix = parts->suffix;
  std::error_code ec;
  for (const auto& entry : fs::directory_iterator(dir.empty() ? fs::path(".") : dir, ec)) {
    const std::string file = entry.path().filename().string();
    // The strict size test leaves at least one character between prefix and suffix, so the two
    // cannot overlap and stoll never gets an empty string.
    if (file.size() <= prefix.size() + suffix.size() || !file.starts_with(prefix) ||
        !file.ends_with(suffix)) {
      continue;
    }
    const std::string digits =
        file.substr(prefix.size(), file.size() - prefix.size() - suffix.size());
    // Nine digits at most: 999999999 still fits the int32_t that FramePath takes.
    if (digits.size() > 9 ||
        !std::all_of(digits.begin(), digits.end(), [](char c) { return c >= '0' && c <= '9'; })) {
      continue;
    }
    const std::int64_t n = std::stoll(digits);
    // "in.%04d.png" names in.0007.png but not in.07.png.
    if (fs::path(FramePath(pattern, static_cast<std::int32_t>(n))).filename() == file) {
      numbers.insert(n);
    }
  }
  return numbers;
}

}  // namespace vadozadi::tools
