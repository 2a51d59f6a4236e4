// SPDX-License-Identifier: MIT
// vadozadi-render's command line: the options of a run (read by tools/option_table.h) and the
// values that several options take.
#pragma once

#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "refhost/host.h"
#include "tools/errors.h"
#include "tools/frame_pattern.h"
#include "tools/frame_range.h"
#include "tools/param_values.h"
#include "tools/text.h"

namespace vadozadi::tools {

struct Options {
  std::string input;
  std::string output;
  std::vector<ParamArgument> params;
  std::string flow;
  std::optional<refhost::Depth> depth;  // none: the input file's
  std::int32_t quality = kQualityHigh;
  Ratio downsample_x{1, 1};
  Ratio downsample_y{1, 1};
  std::optional<Ratio> pixel_aspect_ratio;  // none: the video's, else 1/1
  std::int32_t threads = 0;
  std::string plugin;
  std::string property_list;
  std::int32_t verbosity = 1;         // 0 quiet, 1 normal, 2 verbose
  std::int32_t frames = 0;            // 0: every frame of a clip, one of a still
  std::optional<std::int32_t> start;  // a sequence's first frame number
  std::optional<FrameRange> range;    // the job's frames to render, by number
  std::optional<Chunk> chunk;         // or the K-th of N chunks of them
  bool print_plan = false;            // print the plan as JSON instead of rendering
  std::optional<Ratio> fps;           // frame rate of stills and sequences
  std::string codec;                  // video output codec
  std::optional<int> crf;             // video output constant quality
  std::string pixel_format;           // --pix-fmt
  std::string preset;                 // --preset
  std::int32_t encoder_threads = 0;   // --encoder-threads; 0: the default
  std::vector<std::pair<std::string, std::string>> codec_options;  // --codec-opt
  bool no_audio = false;
  std::int32_t frames_in_flight = 0;  // 0: from the cores and the memory
  std::string save_map;
  std::string print_palette;
  std::string report;
  bool audit = false;              // the host's audit-only work (poison, records, copies) on
  std::string compression;         // OpenImageIO's "compression" attribute for the output
  std::uint64_t memory_limit = 0;  // bytes; 0: what the process can have
  bool overwrite_input = false;
  bool ignore_damage = false;  // render a damaged clip as it is, each damage reported
  bool progress = false;       // progress on stderr even when it is not a terminal
  bool preview = false;        // serve the preview page instead of writing OUT
  bool open_browser = false;   // --open: and start the browser on it
  bool list_params = false;
  bool about = false;
  bool version = false;
  bool help = false;
  bool help_man = false;         // the manual page, in roff
  bool help_completion = false;  // the bash completion, with the module's parameters
};

// "N/D" with D > 0; throws UsageError naming the option.
Ratio ParseRatio(const std::string& text, const std::string& option);

// "3G", "512M", "2048K" or plain bytes; throws UsageError naming the option.
std::uint64_t ParseByteCount(const std::string& text, const std::string& option);

}  // namespace vadozadi::tools
