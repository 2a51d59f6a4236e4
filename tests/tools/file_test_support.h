// SPDX-License-Identifier: MIT
// Small file and shell helpers of the tests that run vadozadi-render and look at what it left.
#pragma once

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace vadozadi::file_test {

// `text` as one word for /bin/sh, in single quotes.
inline std::string Quote(const std::string& text) {
  std::string quoted = "'";
  for (const char c : text) quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return quoted + "'";
}

// The whole file (empty when it cannot be read).
inline std::string ReadText(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// Names in `dir` that start with '.': the tool's temporary files.
inline std::vector<std::string> HiddenNames(const std::filesystem::path& dir) {
  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(dir)) {
    const std::string name = entry.path().filename().string();
    if (name.rfind('.', 0) == 0) names.push_back(name);
  }
  return names;
}

}  // namespace vadozadi::file_test
