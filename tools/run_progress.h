// SPDX-License-Identifier: MIT
// Progress of a whole run on stderr: one line, rewritten, with the frames done and the time
// left; a single frame shows its own render's and its files' percentage instead. It writes to
// its own copy of stderr, which stays open while the image files mute the libraries'.
#pragma once

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <mutex>

#include "refhost/host.h"

namespace vadozadi::tools {

class RunProgress {
 public:
  // Off a terminal (when asked for) each report ends its line instead of being rewritten.
  RunProgress(bool enabled, bool terminal);
  // Clears the line, so that a message after a failure starts at its beginning.
  ~RunProgress();
  RunProgress(const RunProgress&) = delete;
  RunProgress& operator=(const RunProgress&) = delete;
  // The run's frames, once known.
  void Frames(std::int64_t frames);
  // Reading or writing a file: the library's part done, 0 to 1.
  void File(const char* stage, float done);
  // A progress report of a render (the only frame of a one-frame run); any thread.
  void Report(const refhost::ProgressCall& call);
  // Another frame written.
  void FrameDone();
  // Clears the line.
  void ClearLine();

 private:
  void Show(const char* text);

  bool enabled_;
  bool terminal_;
  std::FILE* out_ = nullptr;
  std::int64_t frames_ = 1;
  std::int64_t done_ = 0;
  int last_percent_ = -1;
  bool shown_ = false;
  std::mutex mutex_;
  std::chrono::steady_clock::time_point start_;
};

}  // namespace vadozadi::tools
