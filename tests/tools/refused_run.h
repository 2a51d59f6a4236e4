// SPDX-License-Identifier: MIT
// The one check of a refused run of vadozadi-render, for every table of bad input: its exit
// code, its message, and the files it left as they were.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "tests/tools/file_test_support.h"

namespace vadozadi::file_test {

// Every entry under dir, recursively: each file with its size and an FNV-1a digest of its
// bytes, each link with its target. Equal listings before and after a run show that it wrote
// nothing, not even a temporary file.
inline std::vector<std::string> Listing(const std::filesystem::path& dir) {
  std::vector<std::string> entries;
  for (const auto& entry : std::filesystem::recursive_directory_iterator(dir)) {
    std::string line = std::filesystem::relative(entry.path(), dir).string();
    if (entry.is_symlink()) line += " -> " + std::filesystem::read_symlink(entry.path()).string();
    if (entry.is_regular_file()) {
      std::uint64_t hash = 14695981039346656037ull;
      for (const char c : ReadText(entry.path())) {
        hash = (hash ^ static_cast<unsigned char>(c)) * 1099511628211ull;
      }
      line += " " + std::to_string(entry.file_size()) + " " + std::to_string(hash);
    }
    entries.push_back(line);
  }
  std::sort(entries.begin(), entries.end());
  return entries;
}

// A refused run: exit code `expected_code`, one message line on stderr (max_lines where a
// library adds a line of its own) that starts with the tool's name and names each of `names`.
inline void ExpectRefused(int exit_code, const std::string& err, int expected_code,
                          const std::vector<std::string>& names, int max_lines = 1) {
  EXPECT_EQ(exit_code, expected_code) << err;
  const auto lines = std::count(err.begin(), err.end(), '\n');
  EXPECT_GE(lines, 1) << err;
  EXPECT_LE(lines, max_lines) << err;
  EXPECT_TRUE(err.starts_with("vadozadi-render: ")) << err;
  for (const std::string& name : names) {
    EXPECT_NE(err.find(name), std::string::npos)
        << "the message does not name '" << name << "': " << err;
  }
}

}  // namespace vadozadi::file_test
