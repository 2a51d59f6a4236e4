// SPDX-License-Identifier: MIT
// Command texts for the page's settings (docs/frei0r.md gives the frei0r mapping).
#include "tools/preview/preview_commands.h"

#include <cmath>

#include "hostapi/parameter_set.h"

namespace vadozadi::tools {

namespace {

// ffmpeg before 6.1 hands frei0r filters padded rows unless the width is a multiple of 16.
constexpr std::int32_t kFrei0rRowMultiple = 16;

std::string EntryName(const std::vector<refhost::ParamInfo>& params, std::int32_t index,
                      std::int32_t value) {
  for (const refhost::ParamInfo& p : params) {
    const auto i = static_cast<std::size_t>(value - 1);
    if (p.index == index && i < p.choices.size()) return p.choices[i];
  }
  return std::to_string(value);
}

}  // namespace

std::string ShellWord(const std::string& text) {
  bool plain = !text.empty();
  for (const char c : text) {
    const bool safe = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                      c == '/' || c == '.' || c == '_' || c == '-' || c == ',' || c == ':' ||
                      c == '=' || c == '%' || c == '+' || c == '@';
    plain = plain && safe;
  }
  if (plain) return text;
  std::string quoted = "'";
  for (const char c : text) quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return quoted + "'";
}

Commands MakeCommands(const CommandContext& context, const PreviewSettings& settings,
                      const std::vector<refhost::ParamInfo>& params) {
  Commands out;
  const std::string output =
      !context.output.empty() ? context.output : (context.clip ? "out.%04d.png" : "out.png");

  // vadozadi-render: every parameter spelt out, so the command stands on its own.
  std::string render =
      ShellWord(context.program) + " " + ShellWord(context.input) + " -o " + ShellWord(output);
  if (!context.flow.empty()) render += " --flow " + ShellWord(context.flow);
  if (!context.depth.empty()) render += " -d " + ShellWord(context.depth);
  if (!context.start.empty()) render += " --start " + ShellWord(context.start);
  if (!context.fps.empty()) render += " --fps " + ShellWord(context.fps);
  for (const ParamArgument& p : ParamArguments(settings, params)) {
    render += " -p " + ShellWord(p.name + "=" + p.value);
  }
  if (settings.quality != kQualityHigh) render += " --quality low";
  out.render = render;

  // frei0r: fractions of the frame, Smoothness / 511, (Phase + 360) / 720.
  const std::string property = EntryName(params, kParamProperty, settings.property);
  const std::string loop = EntryName(params, kParamColorLoop, settings.color_loop);
  const std::string quality = settings.quality == kQualityHigh ? "high" : "low";
  const std::string smoothness = ShortestNumber(settings.smoothness / kFrei0rSmoothnessScale);
  const std::string phase =
      ShortestNumber((settings.phase - kFrei0rPhaseOffset) / kFrei0rPhaseScale);
  const std::int32_t padded =
      (context.width + kFrei0rRowMultiple - 1) / kFrei0rRowMultiple * kFrei0rRowMultiple;
  auto fields = [&](std::int32_t width) {
    return property + "|" + smoothness + "|" + ShortestNumber(settings.sample_a_x / width) + "|" +
           ShortestNumber(settings.sample_a_y / context.height) + "|" +
           ShortestNumber(settings.sample_b_x / width) + "|" +
           ShortestNumber(settings.sample_b_y / context.height) + "|" + phase + "|" + loop + "|" +
           quality;
  };
  std::string filter = "frei0r=filter_name=vadozadi:filter_params=" + fields(padded);
  if (padded != context.width) {
    filter = "pad=" + std::to_string(padded) + ":ih:0:0," + filter +
             ",crop=" + std::to_string(context.width) + ":" + std::to_string(context.height) +
             ":0:0";
    out.notes.push_back(
        "ffmpeg before 6.1 needs a width that is a multiple of 16: the frame is "
        "padded to " +
        std::to_string(padded) +
        " pixels and cropped back, and the padding changes the shape near the "
        "right edge");
  }
  out.frei0r_filter = filter;
  out.ffmpeg = "FREI0R_PATH=DIR ffmpeg -i " + ShellWord(context.input) + " -vf " +
               ShellWord(filter) + " " + ShellWord(output);

  const std::pair<const char*, std::string> melt[] = {
      {"Property", property},
      {"Smoothness", smoothness},
      {"Sample A X", ShortestNumber(settings.sample_a_x / context.width)},
      {"Sample A Y", ShortestNumber(settings.sample_a_y / context.height)},
      {"Sample B X", ShortestNumber(settings.sample_b_x / context.width)},
      {"Sample B Y", ShortestNumber(settings.sample_b_y / context.height)},
      {"Phase", phase},
      {"Color Loop", loop},
      {"Quality", quality},
  };
  std::string melt_command = "melt " + ShellWord(context.input) + " -filter frei0r.vadozadi";
  for (const auto& [name, value] : melt) {
    out.melt.emplace_back(name, value);
    melt_command += " " + ShellWord(std::string(name) + "=" + value);
  }
  out.melt_command = melt_command + " -consumer avformat:" + ShellWord(output);

  if (std::abs(settings.phase) > -kFrei0rPhaseOffset) {
    out.notes.push_back("frei0r's Phase reaches -360 to +360 degrees only");
  }
  if (!context.flow.empty()) {
    out.notes.push_back(
        "a frei0r filter has no flow layer: ffmpeg and melt shape the colours by "
        "the frame itself");
  }
  if (!context.depth.empty() && context.depth != "8") {
    out.notes.push_back("frei0r renders 8-bit frames");
  }
  return out;
}

}  // namespace vadozadi::tools
