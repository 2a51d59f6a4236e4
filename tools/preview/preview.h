// SPDX-License-Identifier: MIT
// vadozadi-render --preview: a page on a local web server where the effect's controls are set
// by hand and the picture follows, rendered by the same module and host as the command line.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "refhost/host.h"
#include "refhost/module.h"
#include "tools/param_values.h"

namespace vadozadi::tools {

// What the preview takes of the command line, already parsed.
struct PreviewRequest {
  std::shared_ptr<const refhost::Module> module;
  std::string input;
  std::string flow;                     // empty: the input is the flow layer
  std::string output;                   // empty: Save is off
  std::vector<ParamArgument> params;    // the starting values, one value each (no ramps)
  std::optional<refhost::Depth> depth;  // none: the input file's
  std::int32_t quality = kQualityHigh;
  std::int32_t threads = 0;
  std::uint64_t memory_limit = 0;
  std::string compression;  // the output's, for Save
  std::optional<std::int32_t> start;
  std::optional<Ratio> fps;
  bool open_browser = false;  // --open: start the desktop's browser on the page
  // How the shown commands name the tool: the program as the user ran it.
  std::string program = "vadozadi-render";
};

// Serves the page on 127.0.0.1 and ::1 at a free port, prints its address (with its token) on
// stdout, and runs until the process is stopped (Ctrl-C). Throws RunError or UsageError
// (naming the file or value) when the sources cannot be opened or the server cannot start.
int RunPreview(const PreviewRequest& request);

}  // namespace vadozadi::tools
