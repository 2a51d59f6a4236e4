// SPDX-License-Identifier: MIT
// Frames read ahead on a thread of their own, so that decoding overlaps the renders and the
// writing of earlier frames; a few frames ahead at most.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>

#include "refhost/thread_start.h"
#include "tools/frame_source.h"

namespace vadozadi::tools {

struct SourceFrames {
  PendingFrame input;
  PendingFrame flow;  // none without a moving flow layer
};

class FramePrefetch {
 public:
  // Reads `frames` frames of input (and of flow, when not null) in order, up to `ahead` frames
  // before the one taken last. The sources are used only by the reading thread until it ends.
  // A thread that cannot be started (a process limit) leaves the reading to Take().
  FramePrefetch(FrameSource& input, FrameSource* flow, std::int64_t frames, std::size_t ahead,
                refhost::ThreadStarter start = refhost::StartThread);
  // Stops reading and waits for the thread.
  ~FramePrefetch();
  FramePrefetch(const FramePrefetch&) = delete;
  FramePrefetch& operator=(const FramePrefetch&) = delete;

  // The next frame; rethrows what reading it threw.
  SourceFrames Take();

 private:
  void Read(FrameSource& input, FrameSource* flow, std::int64_t frames);

  FrameSource& input_;
  FrameSource* flow_;
  std::size_t ahead_;
  std::mutex mutex_;
  std::condition_variable changed_;
  std::deque<SourceFrames> ready_;
  std::exception_ptr error_;
  bool stop_ = false;
  std::thread thread_;
};

}  // namespace vadozadi::tools
