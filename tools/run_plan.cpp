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

int Cores() { return static_cast<int>(std::max(1u, std::thread::hardware_concurrency())); }

// The threads a decoder runs on when asked for `threads` (0: the library's choice, one per
// core and one more, at most 16).
int DecoderThreadsRun(int threads, int cores) {
  return threads > 0 ? threads : std::min(16, cores + 1);
}

// The threads each encoder runs on: the cores shared among several (FFV1), else the
// library's choice (x264: one and a half per core).
int EncoderThreadsRun(const std::string& encoder, int threads, int encoders, int cores) {
  if (threads > 0) return threads;
  if (encoders > 1) return std::max(1, cores / encoders);
  return encoder.rfind("libx264", 0) == 0 ? cores * 3 / 2 : cores;
}

// A decoded or encoded picture: up to four 8-bit or 16-bit planes at full resolution.
std::uint64_t PictureBytes(refhost::Depth depth) { return depth == refhost::Depth::k8 ? 4 : 8; }

std::uint64_t Pixels(std::int64_t width, std::int64_t height) {
  return static_cast<std::uint64_t>(std::max<std::int64_t>(width, 0)) *
         static_cast<std::uint64_t>(std::max<std::int64_t>(height, 0));
}

// Cuts what the options leave open until the run fits `budget`; throws with the figures
// when it cannot.
void FitMemory(RunPlan& plan, const RunRequest& request, const SourceInfo& input,
               const SourceInfo* flow, std::uint64_t allowed) {
  const int cores = Cores();
  const std::uint64_t budget = allowed / 10 * 9;
  const bool video_in =
      input.kind == MediaKind::kVideo || (flow != nullptr && flow->kind == MediaKind::kVideo);
  const bool video_out = plan.kinds.output == MediaKind::kVideo;
  auto total = [&] {
    plan.memory = PlannedMemory(plan, input, flow, request.encoder);
    return plan.memory.Total();
  };
  while (total() > budget) {
    const int encoder_threads =
        EncoderThreadsRun(request.encoder, plan.encoder_threads, plan.encoders, cores);
    const int decoder_threads = DecoderThreadsRun(plan.decoder_threads, cores);
    if (plan.encoders > 1) {
      --plan.encoders;
    } else if (request.frames_in_flight == 0 && plan.in_flight > 1) {
      plan.in_flight = std::max(1, plan.in_flight / 2);
    } else if (video_out && encoder_threads > 1) {
      plan.encoder_threads = std::max(1, encoder_threads / 2);
    } else if (video_in && decoder_threads > 1) {
      plan.decoder_threads = std::max(1, decoder_threads / 2);
    } else {
      break;
    }
  }
  if (total() <= budget) return;
  const RunMemory needs = plan.memory;
  std::string advice = "--downsample 1/2";
  const std::int32_t asked = plan.in_flight;
  for (std::int32_t k = asked - 1; k >= 1; --k) {
    plan.in_flight = k;
    if (total() <= budget) {
      advice = "--frames-in-flight " + std::to_string(k) + " or " + advice;
      break;
    }
  }
  // The figure shown holds the tenth kept to spare, so that it is what `allowed` must reach.
  throw RunError("the run needs about " + FormatBytes(needs.Total() + needs.Total() / 9) + ", " +
                 FormatBytes(allowed) + " allowed (" + std::to_string(asked) +
                 (asked == 1 ? " frame" : " frames") + " in flight: " + FormatBytes(needs.frames) +
                 "; reading " + FormatBytes(needs.reader) + "; writing " +
                 FormatBytes(needs.writer) + "); try " + advice);
}

// The job's frames: --frames, else the clip's, else a moving flow layer's; refuses a video or
// flow layer shorter than that.
void PlanFrames(RunPlan& plan, const RunRequest& request, const SourceInfo& input,
                const SourceInfo* flow) {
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
}

// The rate, the pixel aspect and the frame times; refuses a run past the host's frame time.
void PlanRateAndTime(RunPlan& plan, const RunRequest& request, const SourceInfo& input,
                     const SourceInfo* flow) {
  const bool still = input.kind == MediaKind::kStill;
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
  if (!input.times.empty() && static_cast<std::int64_t>(input.times.size()) >= plan.frames) {
    plan.times.assign(input.times.begin(), input.times.begin() + plan.frames);
    plan.time_base = input.time_base;
    plan.last_duration = input.last_duration;
    const std::int64_t last_end = (plan.times.back() + plan.last_duration) * input.time_base.num;
    if (last_end > INT32_MAX) {
      throw UsageError("the frame times of '" + request.input + "' run past the host's frame time");
    }
    plan.last_time =
        static_cast<double>(plan.times.back() * input.time_base.num) / input.time_base.den;
  }
}

void PlanSizes(RunPlan& plan, const RunRequest& request, const SourceInfo& input) {
  plan.depth = input.depth;
  plan.full_size = {input.width, input.height};
  plan.render_size = refhost::DownsampledSize(input.width, input.height, request.downsample_x,
                                              request.downsample_y);
  plan.downsample_x = request.downsample_x;
  plan.downsample_y = request.downsample_y;
}

// The frames this run renders of the job's (--range, --chunk); refuses several into one still.
void PlanRange(RunPlan& plan, const RunRequest& request, const SourceInfo& input) {
  plan.first_number = input.kind == MediaKind::kSequence ? input.first_number : 0;
  plan.chunk = request.range.has_value() || request.chunk.has_value();
  plan.run = FramesToRender({plan.first_number, plan.first_number + plan.frames - 1}, request.range,
                            request.chunk);
  if (plan.kinds.output == MediaKind::kStill && plan.run.size() > 1) {
    throw UsageError("the " + std::to_string(plan.run.size()) + " frames" +
                     (plan.WholeJob() ? " of '" + request.input + "'" : " to render") +
                     " need a frame-number pattern in OUT '" + request.output +
                     "', such as out.%04d.png, or a video");
  }
}

// Frames in flight, encoder threads and encoders, before the memory has its say.
void PlanInFlightAndEncoders(RunPlan& plan, const RunRequest& request, std::uint64_t memory,
                             std::int32_t cpus) {
  plan.in_flight = request.frames_in_flight > 0
                       ? static_cast<std::int32_t>(
                             std::min<std::int64_t>(request.frames_in_flight, plan.run.size()))
                       : DefaultFramesInFlight(plan.FrameBytes(), plan.run.size(), memory, cpus);
  // Beside an encoder that keeps frames of its own (a lookahead, frame threads: libx264), a
  // quarter of the cores as frames in flight and half as its threads: libx264's own choice,
  // 1.5 threads a core, holds a picture per thread and, with the frames in flight, needed more
  // memory at 4K than ffmpeg's whole run (bench/clip_memory.sh).
  if (plan.kinds.output == MediaKind::kVideo && request.encoder_keeps_frames) {
    const std::int32_t cores = cpus > 0 ? cpus : refhost::UsableCpus();
    if (request.frames_in_flight == 0) {
      plan.in_flight = std::max(1, std::min(plan.in_flight, (cores + 3) / 4));
    }
    plan.encoder_threads = KeptFramesEncoderThreads(cores);
  }
  if (request.encoder_threads > 0) plan.encoder_threads = request.encoder_threads;
  // Several encoders share the frames only where each frame stands alone (FFV1).
  if (plan.kinds.output == MediaKind::kVideo && request.encoder == "ffv1") {
    plan.encoders = DefaultEncoders(
        plan.in_flight,
        static_cast<std::uint64_t>(plan.render_size.width) * plan.render_size.height, memory, cpus);
  }
}

}  // namespace

RunMemory PlannedMemory(const RunPlan& plan, const SourceInfo& input, const SourceInfo* flow,
                        const std::string& encoder) {
  const int cores = Cores();
  const std::uint64_t full = Pixels(plan.full_size.width, plan.full_size.height);
  const std::uint64_t small = Pixels(plan.render_size.width, plan.render_size.height);
  const std::uint64_t pixel = refhost::BytesPerPixel(plan.depth);
  const std::uint64_t picture = PictureBytes(plan.depth);
  RunMemory m;
  m.base = kBaseBytes;
  std::uint64_t frame = plan.FrameBytes();
  if (input.kind == MediaKind::kVideo) frame += full * picture;
  if (plan.moving_flow && flow != nullptr) {
    const std::uint64_t flow_pixels = Pixels(flow->width, flow->height);
    frame += flow_pixels * pixel * 2;
    if (flow->kind == MediaKind::kVideo) frame += flow_pixels * picture;
  }
  if (plan.kinds.output != MediaKind::kVideo) frame += small * pixel;  // the encoded file
  m.frames = static_cast<std::uint64_t>(plan.in_flight) * frame;
  // Two frames read ahead, and the decoders.
  for (const SourceInfo* source : {&input, plan.moving_flow ? flow : nullptr}) {
    if (source == nullptr || source->kind == MediaKind::kStill) continue;
    const std::uint64_t pixels = Pixels(source->width, source->height);
    m.reader += 2 * pixels * (source->kind == MediaKind::kVideo ? picture : pixel);
    if (source->kind == MediaKind::kVideo) {
      m.reader +=
          DecoderBytes(source->codec, pixels, DecoderThreadsRun(plan.decoder_threads, cores));
    }
  }
  if (plan.kinds.output == MediaKind::kVideo) {
    const int threads = EncoderThreadsRun(encoder, plan.encoder_threads, plan.encoders, cores);
    m.writer = static_cast<std::uint64_t>(plan.encoders) *
               (EncoderBytes(encoder, small, threads) + small * (picture + pixel));
  }
  return m;
}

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
    throw UsageError(
        "--codec and --crf are for a video OUT (as are --pix-fmt, --preset, --encoder-threads "
        "and --codec-opt), not '" +
        request.output + "'");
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
  if (!times.empty()) {
    // A variable-rate clip's frame is at its own time: ticks of num / den seconds, the host's
    // time t * num in a scale of den; the step is to the next frame.
    const auto k = static_cast<std::size_t>(frame);
    const std::int64_t step = k + 1 < times.size() ? times[k + 1] - times[k] : last_duration;
    return {static_cast<std::int32_t>(times[k] * time_base.num),
            static_cast<std::int32_t>(step * time_base.num), time_base.den};
  }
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
  PlanFrames(plan, request, input, flow);
  PlanRateAndTime(plan, request, input, flow);
  PlanSizes(plan, request, input);
  PlanRange(plan, request, input);
  PlanInFlightAndEncoders(plan, request, machine.memory, cpus);
  plan.video_output = request.video_output;
  if (machine.memory > 0) FitMemory(plan, request, input, flow, machine.memory);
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
