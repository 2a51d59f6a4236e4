// SPDX-License-Identifier: MIT
// The render queue: one thread per frame in flight, each driving its own host.
#include "tools/render_queue.h"

#include <algorithm>
#include <chrono>
#include <thread>
#include <utility>

namespace vadozadi::tools {

using refhost::OwnedImage;

namespace {

FrameResult RenderOne(refhost::Host& host, FrameJob& job, bool keep_observations) {
  const auto start = std::chrono::steady_clock::now();
  FrameResult out;
  out.index = job.index;
  // The host makes a preview's smaller layers from the full-size images itself.
  const std::shared_ptr<const OwnedImage> input = job.input.Get();
  if (job.flow) {
    host.SetLayer("Flow Layer",
                  refhost::LayerSource{refhost::LayerSource::Kind::kImage, job.flow.Get()});
  }
  const refhost::LayerSize size = refhost::DownsampledSize(
      input->width(), input->height(), job.settings.downsample_x, job.settings.downsample_y);
  out.output = OwnedImage(size.width, size.height, job.depth);
  out.result = host.Render(*input, out.output, job.settings);
  if (keep_observations) out.observations = host.observations();
  out.render_ms =
      std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
  if (job.sink != nullptr && out.result.ok()) {
    out.written = job.sink->WriteUncommitted(job.index, std::move(out.output));
  }
  return out;
}

}  // namespace

RenderQueue::RenderQueue(std::vector<std::unique_ptr<refhost::Host>> hosts, bool keep_observations,
                         refhost::ThreadStarter start)
    : hosts_(std::move(hosts)), start_(std::move(start)), keep_observations_(keep_observations) {
  for (std::size_t i = hosts_.size(); i-- > 0;) free_.push_back(i);
}

RenderQueue::~RenderQueue() {
  for (Pending& p : pending_) {
    if (p.worker.joinable()) p.worker.join();
  }
}

void RenderQueue::Submit(FrameJob job) {
  const std::size_t host = free_.back();
  refhost::Host* h = hosts_[host].get();
  const bool keep = keep_observations_;
  Pending pending;
  pending.host = host;
  pending.render = std::make_shared<std::packaged_task<FrameResult()>>(
      [h, keep, job = std::move(job)]() mutable { return RenderOne(*h, job, keep); });
  pending.result = pending.render->get_future();
  // A machine out of threads (a process limit) still renders: the frame then waits for
  // TakeOldest and renders on the caller's thread.
  pending.worker = refhost::TryStartThread(start_, [render = pending.render] { (*render)(); });
  pending_.push_back(std::move(pending));
  free_.pop_back();
}

FrameResult RenderQueue::TakeOldest() {
  Pending oldest = std::move(pending_.front());
  pending_.pop_front();
  free_.push_back(oldest.host);
  if (oldest.worker.joinable()) {
    oldest.worker.join();
  } else {
    (*oldest.render)();
  }
  return oldest.result.get();
}

}  // namespace vadozadi::tools
