// SPDX-License-Identifier: MIT
// Extensions and the image library's messages, for the image reader and writer.
#include "tools/image_file_common.h"

#include <filesystem>

#include "tools/text.h"

namespace vadozadi::tools {

std::string Extension(const std::string& path) {
  return Lower(std::filesystem::path(path).extension().string());
}

std::string FormatHint(const std::string& path) {
  std::string ext = Extension(path);
  return ext.empty() ? ext : ext.substr(1);
}

std::string CleanError(std::string text) {
  while (!text.empty() && (text.back() == '\n' || text.back() == ' ')) text.pop_back();
  const auto newline = text.find('\n');
  if (newline != std::string::npos) text = text.substr(0, newline);
  return text.empty() ? "unknown error" : text;
}

}  // namespace vadozadi::tools
