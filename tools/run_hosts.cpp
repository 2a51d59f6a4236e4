// SPDX-License-Identifier: MIT
// The run's hosts: the module found and loaded, hosts set up with the run's parameter values.
#include "tools/run_hosts.h"

#include <cstdio>
#include <filesystem>
#include <sstream>

#include "tools/errors.h"
#include "tools/text.h"

namespace vadozadi::tools {

namespace fs = std::filesystem;

namespace {

#ifdef _WIN32
// Gets a plug-in from a path on disk to hosts that are ready to render. LoadPlugin settles the
// path, searching around the program's own directory when none is given, and loads one module;
// MakeHosts then shares that module among several hosts, running setup on each before its
// parameters and any still flow layer. Host errors from loading and from parameter lookup are
// turned into the tools' own error types. DescribeParam stands apart and only formats a parameter
// for listing.
constexpr const char kModuleFile[] = "Vadozadi.aex";
#else
constexpr const char kModuleFile[] = "Vadozadi.so";
#endif

fs::path ProgramDirectory(const char* argv0) {
  std::error_code ec;
  fs::path self = fs::read_symlink("/proc/self/exe", ec);
  // Without the /proc link the command itself is used, but only if it holds a slash: a bare name
  // was found through PATH and would wrongly resolve against the working directory.
  if (ec && argv0 != nullptr && std::string(argv0).find('/') != std::string::npos) {
    self = fs::weakly_canonical(argv0, ec);
  }
  return self.parent_path();
}

// The module built beside this program (build tree: tools/ and host/ side by side) or
// installed with it.
std::string DefaultPlugin(const fs::path& dir, std::string& property_list) {
  // Order matters, as the first regular file wins. For a program in /b/tools these are /b/host,
  // /b/lib/vadozadi and /b/tools itself.
  const fs::path candidates[] = {dir / ".." / "host" / kModuleFile,
                                 dir / ".." / "lib" / "vadozadi" / kModuleFile, dir / kModuleFile};
  std::string looked;
  for (const fs::path& candidate : candidates) {
    // With an error code, a directory that cannot be examined counts as not found instead of
    // throwing.
    std::error_code ec;
    if (fs::is_regular_file(candidate, ec)) {
      const fs::path list = candidate.parent_path() / ".." / "resources" / "pipl.bin";
      // A list named by the caller is kept. Otherwise the one in resources, next to the module's
      // directory, is used if it exists; if not, the string stays empty.
      if (property_list.empty() && fs::is_regular_file(list, ec)) property_list = list.string();
      return candidate.lexically_normal().string();
    }
    looked += (looked.empty() ? "" : ", ") + candidate.lexically_normal().string();
  }
  throw RunError("no plug-in found (looked at " + looked + "); give one with --plugin PATH");
}

}  // namespace

std::shared_ptr<const refhost::Module> LoadPlugin(std::string plugin, std::string property_list,
                                                  const char* argv0, std::string* loaded_from) {
  // The property list is looked for only in this branch, so a plug-in given by path without a list
  // is loaded with an empty one.
  if (plugin.empty()) plugin = DefaultPlugin(ProgramDirectory(argv0), property_list);
  // Set before loading, so the caller knows the path even when the load throws.
  if (loaded_from != nullptr) *loaded_from = plugin;
  refhost::LoadOptions load;
  load.property_list_file = property_list;
  try {
    return refhost::Module::Load(plugin, load);
  } catch (const refhost::HostError& e) {
    throw RunError(e.what());
  }
}

void SetUp(refhost::Host& host) {
  const auto setup = host.Setup();
  if (!setup.ok()) {
    throw RunError("the plug-in's setup failed: code " + std::to_string(setup.code) + ", audit " +
                   setup.audit.Summary());
  }
}

void ApplyParameters(refhost::Host& host, const std::vector<ParamArgument>& params,
                     const RunPlan& plan) {
  for (const ParamArgument& p : params) {
    // Declared outside the try so that the catch covers the lookup alone, not errors from the
    // calls further down.
    const refhost::ParamInfo* info = nullptr;
    try {
      info = &host.Param(p.name);
    } catch (const refhost::HostError& e) {
      std::vector<std::string> names;
      // Starts at 1, so the parameter at index 0 is never suggested.
      for (std::size_t i = 1; i < host.params().size(); ++i) names.push_back(host.params()[i].name);
      const std::string near = Suggest(p.name, names);
      throw UsageError(near.empty() ? std::string(e.what())
                                    : std::string(e.what()) + "; did you mean '" + near + "'?");
    }
    if (info->type == kParamLayer) {
      // Case is ignored for the comparison, while the error quotes the value as typed.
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
    // Parsed against the full size first and scaled afterwards: 50% of a width of 1920 is 960,
    // which a downsample of 1/2 brings to 480.
    auto keys = ParseParamValue(*info, p.value, plan.full_size.width, plan.full_size.height,
                                plan.last_time);
    if (info->type == kParamPoint) {
      // Points are given on the full-resolution input; a preview's layers are smaller.
      for (refhost::Keyframe& key : keys) {
        key.value.x = refhost::DownsampleCoordinate(key.value.x, plan.downsample_x);
        key.value.y = refhost::DownsampleCoordinate(key.value.y, plan.downsample_y);
      }
    }
    host.SetKeyframes(info->index, std::move(keys));
  }
}

std::vector<std::unique_ptr<refhost::Host>> MakeHosts(
    const std::shared_ptr<const refhost::Module>& module, const refhost::HostOptions& options,
    const RunPlan& plan, const std::vector<ParamArgument>& params,
    const std::shared_ptr<const refhost::OwnedImage>& still_flow) {
  std::vector<std::unique_ptr<refhost::Host>> hosts;
  for (std::int32_t i = 0; i < plan.in_flight; ++i) {
    auto host = std::make_unique<refhost::Host>(module, options);
    SetUp(*host);
    ApplyParameters(*host, params, plan);
    // Comes after the parameters, so a flow file replaces a none or input given for that layer.
    // The hosts share the one image.
    if (still_flow) {
      host->SetLayer("Flow Layer",
                     refhost::LayerSource{refhost::LayerSource::Kind::kImage, still_flow});
    }
    hosts.push_back(std::move(host));
  }
  return hosts;
}

std::string DescribeParam(const refhost::ParamInfo& p) {
  std::ostringstream line;
  // Pads name and type into columns; snprintf cuts anything beyond 39 characters.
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
      // The default counts from 1, like the printed choices: 2 picks choices[1], and with three
      // choices 0 or 4 prints a question mark.
      const auto d = static_cast<std::size_t>(p.default_x);
      line << "; default " << (d >= 1 && d <= p.choices.size() ? p.choices[d - 1] : "?");
      break;
    }
  }
  return line.str();
}

}  // namespace vadozadi::tools
