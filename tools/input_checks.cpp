// SPDX-License-Identifier: MIT
// Input checks: regular files only, and the one DPX header field the image library trusts.
#include "tools/input_checks.h"

#include <sys/stat.h>

#include <array>
#include <cerrno>
#include <cstdint>
#include <fstream>

#include "tools/errors.h"
#include "tools/file_causes.h"
#include "tools/frame_pattern.h"
#include "tools/text.h"

namespace vadozadi::tools {

void CheckInputFile(const std::string& path, const char* what) {
  const std::string where = std::string("cannot read ") + what + " '" + path + "': ";
  if (path.empty()) throw RunError(std::string("no ") + what + " path given");
  struct stat st {};
  if (stat(path.c_str(), &st) != 0) {
    throw RunError(where + (errno == ENOENT ? std::string("file not found") : SystemCause(errno)));
  }
  if (const char* cause = NotRegularCause(st.st_mode)) throw RunError(where + cause);
}

void CheckDpxHeader(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::array<unsigned char, 36> head{};
  if (!in.read(reinterpret_cast<char*>(head.data()), head.size())) return;  // too short: not DPX
  const bool big = head[0] == 'S' && head[1] == 'D' && head[2] == 'P' && head[3] == 'X';
  const bool little = head[0] == 'X' && head[1] == 'P' && head[2] == 'D' && head[3] == 'S';
  if (!big && !little) return;
  const auto field = [&](std::size_t at) {
    std::uint32_t value = 0;
    for (int i = 0; i < 4; ++i) {
      const std::uint32_t byte = head[at + (big ? i : 3 - i)];
      value = (value << 8) | byte;
    }
    return value;
  };
  in.seekg(0, std::ios::end);
  const auto size = static_cast<std::uint64_t>(in.tellg());
  const std::uint32_t user_size = field(32);
  // 0 and all ones mean "no user data"; anything else must fit in the file after the
  // 2048-byte standard header.
  if (user_size != 0 && user_size != 0xFFFFFFFFu && user_size > size) {
    throw RunError("cannot read image '" + path + "': corrupt DPX header (user data of " +
                   std::to_string(user_size) + " bytes in a file of " + std::to_string(size) + ")");
  }
}

}  // namespace vadozadi::tools
