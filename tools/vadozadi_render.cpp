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
#include <vector>

#include "refhost/refhost.h"
#include "tools/file_checks.h"
#include "tools/image_files.h"
#include "tools/render_cli.h"
#include "tools/render_report.h"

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
// Frames of a sequence are 1/30 s apart.
constexpr std::uint32_t kTimeScale = 30;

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

// Progress on a terminal (or where asked): one line, rewritten as the run advances. It writes
// to its own copy of stderr, which stays open while the image files mute the libraries'.
class ProgressLine {
 public:
  ProgressLine(bool enabled, bool terminal) : enabled_(enabled), terminal_(terminal) {
    const int fd = enabled_ ? dup(2) : -1;
    if (fd >= 0) out_ = fdopen(fd, "w");
    if (out_ == nullptr) out_ = stderr;
  }
  ~ProgressLine() {
    if (out_ != stderr) std::fclose(out_);
  }
  ProgressLine(const ProgressLine&) = delete;
  ProgressLine& operator=(const ProgressLine&) = delete;
  void Frame(std::int32_t frame, std::int32_t frames) {
    frame_ = frame;
    frames_ = frames;
    last_ = -1;
  }
  void Report(const refhost::ProgressCall& call) {
    if (!enabled_ || call.total <= 0) return;
    // The module reports up to half way; the iteration's rows make the second half.
    const double part = static_cast<double>(call.done) / call.total;
    const int percent =
        static_cast<int>(100.0 * (call.from_iteration ? 0.5 + 0.5 * part : 0.5 * part));
    std::lock_guard<std::mutex> lock(mutex_);
    if (percent == last_) return;
    last_ = percent;
    if (frames_ > 1) {
      std::fprintf(out_, "\r%s: frame %d/%d %3d%%", kProgram, frame_ + 1, frames_, percent);
    } else {
      std::fprintf(out_, "\r%s: %3d%%", kProgram, percent);
    }
    std::fflush(out_);
  }
  // Reading or writing a file: the library's part done, 0 to 1.
  void File(const char* stage, float done) {
    if (!enabled_) return;
    const int percent = static_cast<int>(100.0f * std::clamp(done, 0.0f, 1.0f));
    std::lock_guard<std::mutex> lock(mutex_);
    if (percent == last_) return;
    last_ = percent;
    std::fprintf(out_, "\r%s: %s %3d%%", kProgram, stage, percent);
    std::fflush(out_);
  }
  void Done() {
    if (enabled_ && last_ >= 0) std::fputs(terminal_ ? "\r\033[K" : "\n", out_);
    std::fflush(out_);
    last_ = -1;
  }

 private:
  bool enabled_;
  bool terminal_;
  std::FILE* out_ = nullptr;
  std::mutex mutex_;
  std::int32_t frame_ = 0, frames_ = 1;
  int last_ = -1;
};

int Run(const std::vector<std::string>& args, const char* argv0) {
  const Options options = ParseArguments(args);
  if (options.help) {
    std::cout << HelpText();
    return 0;
  }
  if (options.version) {
    std::cout << kProgram << " " << VADOZADI_VERSION << "\n";
    return 0;
  }
  if (!options.list_params && !options.about) {
    // Refuse what cannot be written or read before anything is loaded, rendered or written.
    CheckFilesBeforeWork(options);
  }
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
    std::cerr << kProgram << ": loaded '" << module->registration().name << "' from " << plugin
              << (module->property_list() ? " (property list checked)" : "") << "\n";
  }

  const bool terminal = VADOZADI_ISATTY(2) != 0;
  ProgressLine progress(options.progress || (options.verbosity >= 1 && terminal), terminal);
  refhost::HostOptions host_options;
  host_options.threads = options.threads;
  host_options.on_progress = [&progress](const refhost::ProgressCall& call) {
    progress.Report(call);
  };
  refhost::Host host(module, host_options);
  clock = Clock::now();
  const auto setup = host.Setup();
  if (!setup.ok()) {
    throw RunError("the plug-in's setup failed: code " + std::to_string(setup.code) + ", audit " +
                   setup.audit.Summary());
  }
  stages.push_back({"setup", Milliseconds(clock)});
  if (options.about || options.list_params) {
    if (options.about) {
      const auto about = host.About();
      if (!about.ok()) throw RunError("About failed: code " + std::to_string(about.code));
      std::string text = host.about_text();
      for (char& c : text) {
        if (c == '\r') c = '\n';
      }
      std::cout << text << "\n";
    }
    if (options.list_params) {
      for (std::size_t i = 1; i < host.params().size(); ++i) {
        std::cout << Describe(host.params()[i]) << "\n";
      }
    }
    return 0;
  }

  const std::int32_t frames = std::max(options.frames, 1);
  const double last_time = static_cast<double>(frames - 1) / kTimeScale;
  const bool input_sequence = HasFramePattern(options.input);
  clock = Clock::now();
  ReadOptions reading;
  reading.depth = options.depth;
  reading.memory_limit = options.memory_limit;
  reading.progress = [&progress](float done) { progress.File("reading", done); };
  LoadedImage first = ReadImage(FramePath(options.input, 0), reading);
  progress.Done();
  stages.push_back({"read_input", Milliseconds(clock)});
  const Depth depth = first.image.depth();

  // Parameters by the plug-in's names; layers take "none" or "input" here, files via --flow.
  for (const ParamArgument& p : options.params) {
    const refhost::ParamInfo* info = nullptr;
    try {
      info = &host.Param(p.name);
    } catch (const refhost::HostError& e) {
      throw UsageError(e.what());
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
    host.SetKeyframes(info->index, ParseParamValue(*info, p.value, first.image.width(),
                                                   first.image.height(), last_time));
  }
  if (!options.flow.empty()) {
    reading.depth = depth;
    LoadedImage flow = ReadImage(options.flow, reading);
    progress.Done();
    host.SetLayer("Flow Layer", refhost::LayerSource::Of(std::move(flow.image)));
  }

  refhost::CommandResult result;
  double render_ms = 0, write_ms = 0;
  for (std::int32_t frame = 0; frame < frames; ++frame) {
    if (frame > 0 && input_sequence) {
      reading.depth = depth;
      first = ReadImage(FramePath(options.input, frame), reading);
    }
    const OwnedImage& input = first.image;
    OwnedImage output(input.width(), input.height(), depth);
    refhost::RenderSettings settings;
    settings.quality = options.quality;
    settings.time = frame;
    settings.time_step = 1;
    settings.time_scale = kTimeScale;
    settings.downsample_x = options.downsample_x;
    settings.downsample_y = options.downsample_y;
    settings.pixel_aspect_ratio = options.pixel_aspect_ratio;
    progress.Frame(frame, frames);
    clock = Clock::now();
    result = host.Render(input, output, settings);
    render_ms += Milliseconds(clock);
    progress.Done();
    const auto& seen = host.observations();
    const bool last = frame + 1 == frames;
    if (!result.ok()) {
      if (!options.report.empty()) {
        stages.push_back({"render", render_ms});
        WriteTextFile(FramePath(options.report, frame),
                      ReportJson(result, seen, stages, frame + 1));
      }
      if (result.code != kErrNone) {
        throw RunError("render of frame " + std::to_string(frame) +
                       " failed: the effect returned " + std::to_string(result.code) +
                       (result.code == kErrOutOfMemory ? " (out of memory)" : ""));
      }
      throw RunError("render of frame " + std::to_string(frame) +
                     " broke the host's rules: " + result.audit.Summary());
    }
    clock = Clock::now();
    WriteOptions writing;
    writing.metadata = &first.metadata;
    writing.compression = options.compression;
    writing.progress = [&progress](float done) { progress.File("writing", done); };
    WriteImage(FramePath(options.output, frame), output, writing);
    progress.Done();
    if (!options.save_map.empty() && (last || HasFramePattern(options.save_map))) {
      if (seen.scratch_images.empty()) throw RunError("the render kept no map to save");
      WriteMap(FramePath(options.save_map, frame), seen.scratch_images.back());
    }
    if (!options.print_palette.empty() && (last || HasFramePattern(options.print_palette))) {
      WriteTextFile(FramePath(options.print_palette, frame), PaletteJson(seen, depth));
    }
    write_ms += Milliseconds(clock);
    if (options.verbosity >= 2) {
      std::cerr << kProgram << ": wrote " << FramePath(options.output, frame) << "\n";
    }
    if (!options.report.empty() && (last || HasFramePattern(options.report))) {
      std::vector<Stage> all = stages;
      all.push_back({"render", render_ms});
      all.push_back({"write_output", write_ms});
      WriteTextFile(FramePath(options.report, frame), ReportJson(result, seen, all, frame + 1));
    }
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
    std::fprintf(stderr, "%s: %s\n", kProgram, e.what());
    return 2;
  } catch (const std::bad_alloc&) {
    std::fprintf(stderr, "%s: out of memory\n", kProgram);
    return 1;
  } catch (const std::exception& e) {
    // RunError, the host's HostError and anything else: a failed run.
    std::fprintf(stderr, "%s: %s\n", kProgram, e.what());
    return 1;
  }
}
