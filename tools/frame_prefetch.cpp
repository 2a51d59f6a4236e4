// SPDX-License-Identifier: MIT
// Frames read ahead on their own thread.
#include "tools/frame_prefetch.h"

#include <utility>

namespace vadozadi::tools {

// Reads frames on a background thread into a bounded queue that Take empties in order. Read waits
// while the queue is full, and Take waits while it is empty and no error is stored; one mutex and
// one condition variable serve both. Take at most `frames` times, as nothing more is queued after
// that.
FramePrefetch::FramePrefetch(FrameSource& input, FrameSource* flow, std::int64_t frames,
                             std::size_t ahead, refhost::ThreadStarter start)
    : input_(input), flow_(flow), ahead_(ahead < 1 ? 1 : ahead) {
  thread_ =
      refhost::TryStartThread(start, [this, &input, flow, frames] { Read(input, flow, frames); });
}

FramePrefetch::~FramePrefetch() {
  {
    // Set under the mutex so that a reader between testing its condition and sleeping cannot miss
    // the wake-up.
    std::lock_guard<std::mutex> lock(mutex_);
    stop_ = true;
  }
  changed_.notify_all();
  if (thread_.joinable()) thread_.join();
}

void FramePrefetch::Read(FrameSource& input, FrameSource* flow, std::int64_t frames) {
  try {
    for (std::int64_t k = 0; k < frames; ++k) {
      {
        std::unique_lock<std::mutex> lock(mutex_);
        changed_.wait(lock, [this] { return stop_ || ready_.size() < ahead_; });
        if (stop_) return;
      }
      // Read without the lock, so Take can remove queued frames meanwhile.
      SourceFrames next;
      next.input = input.Next();
      if (flow != nullptr) next.flow = flow->Next();
      {
        std::lock_guard<std::mutex> lock(mutex_);
        ready_.push_back(std::move(next));
      }
      changed_.notify_all();
    }
  } catch (...) {
    std::lock_guard<std::mutex> lock(mutex_);
    error_ = std::current_exception();
  }
  changed_.notify_all();
}

SourceFrames FramePrefetch::Take() {
  // Not joinable means no thread was started; a reader that has finished stays joinable until the
  // destructor joins it.
  if (!thread_.joinable()) {
    SourceFrames next;
    next.input = input_.Next();
    if (flow_ != nullptr) next.flow = flow_->Next();
    return next;
  }
  std::unique_lock<std::mutex> lock(mutex_);
  changed_.wait(lock, [this] { return !ready_.empty() || error_; });
  // Frames read before a failure are still delivered; the failure comes with the next one.
  if (ready_.empty()) std::rethrow_exception(error_);
  SourceFrames next = std::move(ready_.front());
  ready_.pop_front();
  lock.unlock();
  changed_.notify_all();
  return next;
}

}  // namespace vadozadi::tools
