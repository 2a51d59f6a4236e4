// SPDX-License-Identifier: MIT
// The loop of a run: frames read ahead on a reader thread, rendered several at once on hosts
// of their own, written through the sink and committed in frame order, with the side outputs.
#pragma once

#include <cstdint>
#include <vector>

#include "tools/frame_sink.h"
#include "tools/frame_source.h"
#include "tools/render_queue.h"
#include "tools/render_report.h"
#include "tools/run_plan.h"
#include "tools/run_progress.h"
#include "tools/side_outputs.h"

namespace vadozadi::tools {

struct RenderLoop {
  FrameSource& input;
  FrameSource* moving_flow = nullptr;  // a flow layer with a frame of its own per frame
  const RunPlan& plan;
  RenderQueue& queue;
  FrameSink& sink;
  const SideOutputs& side_outputs;
  RunProgress& progress;
  std::int32_t quality = 0;
  bool say_each_file = false;  // -v: a line for every file written
  std::vector<Stage> stages;   // the run's stages before the loop, for the reports
};

// Renders the plan's frames (the sources moved to the first), then finishes the sink. Throws
// RunError naming the frame whose render failed (after its report, if asked for); nothing after it
// is committed.
void RenderFrames(RenderLoop& loop);

}  // namespace vadozadi::tools
