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
#include "refhost/thread_start.h"
#include "tools/frame_sink.h"
#include "tools/pending_frame.h"

namespace vadozadi::tools {

struct FrameJob {
  std::int64_t index = 0;
  PendingFrame input;                         // made on the frame's thread
  PendingFrame flow;                          // none: the flow layer the host was given
  refhost::RenderSettings settings;           // its downsample factors scale the layers
  refhost::Depth depth = refhost::Depth::k8;  // the render's depth
  // Where the output goes when the sink writes on render threads: written uncommitted on the
  // frame's thread after a render that succeeded. Null: the output comes back in the result.
  FrameSink* sink = nullptr;
};

struct FrameResult {
  std::int64_t index = 0;
  refhost::OwnedImage output;
  refhost::CommandResult result;
  std::optional<refhost::Observations> observations;  // when the queue keeps them
  double render_ms = 0;
  std::unique_ptr<SafeOutput> written;  // the output written uncommitted by the job's sink
};

class RenderQueue {
 public:
  // One host per frame in flight, each set up with the run's parameter values. Each frame
  // renders on a thread from `start`; a frame whose thread cannot be started renders on the
  // caller's thread when it is taken, with the same result.
  RenderQueue(std::vector<std::unique_ptr<refhost::Host>> hosts, bool keep_observations,
              refhost::ThreadStarter start = refhost::StartThread);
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

}  // namespace vadozadi::tools
