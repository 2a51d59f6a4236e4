// SPDX-License-Identifier: MIT
// The shared muting of stderr around the format libraries.
#include "tools/quiet_stderr.h"

#include <cerrno>
#include <cstdio>
#include <mutex>

#include <fcntl.h>
#include <unistd.h>

namespace vadozadi::tools {

namespace {

struct Muting {
  std::mutex mutex;
  int holders = 0;
  int saved = -1;  // stderr as it was before the first holder; -1 when not muted
};

Muting& State() {
  static Muting muting;
  return muting;
}

void WriteAll(int fd, const char* data, std::size_t size) {
  while (size > 0) {
    const ssize_t n = write(fd, data, size);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;  // nowhere left to say it
    data += n;
    size -= static_cast<std::size_t>(n);
  }
}

}  // namespace

QuietStderr::QuietStderr() {
  Muting& m = State();
  std::lock_guard<std::mutex> lock(m.mutex);
  if (m.holders++ > 0) return;
  std::fflush(stderr);
  m.saved = fcntl(2, F_DUPFD_CLOEXEC, 3);
  const int null = open("/dev/null", O_WRONLY | O_CLOEXEC);
  if (m.saved >= 0 && null >= 0) dup2(null, 2);
  if (null >= 0) close(null);
}

QuietStderr::~QuietStderr() {
  Muting& m = State();
  std::lock_guard<std::mutex> lock(m.mutex);
  if (--m.holders > 0) return;
  std::fflush(stderr);
  if (m.saved >= 0) {
    dup2(m.saved, 2);
    close(m.saved);
    m.saved = -1;
  }
}

void SayOnStderr(const std::string& line) {
  const std::string text = line + "\n";
  Muting& m = State();
  std::lock_guard<std::mutex> lock(m.mutex);
  std::fflush(stderr);
  WriteAll(m.saved >= 0 ? m.saved : 2, text.data(), text.size());
}

}  // namespace vadozadi::tools
