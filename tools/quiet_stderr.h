// SPDX-License-Identifier: MIT
// Some format libraries (libpng) print their own complaints on stderr besides reporting them;
// the tool reports every failure itself in one line, so their stderr is muted while they run.
// Files are read and written on several threads at once, so the muting is shared: the first
// holder points descriptor 2 at /dev/null and the last one to end puts it back, in whatever
// order they end. The tool's own messages go through SayOnStderr, which reaches the real
// stderr while the libraries' is muted.
#pragma once

#include <string>

namespace vadozadi::tools {

class QuietStderr {
 public:
  QuietStderr();
  ~QuietStderr();
  QuietStderr(const QuietStderr&) = delete;
  QuietStderr& operator=(const QuietStderr&) = delete;
};

// Writes `line` and a newline to stderr, muted or not; safe on any thread.
void SayOnStderr(const std::string& line);

}  // namespace vadozadi::tools
