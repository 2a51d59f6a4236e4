// SPDX-License-Identifier: MIT
// The run plan: the rules that tie the options to what the sources report.
#include "tools/run_plan.h"

#include <algorithm>
#include <climits>
#include <thread>

#include "refhost/usable_cpus.h"
#include "tools/errors.h"
#include "tools/memory_budget.h"
#include "tools/video_writer.h"

namespace vadozadi::tools {

namespace {

// Stills and sequences advance 1/30 s a frame unless --fps says otherwise.
constexpr Ratio kDefaultRate{30, 1};

std::string RateText(Ratio rate) {
  return std::to_string(rate.num) + "/" + std::to_string(rate.den);
}

}  // namespace

MediaKinds KindsOf(const RunRequest& request) {
  MediaKinds kinds;
  kinds.input = MediaKindOf(request.input, PathRole::kInput);
  if (!request.flow.empty()) kinds.flow = MediaKindOf(request.flow, PathRole::kInput);
  kinds.output = MediaKindOf(request.output, PathRole::kOutput);
  return kinds;
}

void CheckRequest(const RunRequest& request) {
  const MediaKinds kinds = KindsOf(request);
  const bool still_flow = !kinds.flow || *kinds.flow == MediaKind::kStill;
  // A range or chunk of one frame into a still is a look at one frame of the job.
  const bool part = request.range || request.chunk;
  if (kinds.output == MediaKind::kStill && request.frames > 1 && !part) {
    throw UsageError("--frames " + std::to_string(request.frames) +
                     " needs a frame-number pattern in OUT, such as out.%04d.png, or a video");
  }
  if (kinds.output == MediaKind::kSequence && kinds.input == MediaKind::kStill && still_flow &&
      request.frames == 0) {
    throw UsageError("OUT '" + request.output + "' holds a frame pattern: add --frames N");
  }
  if (kinds.output != MediaKind::kVideo && request.video_options) {
    throw UsageError("--codec and --crf are for a video OUT, not '" + request.output + "'");
  }
  const bool video_flow = kinds.flow && *kinds.flow == MediaKind::kVideo;
  if (request.fps &&
      (kinds.input == MediaKind::kVideo || (kinds.input == MediaKind::kStill && video_flow))) {
    throw UsageError("--fps sets the rate of stills and sequences; the video '" +
                     (kinds.input == MediaKind::kVideo ? request.input : request.flow) +
                     "' has its own");
  }
}

std::int64_t FlowFramesWanted(const RunRequest& request, const SourceInfo& input) {
  if (KindsOf(request).flow != MediaKind::kSequence) return 0;
  if (request.frames > 0) return request.frames;
  return input.kind == MediaKind::kStill ? 0 : input.frames;
}

std::int32_t DefaultFramesInFlight(std::uint64_t frame_bytes, std::int64_t frames,
                                   std::uint64_t memory, std::int32_t cpus) {
  std::uint64_t cores = static_cast<std::uint64_t>(std::max(1, cpus / 2));
  if (memory > 0 && frame_bytes > 0) cores = std::min(cores, memory / 2 / frame_bytes);
  cores =
      std::min<std::uint64_t>(cores, static_cast<std::uint64_t>(std::max<std::int64_t>(frames, 1)));
  return static_cast<std::int32_t>(std::max<std::uint64_t>(cores, 1));
}

FrameTime RunPlan::TimeOf(std::int64_t frame) const {
  // Frame k is at time k * den / num seconds: the host's time k * den in a scale of num.
  return {static_cast<std::int32_t>(frame * static_cast<std::int64_t>(rate.den)),
          static_cast<std::int32_t>(rate.den), static_cast<std::uint32_t>(rate.num)};
}

std::uint64_t RunPlan::FrameBytes() const {
  const std::uint64_t bytes = refhost::BytesPerPixel(depth);
  const std::uint64_t full = static_cast<std::uint64_t>(full_size.width) * full_size.height;
  const std::uint64_t small = static_cast<std::uint64_t>(render_size.width) * render_size.height;
  return full * bytes * 2 + small * (bytes * 2 + 8);
}

RunPlan PlanRun(const RunRequest& request, const SourceInfo& input, const SourceInfo* flow,
                const Machine& machine) {
  RunPlan plan;
  plan.kinds = KindsOf(request);
  const std::int32_t cpus = machine.cpus > 0 ? machine.cpus : refhost::UsableCpus();
  if (input.kind == MediaKind::kVideo && request.frames > input.frames) {
    throw RunError("video '" + request.input + "' has " + std::to_string(input.frames) +
                   " frames, fewer than --frames " + std::to_string(request.frames));
  }
  const bool still = input.kind == MediaKind::kStill;
  plan.moving_flow = flow != nullptr && flow->kind != MediaKind::kStill;
  plan.still_flow = flow != nullptr && flow->kind == MediaKind::kStill;
  // A still input coloured by a moving flow layer runs as long as the flow layer.
  plan.frames = request.frames > 0 ? request.frames
                : !still           ? input.frames
                : plan.moving_flow ? flow->frames
                                   : 1;
  if (plan.moving_flow && flow->frames < plan.frames) {
    throw RunError("flow '" + request.flow + "' has " + std::to_string(flow->frames) +
                   " frames, fewer than the " + std::to_string(plan.frames) + " to render");
  }
  plan.rate = request.fps.value_or(kDefaultRate);
  if (input.rate) {
    plan.rate = *input.rate;
  } else if (still && plan.moving_flow && flow->rate) {
    plan.rate = *flow->rate;
  }
  plan.pixel_aspect = request.pixel_aspect_ratio.value_or(input.pixel_aspect.value_or(Ratio{1, 1}));
  if ((plan.frames - 1) * static_cast<std::int64_t>(plan.rate.den) > INT32_MAX) {
    throw UsageError(std::to_string(plan.frames) + " frames at " + RateText(plan.rate) +
                     " fps run past the host's frame time");
  }
  plan.last_time =
      static_cast<double>((plan.frames - 1) * static_cast<std::int64_t>(plan.rate.den)) /
      plan.rate.num;
  plan.depth = input.depth;
  plan.full_size = {input.width, input.height};
  plan.render_size = refhost::DownsampledSize(input.width, input.height, request.downsample_x,
                                              request.downsample_y);
  plan.downsample_x = request.downsample_x;
  plan.downsample_y = request.downsample_y;
  plan.first_number = input.kind == MediaKind::kSequence ? input.first_number : 0;
  plan.run = FramesToRender({plan.first_number, plan.first_number + plan.frames - 1}, request.range,
                            request.chunk);
  if (plan.kinds.output == MediaKind::kStill && plan.run.size() > 1) {
    throw UsageError("the " + std::to_string(plan.run.size()) + " frames" +
                     (plan.WholeJob() ? " of '" + request.input + "'" : " to render") +
                     " need a frame-number pattern in OUT '" + request.output +
                     "', such as out.%04d.png, or a video");
  }
  plan.in_flight =
      request.frames_in_flight > 0
          ? static_cast<std::int32_t>(
                std::min<std::int64_t>(request.frames_in_flight, plan.run.size()))
          : DefaultFramesInFlight(plan.FrameBytes(), plan.run.size(), machine.memory, cpus);
  if (plan.kinds.output == MediaKind::kVideo) {
    plan.encoders = DefaultEncoders(
        plan.in_flight,
        static_cast<std::uint64_t>(plan.render_size.width) * plan.render_size.height,
        machine.memory, cpus);
  }
  return plan;
}

std::string PlanJson(const RunPlan& plan) {
  const std::int64_t first = plan.first_number;
  std::string json = "{\"first\": " + std::to_string(first) +
                     ", \"last\": " + std::to_string(first + plan.frames - 1) +
                     ", \"run_first\": " + std::to_string(first + plan.run.first) +
                     ", \"run_last\": " + std::to_string(first + plan.run.last) +
                     ", \"input\": \"" + MediaKindName(plan.kinds.input) + "\", \"output\": \"" +
                     MediaKindName(plan.kinds.output) + "\", \"rate\": \"" + RateText(plan.rate) +
                     "\", \"pixel_aspect\": \"" + RateText(plan.pixel_aspect) +
                     "\", \"width\": " + std::to_string(plan.render_size.width) +
                     ", \"height\": " + std::to_string(plan.render_size.height) + "}\n";
  return json;
}

}  // namespace vadozadi::tools
