// SPDX-License-Identifier: MIT
// Why a file cannot be used, in the tool's words.
#include "tools/file_causes.h"

#include <sys/stat.h>

#include <cctype>
#include <cstring>

namespace vadozadi::tools {

// Words the reasons a file cannot be used, from its st_mode or from an errno value. The named
// types are tested first, so the S_ISREG test catches only what they leave.
const char* NotRegularCause(unsigned mode) {
  if (S_ISDIR(mode)) return "it is a directory";
  if (S_ISFIFO(mode)) return "it is a FIFO, not a regular file";
  if (S_ISCHR(mode) || S_ISBLK(mode)) return "it is a device, not a regular file";
  if (S_ISSOCK(mode)) return "it is a socket, not a regular file";
  if (!S_ISREG(mode)) return "it is not a regular file";
  return nullptr;
}

std::string SystemCause(int error_number) {
  std::string text = std::strerror(error_number);
  // The cast matters because tolower is undefined for a negative char.
  if (!text.empty()) text[0] = static_cast<char>(std::tolower(static_cast<unsigned char>(text[0])));
  return text;
}

}  // namespace vadozadi::tools
