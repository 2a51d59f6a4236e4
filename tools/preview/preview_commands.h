// SPDX-License-Identifier: MIT
// The page's settings as the commands that render the same picture elsewhere: vadozadi-render,
// ffmpeg's frei0r filter, and melt's (Kdenlive's) filter properties.
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "refhost/host.h"
#include "tools/preview/preview_settings.h"

namespace vadozadi::tools {

struct CommandContext {
  std::string program = "vadozadi-render";
  std::string input;
  std::string flow;                    // empty: none
  std::string output;                  // empty: a placeholder is shown
  std::string depth;                   // -d as given; empty: none
  std::int32_t width = 0, height = 0;  // the input's
  bool clip = false;                   // a sequence or video: OUT needs a frame pattern or video
  std::string start;                   // --start as given; empty: none
  std::string fps;                     // --fps as given; empty: none
};

struct Commands {
  std::string render;         // the vadozadi-render command line
  std::string frei0r_filter;  // ffmpeg's -vf text, padding included where ffmpeg 5 needs it
  std::string ffmpeg;         // a whole ffmpeg command around it
  std::vector<std::pair<std::string, std::string>> melt;  // frei0r.vadozadi property values
  std::string melt_command;
  std::vector<std::string> notes;  // where a command does not give the same picture, and why
};

// frei0r's 0..1 scales (frei0r/filter_parameters.h): Smoothness x 511 pixels, Phase x 720 - 360
// degrees, the points as fractions of the frame.
inline constexpr double kFrei0rSmoothnessScale = 511.0;
inline constexpr double kFrei0rPhaseScale = 720.0;
inline constexpr double kFrei0rPhaseOffset = -360.0;

Commands MakeCommands(const CommandContext& context, const PreviewSettings& settings,
                      const std::vector<refhost::ParamInfo>& params);

// One word for a POSIX shell: as it is when that is safe, else in single quotes.
std::string ShellWord(const std::string& text);

}  // namespace vadozadi::tools
