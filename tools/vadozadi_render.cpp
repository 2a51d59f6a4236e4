// SPDX-License-Identifier: MIT
// vadozadi-render: renders image files through the Vadozadi module on the reference host.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <exception>
#include <filesystem>
#include <iostream>
#include <memory>
#include <mutex>
#include <new>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "hostapi/version.h"
#include "refhost/refhost.h"
#include "tools/file_checks.h"
#include "tools/frame_prefetch.h"
#include "tools/frame_source.h"
#include "tools/image_files.h"
#include "tools/memory_budget.h"
#include "tools/quiet_stderr.h"
#include "tools/render_cli.h"
#include "tools/render_queue.h"
#include "tools/render_report.h"
#include "tools/run_progress.h"
#include "tools/safe_output.h"
#include "tools/video_files.h"

#ifdef _WIN32
#include <io.h>
#define VADOZADI_ISATTY(fd) _isatty(fd)
#else
#include <unistd.h>
#define VADOZADI_ISATTY(fd) isatty(fd)
#endif

namespace vadozadi::tools {
namespace {

namespace fs = std::filesystem;
using refhost::Depth;
using refhost::OwnedImage;
using Clock = std::chrono::steady_clock;

constexpr const char kProgram[] = "vadozadi-render";
// Stills and sequences advance 1/30 s a frame unless --fps says otherwise.
constexpr Ratio kDefaultRate{30, 1};

double Milliseconds(Clock::time_point since) {
  return std::chrono::duration<double, std::milli>(Clock::now() - since).count();
}

fs::path ProgramDirectory(const char* argv0) {
  std::error_code ec;
  fs::path self = fs::read_symlink("/proc/self/exe", ec);
  if (ec && argv0 != nullptr && std::string(argv0).find('/') != std::string::npos) {
    self = fs::weakly_canonical(argv0, ec);
  }
  return self.parent_path();
}

#ifdef _WIN32
constexpr const char kModuleFile[] = "Vadozadi.aex";
#else
constexpr const char kModuleFile[] = "Vadozadi.so";
#endif

// The module built beside this program (build tree: tools/ and host/ side by side) or
// installed with it; never a search of PATH or the working directory.
std::string DefaultPlugin(const fs::path& dir, std::string& property_list) {
  const fs::path candidates[] = {dir / ".." / "host" / kModuleFile,
                                 dir / ".." / "lib" / "vadozadi" / kModuleFile, dir / kModuleFile};
  std::string looked;
  for (const fs::path& candidate : candidates) {
    std::error_code ec;
    if (fs::is_regular_file(candidate, ec)) {
      const fs::path list = candidate.parent_path() / ".." / "resources" / "pipl.bin";
      if (property_list.empty() && fs::is_regular_file(list, ec)) property_list = list.string();
      return candidate.lexically_normal().string();
    }
    looked += (looked.empty() ? "" : ", ") + candidate.lexically_normal().string();
  }
  throw RunError("no plug-in found (looked at " + looked + "); give one with --plugin PATH");
}

std::string Describe(const refhost::ParamInfo& p) {
  std::ostringstream line;
  char name[40];
  std::snprintf(name, sizeof name, "%-12s %-7s", p.name.c_str(), p.TypeName());
  line << name;
  switch (p.type) {
    case kParamLayer:
      line << "default: " << (p.default_x == -1 ? "the input layer" : "none")
           << "; set with --flow FILE";
      break;
    case kParamSlider:
      line << "range " << FormatNumber(p.valid_min) << ".." << FormatNumber(p.valid_max)
           << " (slider " << FormatNumber(p.slider_min) << ".." << FormatNumber(p.slider_max)
           << "), default " << FormatNumber(p.default_x);
      break;
    case kParamAngle:
      line << "degrees, default " << FormatNumber(p.default_x);
      break;
    case kParamPoint:
      line << "X,Y in pixels or X%,Y%, default " << FormatNumber(p.default_x) << "%,"
           << FormatNumber(p.default_y) << "%";
      break;
    case kParamPopup: {
      line << "choices ";
      for (std::size_t i = 0; i < p.choices.size(); ++i) {
        line << (i ? ", " : "") << i + 1 << " " << p.choices[i];
      }
      const auto d = static_cast<std::size_t>(p.default_x);
      line << "; default " << (d >= 1 && d <= p.choices.size() ? p.choices[d - 1] : "?");
      break;
    }
  }
  return line.str();
}

enum class OutputKind : std::uint8_t { kStill, kSequence, kVideo };

OutputKind OutputKindOf(const std::string& path) {
  if (HasFramePattern(path)) return OutputKind::kSequence;
  return IsVideoPath(path) ? OutputKind::kVideo : OutputKind::kStill;
}

// Refuses, before anything is read or rendered, what the command line alone shows is wrong or
// cannot be written.
void CheckBeforeWork(const Options& options, OutputKind output) {
  const bool still_input = !HasFramePattern(options.input) && IsStillPath(options.input);
  if (output == OutputKind::kStill && options.frames > 1) {
    throw UsageError("--frames " + std::to_string(options.frames) +
                     " needs a frame-number pattern in OUT, such as out.%04d.png, or a video");
  }
  const bool still_flow =
      options.flow.empty() || (!HasFramePattern(options.flow) && IsStillPath(options.flow));
  if (output == OutputKind::kSequence && still_input && still_flow && options.frames == 0) {
    throw UsageError("OUT '" + options.output + "' holds a frame pattern: add --frames N");
  }
  if (output != OutputKind::kVideo && (!options.codec.empty() || options.crf)) {
    throw UsageError("--codec and --crf are for a video OUT, not '" + options.output + "'");
  }
  const bool video_input = !HasFramePattern(options.input) && !still_input;
  const bool video_flow = !options.flow.empty() && !HasFramePattern(options.flow) && !still_flow;
  if (options.fps && (video_input || (still_input && video_flow))) {
    throw UsageError("--fps sets the rate of stills and sequences; the video '" +
                     (video_input ? options.input : options.flow) + "' has its own");
  }
  if (output == OutputKind::kVideo) {
    VideoOutputOptions video;
    video.codec = options.codec;
    video.crf = options.crf;
    CheckVideoOutput(options.output, video);
  }
  CheckFilesBeforeWork(options);
}

// Sets the run's parameter values on a host: keyframes over the run, layers by name.
void ApplyParameters(refhost::Host& host, const Options& options, const SourceInfo& input,
                     double last_time) {
  for (const ParamArgument& p : options.params) {
    const refhost::ParamInfo* info = nullptr;
    try {
      info = &host.Param(p.name);
    } catch (const refhost::HostError& e) {
      std::vector<std::string> names;
      for (std::size_t i = 1; i < host.params().size(); ++i) names.push_back(host.params()[i].name);
      const std::string near = Suggest(p.name, names);
      throw UsageError(near.empty() ? std::string(e.what())
                                    : std::string(e.what()) + "; did you mean '" + near + "'?");
    }
    if (info->type == kParamLayer) {
      const std::string v = Lower(p.value);
      if (v == "none") {
        host.SetLayer(info->index, refhost::LayerSource::None());
      } else if (v == "input") {
        host.SetLayer(info->index, refhost::LayerSource::Input());
      } else {
        throw UsageError("parameter '" + info->name +
                         "' takes none or input (or --flow FILE), not '" + p.value + "'");
      }
      continue;
    }
    auto keys = ParseParamValue(*info, p.value, input.width, input.height, last_time);
    if (info->type == kParamPoint) {
      // Points are given on the full-resolution input; a preview's layers are smaller.
      for (refhost::Keyframe& key : keys) {
        key.value.x = refhost::DownsampleCoordinate(key.value.x, options.downsample_x);
        key.value.y = refhost::DownsampleCoordinate(key.value.y, options.downsample_y);
      }
    }
    host.SetKeyframes(info->index, std::move(keys));
  }
}

// Where the rendered frames go: a still, numbered files or a video.
class FrameSink {
 public:
  FrameSink(const Options& options, OutputKind kind, std::int32_t first_number,
            WriteOptions writing)
      : options_(options), kind_(kind), first_number_(first_number), writing_(std::move(writing)) {}
  void OpenVideo(std::int32_t width, std::int32_t height, Depth depth, VideoOutputOptions video) {
    video_ = std::make_unique<VideoWriter>(options_.output, width, height, depth, video);
  }
  std::string PathOf(std::int64_t frame) const {
    return kind_ == OutputKind::kVideo
               ? options_.output
               : FramePath(options_.output, first_number_ + static_cast<std::int32_t>(frame));
  }
  void Write(OwnedImage image, std::int64_t frame) {
    if (video_) {
      video_->Write(std::move(image));
    } else {
      WriteImage(PathOf(frame), image, writing_);
    }
  }
  // A sequence's frame is written on its render's thread, several at once, and put in place
  // in frame order (so a failure leaves the frames before it, and no temporary file behind).
  std::function<std::function<void()>(const OwnedImage&)> Preparer(std::int64_t frame) const {
    if (kind_ != OutputKind::kSequence) return nullptr;
    return [path = PathOf(frame), writing = writing_](const OwnedImage& image) {
      std::shared_ptr<SafeOutput> file = WriteImageUncommitted(path, image, writing);
      return std::function<void()>([file] { file->Commit(); });
    };
  }
  VideoWriter* video() { return video_.get(); }
  void Finish() {
    if (video_) video_->Finish();
  }

 private:
  const Options& options_;
  OutputKind kind_;
  std::int32_t first_number_;
  WriteOptions writing_;
  std::unique_ptr<VideoWriter> video_;
};

int Run(const std::vector<std::string>& args, const char* argv0) {
  const Options options = ParseArguments(args);
  if (options.help) {
    std::cout << HelpText();
    return 0;
  }
  if (options.version) {
    std::cout << kProgram << " " << kVersionText << "\n";
    return 0;
  }
  const OutputKind output_kind = OutputKindOf(options.output);
  if (!options.list_params && !options.about) CheckBeforeWork(options, output_kind);
  std::vector<Stage> stages;
  auto clock = Clock::now();
  std::string property_list = options.property_list;
  const std::string plugin = options.plugin.empty()
                                 ? DefaultPlugin(ProgramDirectory(argv0), property_list)
                                 : options.plugin;
  refhost::LoadOptions load;
  load.property_list_file = property_list;
  std::shared_ptr<const refhost::Module> module;
  try {
    module = refhost::Module::Load(plugin, load);
  } catch (const refhost::HostError& e) {
    throw RunError(e.what());
  }
  stages.push_back({"load_module", Milliseconds(clock)});
  if (options.verbosity >= 2) {
    SayOnStderr(std::string(kProgram) + ": loaded '" + module->registration().name + "' from " +
                plugin + (module->property_list() ? " (property list checked)" : ""));
  }

  refhost::HostOptions host_options =
      options.audit ? refhost::HostOptions{} : refhost::HostOptions::Production();
  host_options.threads = options.threads;
  host_options.keep_scratch_images = options.audit || !options.save_map.empty();
  host_options.record_samples =
      options.audit || !options.print_palette.empty() || !options.report.empty();
  auto first_host = std::make_unique<refhost::Host>(module, host_options);
  clock = Clock::now();
  const auto setup = first_host->Setup();
  if (!setup.ok()) {
    throw RunError("the plug-in's setup failed: code " + std::to_string(setup.code) + ", audit " +
                   setup.audit.Summary());
  }
  stages.push_back({"setup", Milliseconds(clock)});
  if (options.about || options.list_params) {
    if (options.about) {
      const auto about = first_host->About();
      if (!about.ok()) throw RunError("About failed: code " + std::to_string(about.code));
      std::string text = first_host->about_text();
      for (char& c : text) {
        if (c == '\r') c = '\n';
      }
      std::cout << text << "\n";
    }
    if (options.list_params) {
      for (std::size_t i = 1; i < first_host->params().size(); ++i) {
        std::cout << Describe(first_host->params()[i]) << "\n";
      }
    }
    return 0;
  }

  const bool terminal = VADOZADI_ISATTY(2) != 0;
  RunProgress progress(options.progress || (options.verbosity >= 1 && terminal), terminal);
  clock = Clock::now();
  ReadOptions reading;
  reading.depth = options.depth;
  reading.memory_limit = options.memory_limit;
  reading.progress = [&progress](float done) { progress.File("reading", done); };
  std::unique_ptr<FrameSource> input =
      OpenFrameSource(options.input, reading, options.start, options.frames);
  progress.Done();
  const SourceInfo& in = input->info();
  if (in.kind == SourceKind::kVideo && options.frames > in.frames) {
    throw RunError("video '" + options.input + "' has " + std::to_string(in.frames) +
                   " frames, fewer than --frames " + std::to_string(options.frames));
  }
  const Depth depth = in.depth;
  // A still input coloured by a moving flow layer runs as long as the flow layer.
  const bool still = in.kind == SourceKind::kStill;
  std::unique_ptr<FrameSource> flow;
  if (!options.flow.empty()) {
    reading.depth = depth;
    const std::int64_t wanted = options.frames > 0 ? options.frames : (still ? 0 : in.frames);
    flow = OpenFrameSource(options.flow, reading, std::nullopt,
                           HasFramePattern(options.flow) ? wanted : 0);
    progress.Done();
  }
  const bool moving_flow = flow && flow->info().kind != SourceKind::kStill;
  const std::int64_t frames = options.frames > 0 ? options.frames
                              : !still           ? in.frames
                              : moving_flow      ? flow->info().frames
                                                 : 1;
  if (moving_flow && flow->info().frames < frames) {
    throw RunError("flow '" + options.flow + "' has " + std::to_string(flow->info().frames) +
                   " frames, fewer than the " + std::to_string(frames) + " to render");
  }
  if (output_kind == OutputKind::kStill && frames > 1) {
    throw UsageError("the " + std::to_string(frames) + " frames of '" + options.input +
                     "' need a frame-number pattern in OUT '" + options.output +
                     "', such as out.%04d.png, or a video");
  }
  Ratio rate = options.fps.value_or(kDefaultRate);
  if (in.rate) {
    rate = *in.rate;
  } else if (still && moving_flow && flow->info().rate) {
    rate = *flow->info().rate;
  }
  const Ratio aspect = options.pixel_aspect_ratio.value_or(in.pixel_aspect.value_or(Ratio{1, 1}));
  if ((frames - 1) * static_cast<std::int64_t>(rate.den) > INT32_MAX) {
    throw UsageError(std::to_string(frames) + " frames at " + std::to_string(rate.num) + "/" +
                     std::to_string(rate.den) + " fps run past the host's frame time");
  }
  // Frame k is at time k * den / num seconds: the host's time k * den in a scale of num.
  const double last_time =
      static_cast<double>((frames - 1) * static_cast<std::int64_t>(rate.den)) / rate.num;
  stages.push_back({"open_input", Milliseconds(clock)});

  // Frames in flight: each on a host of its own, with the same parameters.
  const refhost::LayerSize size =
      refhost::DownsampledSize(in.width, in.height, options.downsample_x, options.downsample_y);
  const std::uint64_t pixels = static_cast<std::uint64_t>(size.width) * size.height;
  const std::uint64_t frame_bytes =
      static_cast<std::uint64_t>(in.width) * in.height * refhost::BytesPerPixel(depth) * 2 +
      pixels * (refhost::BytesPerPixel(depth) * 2 + 8);
  const std::int32_t in_flight =
      options.frames_in_flight > 0
          ? static_cast<std::int32_t>(std::min<std::int64_t>(options.frames_in_flight, frames))
          : DefaultFramesInFlight(frame_bytes, frames, AvailableMemory());
  // The frames in flight share one pool of iteration threads: the machine's cores once.
  host_options.pool = std::make_shared<refhost::IterationPool>(options.threads);
  progress.Frames(frames);
  host_options.on_progress = [&progress](const refhost::ProgressCall& call) {
    progress.Report(call);
  };
  first_host.reset();
  std::vector<std::unique_ptr<refhost::Host>> hosts;
  std::shared_ptr<const OwnedImage> still_flow;
  if (flow && flow->info().kind == SourceKind::kStill) still_flow = flow->Next().Get();
  for (std::int32_t i = 0; i < in_flight; ++i) {
    auto host = std::make_unique<refhost::Host>(module, host_options);
    const auto ready = host->Setup();
    if (!ready.ok()) {
      throw RunError("the plug-in's setup failed: code " + std::to_string(ready.code) + ", audit " +
                     ready.audit.Summary());
    }
    ApplyParameters(*host, options, in, last_time);
    if (still_flow) {
      host->SetLayer("Flow Layer", refhost::LayerSource::Of(refhost::Downsample(
                                       *still_flow, options.downsample_x, options.downsample_y)));
    }
    hosts.push_back(std::move(host));
  }
  const bool keep_observations =
      !options.save_map.empty() || !options.print_palette.empty() || !options.report.empty();
  RenderQueue queue(std::move(hosts), keep_observations);

  WriteOptions writing;
  writing.metadata = &input->metadata();
  writing.compression = options.compression;
  if (frames == 1) writing.progress = [&progress](float done) { progress.File("writing", done); };
  FrameSink sink(options, output_kind, in.kind == SourceKind::kSequence ? in.first_number : 0,
                 std::move(writing));
  VideoReader* audio = options.no_audio ? nullptr : input->video();
  if (output_kind == OutputKind::kVideo) {
    VideoOutputOptions video;
    video.codec = options.codec;
    video.crf = options.crf;
    video.rate = rate;
    video.pixel_aspect = aspect;
    video.frames = frames;
    video.audio = audio;
    video.encoders = DefaultEncoders(in_flight, pixels, AvailableMemory());
    sink.OpenVideo(size.width, size.height, depth, video);
  } else {
    audio = nullptr;
  }

  double read_ms = 0, render_ms = 0, write_ms = 0;
  auto emit = [&](FrameResult done) {
    const std::int64_t frame = done.index;
    const bool last = frame + 1 == frames;
    render_ms += done.render_ms;
    static const refhost::Observations kNone;
    const refhost::Observations& seen = done.observations ? *done.observations : kNone;
    const auto at = static_cast<std::int32_t>(frame);
    if (!done.result.ok()) {
      progress.Done();
      if (!options.report.empty()) {
        stages.push_back({"render", render_ms});
        WriteTextFile(FramePath(options.report, at), ReportJson(done.result, seen, stages, at + 1));
      }
      if (done.result.code != kErrNone) {
        throw RunError("render of frame " + std::to_string(frame) +
                       " failed: the effect returned " + std::to_string(done.result.code) +
                       (done.result.code == kErrOutOfMemory ? " (out of memory)" : ""));
      }
      throw RunError("render of frame " + std::to_string(frame) +
                     " broke the host's rules: " + done.result.audit.Summary());
    }
    clock = Clock::now();
    if (audio != nullptr) sink.video()->WriteAudio(audio->TakeAudio());
    if (done.finish) {
      done.finish();
    } else {
      sink.Write(std::move(done.output), frame);
    }
    if (!options.save_map.empty() && (last || HasFramePattern(options.save_map))) {
      if (seen.scratch_images.empty()) throw RunError("the render kept no map to save");
      WriteMap(FramePath(options.save_map, at), seen.scratch_images.back());
    }
    if (!options.print_palette.empty() && (last || HasFramePattern(options.print_palette))) {
      WriteTextFile(FramePath(options.print_palette, at), PaletteJson(seen, depth));
    }
    write_ms += Milliseconds(clock);
    progress.FrameDone();
    if (options.verbosity >= 2 && output_kind != OutputKind::kVideo) {
      progress.Done();
      SayOnStderr(std::string(kProgram) + ": wrote " + sink.PathOf(frame));
    }
    if (!options.report.empty() && (last || HasFramePattern(options.report))) {
      std::vector<Stage> all = stages;
      all.push_back({"read_input", read_ms});
      all.push_back({"render", render_ms});
      all.push_back({"write_output", write_ms});
      WriteTextFile(FramePath(options.report, at), ReportJson(done.result, seen, all, at + 1));
    }
  };

  FramePrefetch reader(*input, still_flow ? nullptr : flow.get(), frames, 2);
  for (std::int64_t frame = 0; frame < frames; ++frame) {
    if (queue.full()) emit(queue.TakeOldest());
    clock = Clock::now();
    FrameJob job;
    job.index = frame;
    SourceFrames next = reader.Take();
    job.input = std::move(next.input);
    job.flow = std::move(next.flow);
    read_ms += Milliseconds(clock);
    job.depth = depth;
    job.settings.quality = options.quality;
    job.settings.time = static_cast<std::int32_t>(frame * static_cast<std::int64_t>(rate.den));
    job.settings.time_step = static_cast<std::int32_t>(rate.den);
    job.settings.time_scale = static_cast<std::uint32_t>(rate.num);
    job.settings.downsample_x = options.downsample_x;
    job.settings.downsample_y = options.downsample_y;
    job.settings.pixel_aspect_ratio = aspect;
    job.prepare = sink.Preparer(frame);
    queue.Submit(std::move(job));
  }
  while (!queue.empty()) emit(queue.TakeOldest());
  if (audio != nullptr) {
    audio->ReadRemainingAudio();
    sink.video()->WriteAudio(audio->TakeAudio());
  }
  clock = Clock::now();
  sink.Finish();
  write_ms += Milliseconds(clock);
  progress.Done();
  if (options.verbosity >= 2 && output_kind == OutputKind::kVideo) {
    SayOnStderr(std::string(kProgram) + ": wrote " + std::to_string(frames) + " frames to " +
                options.output);
  }
  return 0;
}

}  // namespace
}  // namespace vadozadi::tools

int main(int argc, char** argv) {
  using namespace vadozadi::tools;
  std::vector<std::string> args(argv + 1, argv + argc);
  try {
    return Run(args, argc > 0 ? argv[0] : nullptr);
  } catch (const UsageError& e) {
    SayOnStderr(std::string(kProgram) + ": " + e.what());
    return 2;
  } catch (const std::bad_alloc&) {
    std::fprintf(stderr, "%s: out of memory\n", kProgram);  // nothing left to build a string
    return 1;
  } catch (const std::exception& e) {
    // RunError, the host's HostError and anything else: a failed run.
    SayOnStderr(std::string(kProgram) + ": " + e.what());
    return 1;
  }
}
