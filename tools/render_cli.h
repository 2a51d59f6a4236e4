// SPDX-License-Identifier: MIT
// vadozadi-render's command line: options, parameter values, and the errors that end a run.
#pragma once

#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "refhost/host.h"
#include "refhost/text.h"

namespace vadozadi::tools {

// Exit status 2: the command line is wrong.
class UsageError : public std::runtime_error {
 public:
  explicit UsageError(const std::string& message) : std::runtime_error(message) {}
};

// Exit status 1: a file could not be read or written, or the render failed.
class RunError : public std::runtime_error {
 public:
  explicit RunError(const std::string& message) : std::runtime_error(message) {}
};

struct ParamArgument {
  std::string name;
  std::string value;
};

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
  std::optional<Ratio> fps;           // frame rate of stills and sequences
  std::string codec;                  // video output codec
  std::optional<int> crf;             // video output constant quality
  bool no_audio = false;
  std::int32_t frames_in_flight = 0;  // 0: from the cores and the memory
  std::string save_map;
  std::string print_palette;
  std::string report;
  bool audit = false;              // the host's audit-only work (poison, records, copies) on
  std::string compression;         // OpenImageIO's "compression" attribute for the output
  std::uint64_t memory_limit = 0;  // bytes; 0: what the process can have
  bool overwrite_input = false;
  bool progress = false;  // progress on stderr even when it is not a terminal
  bool list_params = false;
  bool about = false;
  bool version = false;
  bool help = false;
};

Options ParseArguments(const std::vector<std::string>& args);
std::string HelpText();

// "N/D" with D > 0; throws UsageError naming the option.
Ratio ParseRatio(const std::string& text, const std::string& option);

// A parameter's value as given on the command line, over a sequence of frames: one value, or a
// ramp "A..B" from the first frame to the last. Points take "X,Y" in pixels of the input or
// "X%,Y%" of its size; popups an entry name (any case) or its 1-based number; sliders a number
// within the valid range; angles degrees within the host's fixed-point range (-32768 to just
// under 32768). A ramp needs last_time > 0 (several frames). Throws UsageError listing the
// valid choices.
std::vector<refhost::Keyframe> ParseParamValue(const refhost::ParamInfo& param,
                                               const std::string& text, std::int32_t width,
                                               std::int32_t height, double last_time);

// The file of a frame: the path with its frame pattern filled in, printf's %d, %4d or %04d, or
// a run of '#' as that many digits (#### as %04d); a path without a pattern as it is.
std::string FramePath(const std::string& pattern, std::int32_t frame);
bool HasFramePattern(const std::string& path);
// Throws UsageError naming `option` when the files of `pattern` cannot be named as asked: a
// frame-number width beyond 32 digits, or a file name beyond 255 bytes.
void CheckFramePattern(const std::string& pattern, const std::string& option);

// "3G", "512M", "2048K" or plain bytes; throws UsageError naming the option.
std::uint64_t ParseByteCount(const std::string& text, const std::string& option);

// The candidate nearest to a misspelt name, compared without regard to case: a name that
// begins with the text or is within a third of its length in edits; empty when none is near.
std::string Suggest(const std::string& text, const std::vector<std::string>& candidates);

// ASCII lower case, for names and choices compared without regard to case.
using refhost::Lower;
// A number as the tool shows it in messages and listings: printf's %g.
std::string FormatNumber(double value);

}  // namespace vadozadi::tools
