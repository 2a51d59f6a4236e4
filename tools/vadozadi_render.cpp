// SPDX-License-Identifier: MIT
// vadozadi-render: renders image files and clips through the Vadozadi module on the reference
// host. A run is: parse, load the module, open the sources, plan, make the hosts, loop.
#include <algorithm>
#include <csignal>
#include <cstdio>
#include <exception>
#include <filesystem>
#include <iostream>
#include <memory>
#include <new>
#include <string>
#include <vector>

#include "hostapi/version.h"
#include "refhost/refhost.h"
#include "tools/command_line.h"
#include "tools/file_checks.h"
#include "tools/frame_sink.h"
#include "tools/frame_source.h"
#include "tools/memory_budget.h"
#include "tools/option_pages.h"
#include "tools/option_table.h"
#ifdef VADOZADI_HAS_PREVIEW
#include "tools/preview/preview.h"
#endif
#include "tools/quiet_stderr.h"
#include "tools/render_loop.h"
#include "tools/render_queue.h"
#include "tools/run_hosts.h"
#include "tools/run_plan.h"
#include "tools/run_progress.h"
#include "tools/side_outputs.h"

#ifdef _WIN32
#include <io.h>
#define VADOZADI_ISATTY(fd) _isatty(fd)
#else
#include <malloc.h>
#include <unistd.h>
#define VADOZADI_ISATTY(fd) isatty(fd)
#endif

namespace vadozadi::tools {
namespace {

constexpr const char kProgram[] = "vadozadi-render";

RunRequest RequestOf(const Options& o) {
  RunRequest r;
  r.input = o.input;
  r.flow = o.flow;
  r.output = o.output;
  r.frames = o.frames;
  r.fps = o.fps;
  r.pixel_aspect_ratio = o.pixel_aspect_ratio;
  r.downsample_x = o.downsample_x;
  r.downsample_y = o.downsample_y;
  r.frames_in_flight = o.frames_in_flight;
  r.video_options = !o.codec.empty() || o.crf.has_value() || !o.pixel_format.empty() ||
                    !o.preset.empty() || o.encoder_threads > 0 || !o.codec_options.empty();
  r.range = o.range;
  r.chunk = o.chunk;
  r.encoder_keeps_frames = MediaKindOf(o.output, PathRole::kOutput) == MediaKind::kVideo &&
                           EncoderKeepsFrames(o.output, o.codec);
  r.encoder_threads = o.encoder_threads;
  return r;
}

VideoOutputOptions VideoOptionsOf(const Options& o) {
  VideoOutputOptions video;
  video.codec = o.codec;
  video.crf = o.crf;
  video.pixel_format = o.pixel_format;
  video.preset = o.preset;
  video.encoder_threads = o.encoder_threads;
  video.codec_options = o.codec_options;
  video.verbose = o.verbosity >= 2;
  video.notes = o.verbosity >= 1;
  return video;
}

// Refuses, before anything is read or rendered, what the command line alone shows is wrong or
// cannot be written.
// A video output's container and encoder come back, chosen once for the writer.
std::optional<VideoOutputPlan> CheckBeforeWork(const Options& o, const RunRequest& request) {
  CheckRequest(request);
  std::optional<VideoOutputPlan> video;
  if (KindsOf(request).output == MediaKind::kVideo)
    video = CheckVideoOutput(o.output, VideoOptionsOf(o));
  CheckFilesBeforeWork({o.input, o.flow, o.output, o.save_map, o.print_palette, o.report,
                        o.property_list, o.frames, o.overwrite_input, o.start});
  return video;
}

refhost::HostOptions HostOptionsOf(const Options& o) {
  refhost::HostOptions host = o.audit ? refhost::HostOptions{} : refhost::HostOptions::Production();
  host.threads = o.threads;
  host.keep_scratch_images = o.audit || !o.save_map.empty();
  host.record_samples = o.audit || !o.print_palette.empty() || !o.report.empty();
  host.preview_layers = true;  // --downsample: the host makes the smaller layers
  return host;
}

// --about, --list-params and --help-completion: what the module says of itself, from a host
// set up for it.
void ShowModuleInfo(refhost::Host& host, const Options& o) {
  if (o.about) {
    const auto about = host.About();
    if (!about.ok()) throw RunError("About failed: code " + std::to_string(about.code));
    std::string text = host.about_text();
    for (char& c : text) {
      if (c == '\r') c = '\n';
    }
    std::cout << text << "\n";
  }
  if (o.list_params) {
    for (std::size_t i = 1; i < host.params().size(); ++i) {
      std::cout << DescribeParam(host.params()[i]) << "\n";
    }
  }
  if (o.help_completion) {
    std::vector<CompletedParam> params;
    for (std::size_t i = 1; i < host.params().size(); ++i) {
      const refhost::ParamInfo& p = host.params()[i];
      params.push_back({p.name, p.type == kParamPopup ? p.choices : std::vector<std::string>{}});
    }
    std::cout << BashCompletion(params);
  }
}

struct Sources {
  std::unique_ptr<FrameSource> input;
  std::unique_ptr<FrameSource> flow;  // null: the input is its own flow layer
};

Sources OpenSources(const Options& o, const RunRequest& request, RunProgress& progress,
                    DamageLog& damage) {
  ReadOptions reading;
  reading.depth = o.depth;
  reading.memory_limit = o.memory_limit;
  reading.progress = [&progress](float done) { progress.File("reading", done); };
  if (o.ignore_damage) {
    reading.on_damage = [&damage, &progress](const std::string& line) {
      progress.ClearLine();
      SayOnStderr(std::string(kProgram) + ": " + line);
      damage.Add(line);
    };
  }
  Sources sources;
  sources.input = OpenFrameSource(o.input, reading, o.start, o.frames);
  progress.ClearLine();
  if (!o.flow.empty()) {
    reading.depth = sources.input->info().depth;  // the flow layer at the input's depth
    sources.flow = OpenFrameSource(o.flow, reading, std::nullopt,
                                   FlowFramesWanted(request, sources.input->info()));
    progress.ClearLine();
  }
  return sources;
}

SinkOptions SinkOptionsOf(const Options& o, const RunPlan& plan, Sources& sources,
                          RunProgress& progress) {
  SinkOptions sink;
  sink.output = o.output;
  sink.writing.metadata = &sources.input->metadata();
  sink.writing.compression = o.compression;
  sink.writing.keep_half = !o.depth.has_value();
  sink.writing.progress = [&progress](float done) { progress.File("writing", done); };
  sink.video = VideoOptionsOf(o);
  sink.video.threads = plan.encoder_threads;
  // The audio belongs to the whole clip: a range's video has none (a farm's assembly adds it).
  sink.audio = o.no_audio || !plan.WholeJob() ? nullptr : sources.input->video();
  sink.source = sources.input->video();
  sink.source_frames = sources.input->info().frames;
  return sink;
}

// What the run keeps or converts that the user cannot see in its output, in one line each.
void SayWhatIsConverted(const Options& o, const RunPlan& plan, Sources& sources) {
  if (o.verbosity < 1) return;
  if (const VideoReader* video = sources.input->video()) {
    const int order = video->info().field_order;
    if (order >= 2) {
      SayOnStderr(std::string(kProgram) + ": '" + o.input + "' is interlaced (" +
                  (order == 2 || order == 5 ? "top" : "bottom") +
                  " field first): the effect treats each frame as one picture; a video output "
                  "keeps the field order");
    }
  }
  if (!sources.input->metadata().icc_profile.empty() && plan.kinds.output != MediaKind::kVideo &&
      Lower(std::filesystem::path(o.output).extension().string()) == ".exr") {
    // OpenImageIO's EXR writer has no place for it; the other formats keep it.
    SayOnStderr(std::string(kProgram) +
                ": the EXR output does not keep the input's ICC profile (PNG, JPEG and TIFF do)");
  }
}

// --preview: the page instead of a run. Options that shape a run over many frames or its
// files' encoding have no place there.
int Preview(const Options& o, const char* argv0) {
#ifdef VADOZADI_HAS_PREVIEW
  if (o.frames != 0 || o.downsample_x.den != 1 || o.downsample_y.den != 1 ||
      o.downsample_x.num != 1 || o.downsample_y.num != 1 || !o.codec.empty() || o.crf ||
      !o.pixel_format.empty() || !o.preset.empty() || o.encoder_threads > 0 ||
      !o.codec_options.empty() || !o.save_map.empty() || !o.print_palette.empty() ||
      !o.report.empty()) {
    throw UsageError(
        "--preview takes IN, -o, -p, --flow, -d, --quality, --start, --fps, --threads, "
        "--compression, --memory-limit, --plugin and --open; run the command it shows for the "
        "rest");
  }
  PreviewRequest request;
  request.module = LoadPlugin(o.plugin, o.property_list, argv0, nullptr);
  request.input = o.input;
  request.flow = o.flow;
  request.output = o.output;
  request.params = o.params;
  request.depth = o.depth;
  request.quality = o.quality;
  request.threads = o.threads;
  request.memory_limit = o.memory_limit;
  request.compression = o.compression;
  request.start = o.start;
  request.fps = o.fps;
  request.open_browser = o.open_browser;
  return RunPreview(request);
#else
  (void)o;
  (void)argv0;
  throw UsageError("this vadozadi-render was built without --preview (it needs cpp-httplib)");
#endif
}

// --help, --help-man and --version.
void ShowHelp(const Options& o) {
  std::cout << (o.help       ? HelpText()
                : o.help_man ? ManualPage()
                             : std::string(kProgram) + " " + kVersionText + "\n");
}

// The request, checked before any work unless only the module's information is asked for.
RunRequest CheckedRequest(const Options& o, bool info_only) {
  RunRequest request = RequestOf(o);
  if (!info_only) {
    request.video_output = CheckBeforeWork(o, request);
    if (request.video_output) request.encoder = EncoderName(*request.video_output);
  }
  return request;
}

// The module, its loading timed as the run's first stage; -vv says where it came from.
std::shared_ptr<const refhost::Module> LoadModule(const Options& o, const char* argv0,
                                                  std::vector<Stage>& stages) {
  const Stopwatch loading;
  std::string plugin;
  auto module = LoadPlugin(o.plugin, o.property_list, argv0, &plugin);
  stages.push_back({"load_module", loading.Milliseconds()});
  if (o.verbosity >= 2) {
    SayOnStderr(std::string(kProgram) + ": loaded '" + module->registration().name + "' from " +
                plugin + (module->property_list() ? " (property list checked)" : ""));
  }
  return module;
}

// One host set up before any file is opened: it tries the module's setup, and answers
// --about, --list-params and --help-completion when only they are asked for.
void SetUpFirstHost(const std::shared_ptr<const refhost::Module>& module,
                    const refhost::HostOptions& host_options, const Options& o, bool info_only,
                    std::vector<Stage>& stages) {
  refhost::Host first(module, host_options);
  const Stopwatch setting_up;
  SetUp(first);
  stages.push_back({"setup", setting_up.Milliseconds()});
  if (info_only) ShowModuleInfo(first, o);
}

// -vv: the memory the plan expects of what there is, and how it shares the machine.
void SayPlan(const Options& o, const RunPlan& plan, std::uint64_t memory) {
  if (o.verbosity < 2) return;
  SayOnStderr(std::string(kProgram) + ": about " + FormatBytes(plan.memory.Total()) + " of " +
              FormatBytes(memory) + ": frames in flight " + std::to_string(plan.in_flight) +
              ", encoders " + std::to_string(plan.encoders) + ", codec threads " +
              std::to_string(plan.decoder_threads) + " decoding, " +
              std::to_string(plan.encoder_threads) + " encoding (0: the library's choice)");
}

// The plan over the opened sources, within the memory there is (or --memory-limit); their
// video decoders then run on the threads it gives them.
RunPlan PlanOver(const Options& o, const RunRequest& request, Sources& sources) {
  const SourceInfo* flow_info = sources.flow ? &sources.flow->info() : nullptr;
  std::uint64_t memory = AvailableMemory();
  if (o.memory_limit > 0) memory = std::min(memory, o.memory_limit);
  RunPlan plan = PlanRun(request, sources.input->info(), flow_info, Machine{memory});
  for (FrameSource* source : {sources.input.get(), sources.flow.get()}) {
    if (source != nullptr && source->video() != nullptr) {
      source->video()->UseDecoderThreads(plan.decoder_threads);
    }
  }
  SayPlan(o, plan, memory);
  return plan;
}

// --print-plan: the plan as JSON, once the parameters are checked on a host as the run would
// set them, so a usage error shows now.
void PrintPlan(const std::shared_ptr<const refhost::Module>& module,
               const refhost::HostOptions& host_options, const RunPlan& plan,
               const std::vector<ParamArgument>& params) {
  RunPlan one = plan;
  one.in_flight = 1;
  MakeHosts(module, host_options, one, params, nullptr);
  std::cout << PlanJson(plan);
}

// Makes the side outputs, the sink and then the hosts' queue, and renders the plan's frames
// through them.
void RenderPlan(const Options& o, const std::shared_ptr<const refhost::Module>& module,
                const refhost::HostOptions& host_options, const RunPlan& plan, Sources& sources,
                RunProgress& progress, const DamageLog& damage, std::vector<Stage> stages) {
  const std::shared_ptr<const refhost::OwnedImage> flow_image =
      plan.still_flow ? sources.flow->Next().Get() : nullptr;
  const SideOutputs side_outputs({o.save_map, o.print_palette, o.report}, plan.depth,
                                 plan.run.last + 1, &damage);
  SayWhatIsConverted(o, plan, sources);
  const std::unique_ptr<FrameSink> sink =
      MakeFrameSink(plan, SinkOptionsOf(o, plan, sources, progress));
  // The queue after the sink: its frames still rendering write into the sink until it is gone.
  RenderQueue queue(MakeHosts(module, host_options, plan, o.params, flow_image),
                    side_outputs.NeedObservations());

  RenderLoop loop{*sources.input,
                  plan.moving_flow ? sources.flow.get() : nullptr,
                  plan,
                  queue,
                  *sink,
                  side_outputs,
                  progress,
                  o.quality,
                  o.verbosity >= 2,
                  std::move(stages)};
  RenderFrames(loop);
  if (o.verbosity >= 2 && plan.kinds.output == MediaKind::kVideo) {
    SayOnStderr(std::string(kProgram) + ": wrote " + std::to_string(plan.run.size()) +
                " frames to " + o.output);
  }
}

int Run(const std::vector<std::string>& args, const char* argv0) {
  const Options o = ParseArguments(args);
  if (o.help || o.help_man || o.version) {
    ShowHelp(o);
    return 0;
  }
  const bool info_only = o.list_params || o.about || o.help_completion;
  if (o.preview && !info_only) return Preview(o, argv0);
  const RunRequest request = CheckedRequest(o, info_only);

  std::vector<Stage> stages;
  const auto module = LoadModule(o, argv0, stages);
  refhost::HostOptions host_options = HostOptionsOf(o);
  SetUpFirstHost(module, host_options, o, info_only, stages);
  if (info_only) return 0;

  const bool terminal = VADOZADI_ISATTY(2) != 0;
  RunProgress progress(o.progress || (o.verbosity >= 1 && terminal), terminal);
  const Stopwatch opening;
  DamageLog damage;
  Sources sources = OpenSources(o, request, progress, damage);
  const RunPlan plan = PlanOver(o, request, sources);
  stages.push_back({"open_input", opening.Milliseconds()});
  if (o.print_plan) {
    PrintPlan(module, host_options, plan, o.params);
    return 0;
  }

  // The frames in flight share one pool of iteration threads: the machine's cores once.
  host_options.pool = std::make_shared<refhost::IterationPool>(o.threads);
  progress.Frames(plan.run.size());
  host_options.on_progress = [&progress](const refhost::ProgressCall& call) {
    progress.Report(call);
  };
  RenderPlan(o, module, host_options, plan, sources, progress, damage, std::move(stages));
  return 0;
}

}  // namespace
}  // namespace vadozadi::tools

int main(int argc, char** argv) {
  using namespace vadozadi::tools;
#ifndef _WIN32
  // A file grown past `ulimit -f` and a closed stderr pipe would end the process by signal,
  // with no message and the temporaries left; ignored, the write fails with EFBIG or EPIPE,
  // which the writers report ("file too large") and clean up after like any failed write.
  std::signal(SIGXFSZ, SIG_IGN);
  std::signal(SIGPIPE, SIG_IGN);
  // glibc gives each thread that meets contention an arena of its own, each reserving 64 MB of
  // address space: with the codecs' threads that was 3.5 GB reserved for a 320x240 clip, over
  // any modest `ulimit -v`. Frames are large blocks, mapped on their own, so a few arenas do.
  mallopt(M_ARENA_MAX, 4);
#endif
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
