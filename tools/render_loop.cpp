// SPDX-License-Identifier: MIT
// The render loop: submit frames in order, take them back in order, commit each in turn.
#include "tools/render_loop.h"

#include <string>

#include "tools/errors.h"
#include "tools/frame_prefetch.h"
#include "tools/quiet_stderr.h"

namespace vadozadi::tools {

namespace {

// Keeps a bounded number of frames rendering at once while handing results on strictly in frame
// order. RenderFrames takes source frames from a read-ahead, turns each into a job for the queue,
// and takes the oldest result whenever the queue is full; Commit then writes that result out, or
// passes a bad one to FailFrame, which throws and so ends the loop before the sink is finished.
// One LoopTimes runs through the whole loop, so a report shows totals up to its frame, not that
// frame's own times.
struct LoopTimes {
  double read_ms = 0, render_ms = 0, write_ms = 0;
};

[[noreturn]] void FailFrame(RenderLoop& loop, const FrameResult& done,
                            const refhost::Observations& seen, const LoopTimes& times) {
  loop.progress.ClearLine();
  std::vector<Stage> stages = loop.stages;
  stages.push_back({"render", times.render_ms});
  loop.side_outputs.WriteReport(done.index, done.result, seen, stages, true);
  const std::string frame = std::to_string(done.index);
  if (done.result.code != kErrNone) {
    throw RunError("render of frame " + frame + " failed: the effect returned " +
                   std::to_string(done.result.code) +
                   (done.result.code == kErrOutOfMemory ? " (out of memory)" : ""));
  }
  throw RunError("render of frame " + frame +
                 " broke the host's rules: " + done.result.audit.Summary());
}

// A rendered frame, in its turn: committed, its side outputs written.
void Commit(RenderLoop& loop, FrameResult done, LoopTimes& times) {
  // Adds up time spent on parallel threads, so the total can exceed the time that passed: two
  // overlapping renders of 40 ms add 80.
  times.render_ms += done.render_ms;
  static const refhost::Observations kNone;
  const refhost::Observations& seen = done.observations ? *done.observations : kNone;
  // Checked before anything reaches the sink's Commit, so a failed frame leaves no committed
  // output.
  if (!done.result.ok()) FailFrame(loop, done, seen, times);
  const Stopwatch writing;
  // A sink that writes on render threads has already used up the output there, so the image is
  // moved from only when nothing was written yet.
  std::unique_ptr<SafeOutput> written =
      done.written ? std::move(done.written)
                   : loop.sink.WriteUncommitted(done.index, std::move(done.output));
  loop.sink.Commit(std::move(written));
  loop.side_outputs.WriteMapAndPalette(done.index, seen);
  times.write_ms += writing.Milliseconds();
  loop.progress.FrameDone();
  if (loop.say_each_file && loop.plan.kinds.output != MediaKind::kVideo) {
    loop.progress.ClearLine();
    SayOnStderr("vadozadi-render: wrote " + loop.sink.PathOf(done.index));
  }
  std::vector<Stage> stages = loop.stages;
  stages.push_back({"read_input", times.read_ms});
  stages.push_back({"render", times.render_ms});
  stages.push_back({"write_output", times.write_ms});
  loop.side_outputs.WriteReport(done.index, done.result, seen, stages, false);
}

}  // namespace

void RenderFrames(RenderLoop& loop) {
  const RunPlan& plan = loop.plan;
  LoopTimes times;
  // The sources must stand at the first frame before the prefetch is built, since it reads ahead
  // from them.
  loop.input.Seek(plan.run.first);
  if (loop.moving_flow != nullptr) loop.moving_flow->Seek(plan.run.first);
  FramePrefetch reader(loop.input, loop.moving_flow, plan.run.size(), 2);
  for (std::int64_t frame = plan.run.first; frame <= plan.run.last; ++frame) {
    // Submit needs a free host, so room is made first. With three hosts and frames 0 to 4, frame 0
    // is committed before 3 is submitted, 1 before 4, and the drain below commits 2, 3 and 4.
    if (loop.queue.full()) Commit(loop, loop.queue.TakeOldest(), times);
    const Stopwatch reading;
    SourceFrames next = reader.Take();
    times.read_ms += reading.Milliseconds();
    FrameJob job;
    job.index = frame;
    job.input = std::move(next.input);
    job.flow = std::move(next.flow);
    job.depth = plan.depth;
    const FrameTime at = plan.TimeOf(frame);
    job.settings.quality = loop.quality;
    job.settings.time = at.time;
    job.settings.time_step = at.step;
    job.settings.time_scale = at.scale;
    job.settings.downsample_x = plan.downsample_x;
    job.settings.downsample_y = plan.downsample_y;
    job.settings.pixel_aspect_ratio = plan.pixel_aspect;
    if (loop.sink.WritesOnRenderThreads()) job.sink = &loop.sink;
    loop.queue.Submit(std::move(job));
  }
  while (!loop.queue.empty()) Commit(loop, loop.queue.TakeOldest(), times);
  const Stopwatch finishing;
  loop.sink.Finish();
  times.write_ms += finishing.Milliseconds();
  loop.progress.ClearLine();
}

}  // namespace vadozadi::tools
