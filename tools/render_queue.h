// SPDX-License-Identifier: MIT
// Several frames rendered at once, as a host does: each frame on a host of its own, results
// taken back in frame order, never more frames held than there are hosts.
#pragma once

#include <cstdint>
#include <deque>
#include <functional>
#include <future>
#include <memory>
#include <optional>
#include <thread>
#include <vector>

#include "refhost/refhost.h"
#include "tools/pending_frame.h"

namespace vadozadi::tools {

struct FrameJob {
  std::int64_t index = 0;
  PendingFrame input;                         // made on the frame's thread
  PendingFrame flow;                          // none: the flow layer the host was given
  refhost::RenderSettings settings;           // its downsample factors scale the layers
  refhost::Depth depth = refhost::Depth::k8;  // the render's depth
  // Run on the frame's thread after a render that succeeded, with its output: writes what can
  // be written before the frame's turn and returns what is left to do in frame order.
  std::function<std::function<void()>(const refhost::OwnedImage& output)> prepare;
};

struct FrameResult {
  std::int64_t index = 0;
  refhost::OwnedImage output;
  refhost::CommandResult result;
  std::optional<refhost::Observations> observations;  // when the queue keeps them
  double render_ms = 0;
  std::function<void()> finish;  // from the job's prepare, when it had one and the render succeeded
};

class RenderQueue {
 public:
  // One host per frame in flight, each set up with the run's parameter values. Each frame
  // renders on a thread from `start`; a frame whose thread cannot be started renders on the
  // caller's thread when it is taken, with the same result.
  RenderQueue(std::vector<std::unique_ptr<refhost::Host>> hosts, bool keep_observations,
              refhost::ThreadStarter start = StartThread);
  // Waits for the frames still rendering.
  ~RenderQueue();
  RenderQueue(const RenderQueue&) = delete;
  RenderQueue& operator=(const RenderQueue&) = delete;

  bool full() const { return pending_.size() == hosts_.size(); }
  bool empty() const { return pending_.empty(); }
  // Starts the frame on a free host; the queue must not be full.
  void Submit(FrameJob job);
  // The oldest frame submitted, once rendered; rethrows what its render threw.
  FrameResult TakeOldest();

 private:
  static std::thread StartThread(std::function<void()> run) { return std::thread(std::move(run)); }

  struct Pending {
    std::size_t host = 0;
    std::shared_ptr<std::packaged_task<FrameResult()>> render;
    std::future<FrameResult> result;
    std::thread worker;  // not joinable: the render waits for the caller
  };
  std::vector<std::unique_ptr<refhost::Host>> hosts_;
  refhost::ThreadStarter start_;
  std::vector<std::size_t> free_;
  std::deque<Pending> pending_;  // oldest first
  bool keep_observations_;
};

// Frames in flight by default: one per two cores (each frame's lookup also runs on the shared
// pool's threads, and decoding and encoding want cores of their own: one per core measured
// slower on 1080p clips), as many as half of `memory` holds (each frame taking frame_bytes), at
// least one, at most `frames`.
std::int32_t DefaultFramesInFlight(std::uint64_t frame_bytes, std::int64_t frames,
                                   std::uint64_t memory);

}  // namespace vadozadi::tools
