// SPDX-License-Identifier: MIT
// Progress of a run on stderr.
#include "tools/run_progress.h"

#include <algorithm>
#include <cstdio>

#ifndef _WIN32
#include <unistd.h>
#endif

namespace vadozadi::tools {

// Uses a duplicate of descriptor 2, so the destructor's fclose leaves stderr itself open. When
// progress is off, or dup or fdopen fails, out_ is stderr, which is never closed here.
RunProgress::RunProgress(bool enabled, bool terminal)
    : enabled_(enabled), terminal_(terminal), start_(std::chrono::steady_clock::now()) {
  const int fd = enabled_ ? dup(2) : -1;
  if (fd >= 0) out_ = fdopen(fd, "w");
  if (out_ == nullptr) out_ = stderr;
}

RunProgress::~RunProgress() {
  ClearLine();
  if (out_ != stderr) std::fclose(out_);
}

void RunProgress::Frames(std::int64_t frames) {
  std::lock_guard<std::mutex> lock(mutex_);
  frames_ = frames;
  // Restarts the clock, so time spent before the count was known stays out of the time left.
  start_ = std::chrono::steady_clock::now();
}

// Takes no lock: callers already hold mutex_, which is not recursive.
void RunProgress::Show(const char* text) {
  if (terminal_) {
    // The erase sequence removes the tail of a longer earlier text.
    std::fprintf(out_, "\rvadozadi-render: %s\033[K", text);
  } else {
    std::fprintf(out_, "vadozadi-render: %s\n", text);
  }
  std::fflush(out_);
  shown_ = true;
}

void RunProgress::File(const char* stage, float done) {
  if (!enabled_) return;
  const int percent = static_cast<int>(100.0f * std::clamp(done, 0.0f, 1.0f));
  std::lock_guard<std::mutex> lock(mutex_);
  // Over several frames the line counts frames; one file's part would interrupt it.
  if (frames_ > 1) return;
  if (percent == last_percent_) return;
  last_percent_ = percent;
  char text[48];
  std::snprintf(text, sizeof text, "%s %3d%%", stage, percent);
  Show(text);
}

void RunProgress::Report(const refhost::ProgressCall& call) {
  if (!enabled_ || frames_ != 1 || call.total <= 0) return;
  // The module reports up to half way; the iteration's rows make the second half.
  const double part = static_cast<double>(call.done) / call.total;
  // With 30 of 120 done, the module's report gives 12% and the iteration's gives 62%.
  const int percent =
      static_cast<int>(100.0 * (call.from_iteration ? 0.5 + 0.5 * part : 0.5 * part));
  std::lock_guard<std::mutex> lock(mutex_);
  if (percent == last_percent_) return;
  last_percent_ = percent;
  char text[32];
  std::snprintf(text, sizeof text, "%3d%%", percent);
  Show(text);
}

void RunProgress::FrameDone() {
  std::lock_guard<std::mutex> lock(mutex_);
  // Counting first keeps the division below from dividing by zero.
  ++done_;
  if (!enabled_ || frames_ == 1) return;
  const double elapsed =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - start_).count();
  // Average time per finished frame times the frames remaining, rounded to whole seconds: 10 of 40
  // frames in 20 s leaves 60 s, shown as 1:00.
  const auto left = static_cast<long long>(
      elapsed / static_cast<double>(done_) * static_cast<double>(frames_ - done_) + 0.5);
  char text[96];
  std::snprintf(text, sizeof text, "frame %lld/%lld, %lld:%02lld left",
                static_cast<long long>(done_), static_cast<long long>(frames_), left / 60,
                left % 60);
  Show(text);
}

void RunProgress::ClearLine() {
  std::lock_guard<std::mutex> lock(mutex_);
  if (enabled_ && shown_ && terminal_) {
    std::fprintf(out_, "\r\033[K");
    std::fflush(out_);
  }
  shown_ = false;
  // No percentage equals -1, so the next report is drawn even if its value repeats the one just
  // cleared.
  last_percent_ = -1;
}

}  // namespace vadozadi::tools
