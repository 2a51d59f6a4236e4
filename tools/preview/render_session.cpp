// SPDX-License-Identifier: MIT
// The preview's renders, set up as vadozadi-render sets up a frame's host.
#include "tools/preview/render_session.h"

#include <chrono>
#include <cmath>

#include "hostapi/parameter_set.h"
#include "tools/errors.h"
#include "tools/run_hosts.h"

namespace vadozadi::tools {

using refhost::OwnedImage;

// Renders single frames of an input, with an optional flow layer, at full or reduced size.
// FrameCursor gives access by frame number over a source that only reads forward. RenderSession
// plans the run and sets up a host once; each render then passes the settings to a host as
// parameter text, fetches and scales the frames, and checks the result. Render and InputFrame hold
// the same mutex, because both move the input cursor.
FrameCursor::FrameCursor(std::string path, ReadOptions reading, std::optional<std::int32_t> start)
    : path_(std::move(path)), reading_(std::move(reading)), start_(start) {
  source_ = OpenFrameSource(path_, reading_, start_, 0);
}

std::shared_ptr<const OwnedImage> FrameCursor::At(std::int64_t frame) {
  if (frame == held_) return image_;
  // A still's one picture stands for each frame number, so it can be paired with a clip on the
  // other layer.
  if (info().kind == MediaKind::kStill) frame = 0;
  // next_ is one past the last frame read. After frame 5 it is 6, so asking for 2 reopens the
  // source, reads 0, 1 and 2, and leaves next_ at 3.
  if (frame < next_) {
    image_.reset();
    source_ = OpenFrameSource(path_, reading_, start_, 0);
    next_ = 0;
  }
  // Get is called for the requested frame alone; frames passed on the way are overwritten in the
  // loop.
  PendingFrame pending;
  while (next_ <= frame) {
    pending = source_->Next();
    ++next_;
  }
  image_ = pending.Get();
  held_ = frame;
  return image_;
}

namespace {

ReadOptions Reading(const PreviewRequest& request, std::optional<refhost::Depth> depth) {
  ReadOptions reading;
  reading.depth = depth;
  reading.memory_limit = request.memory_limit;
  return reading;
}

std::unique_ptr<refhost::Host> MakeHost(const PreviewRequest& request,
                                        std::shared_ptr<refhost::IterationPool> pool,
                                        bool with_map) {
  refhost::HostOptions options = refhost::HostOptions::Production();
  options.pool = std::move(pool);
  options.record_samples = true;  // the palette strip
  options.keep_scratch_images = with_map;
  auto host = std::make_unique<refhost::Host>(request.module, options);
  SetUp(*host);
  return host;
}

// The run the page stands for: the command line's own plan, with the output it would write
// (a placeholder of the right kind where none was named or the one named cannot take it).
RunPlan PlanOf(const PreviewRequest& request, const SourceInfo& input, const SourceInfo* flow) {
  RunRequest run;
  run.input = request.input;
  run.flow = request.flow;
  run.fps = request.fps;
  // Either layer being a clip makes the run one, so a still input with a flow clip also gets a
  // numbered output name.
  const bool clip = input.kind != MediaKind::kStill || (flow && flow->kind != MediaKind::kStill);
  run.output = clip ? "out.%04d.png" : "out.png";
  return PlanRun(run, input, flow, Machine{});
}

}  // namespace

RenderSession::RenderSession(const PreviewRequest& request)
    : request_(request), input_(request.input, Reading(request, request.depth), request.start) {
  const SourceInfo& in = input_.info();
  // The flow is read at the depth reported for the input, so the input has to be open first.
  if (!request.flow.empty()) flow_.emplace(request.flow, Reading(request, in.depth), std::nullopt);
  plan_ = PlanOf(request, in, flow_ ? &flow_->info() : nullptr);
  const std::int64_t pixels = static_cast<std::int64_t>(in.width) * in.height;
  // Finds the smallest divisor whose square brings the picture within 230400 pixels. For
  // 1920x1080, 2073600 pixels, d = 2 allows 921600 and d = 3 allows exactly 2073600, so the factor
  // is 1/3.
  std::uint32_t d = 1;
  while (pixels > kPreviewPixels * static_cast<std::int64_t>(d) * d) ++d;
  preview_ = Ratio{1, d};
  pool_ = std::make_shared<refhost::IterationPool>(request.threads);
  host_ = MakeHost(request, pool_, false);
  params_ = host_->params();
  initial_ = DefaultSettings(params_, in.width, in.height);
  initial_.quality = request.quality;
  // Applied last, so the request's parameters override both the defaults and request.quality.
  ApplyValues(initial_, params_, request.params, in.width, in.height);
}

void RenderSession::CheckFrame(std::int64_t frame) const {
  if (frame < 0 || frame >= plan_.frames) {
    throw UsageError("frame " + std::to_string(frame) + " is not among the " +
                     std::to_string(plan_.frames) + " frames");
  }
}

refhost::Host& RenderSession::HostFor(bool with_map) {
  if (!with_map) return *host_;
  // Built from request_, a reference, so the request must outlive the session. The host is kept
  // for later map renders and shares the first one's pool.
  if (!map_host_) map_host_ = MakeHost(request_, pool_, true);
  return *map_host_;
}

std::optional<RenderedFrame> RenderSession::Render(const PreviewSettings& settings, bool preview,
                                                   bool with_map,
                                                   const std::function<bool()>& wanted) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (wanted && !wanted()) return std::nullopt;
  const auto start = std::chrono::steady_clock::now();
  // Checked before any read, because the cursor would otherwise keep calling Next past the last
  // frame.
  CheckFrame(settings.frame);
  const Ratio f = preview ? preview_ : Ratio{1, 1};
  const bool scaled = f.den != 1;
  refhost::Host& host = HostFor(with_map);
  RunPlan at_size = plan_;  // points scale with the preview's layers
  at_size.downsample_x = f;
  at_size.downsample_y = f;
  ApplyParameters(host, ParamArguments(settings, params_), at_size);
  const std::shared_ptr<const OwnedImage> full = input_.At(settings.frame);
  // Declared out here because `in` may refer to it until the render is done.
  std::optional<OwnedImage> small;
  if (scaled) small = refhost::Downsample(*full, f, f);
  const OwnedImage& in = small ? *small : *full;
  if (flow_) {
    const std::shared_ptr<const OwnedImage> flow = flow_->At(settings.frame);
    host.SetLayer("Flow Layer",
                  scaled ? refhost::LayerSource::Of(refhost::Downsample(*flow, f, f))
                         : refhost::LayerSource{refhost::LayerSource::Kind::kImage, flow});
  }
  refhost::RenderSettings render;
  render.quality = settings.quality;
  const FrameTime time = plan_.TimeOf(settings.frame);
  render.time = time.time;
  render.time_step = time.step;
  render.time_scale = time.scale;
  render.downsample_x = f;
  render.downsample_y = f;
  render.pixel_aspect_ratio = plan_.pixel_aspect;
  RenderedFrame out;
  out.image = OwnedImage(in.width(), in.height(), plan_.depth);
  const refhost::CommandResult result = host.Render(in, out.image, render);
  if (result.code != kErrNone) {
    throw RunError("render of frame " + std::to_string(settings.frame) +
                   " failed: the effect returned " + std::to_string(result.code) +
                   (result.code == kErrOutOfMemory ? " (out of memory)" : ""));
  }
  // An effect can return no error and still fail the host's audit, so this is tested apart from
  // the code.
  if (!result.ok()) {
    throw RunError("render of frame " + std::to_string(settings.frame) +
                   " broke the host's rules: " + result.audit.Summary());
  }
  out.seen = host.observations();
  // The clock started after the lock was taken: reading and scaling the frames count, waiting for
  // another render does not.
  out.render_ms =
      std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
  return out;
}

OwnedImage RenderSession::InputFrame(std::int64_t frame, bool preview) {
  std::lock_guard<std::mutex> lock(mutex_);
  CheckFrame(frame);
  const std::shared_ptr<const OwnedImage> full = input_.At(frame);
  return preview ? refhost::Downsample(*full, preview_, preview_) : *full;
}

}  // namespace vadozadi::tools
