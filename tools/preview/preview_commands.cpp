// SPDX-License-Identifier: MIT
// Command texts for the page's settings (docs/frei0r.md gives the frei0r mapping).
#include "tools/preview/preview_commands.h"

#include <cmath>

#include "hostapi/parameter_set.h"

namespace vadozadi::tools {

namespace {

// ffmpeg before 6.1 hands frei0r filters padded rows unless the width is a multiple of 16.
constexpr std::int32_t kFrei0rRowMultiple = 16;

// Choice values count from 1: value 1 gives choices[0]. A value of 0 wraps to a huge index in the
// unsigned cast, so it fails the size check like one past the end, and the number itself is
// returned as text.
std::string EntryName(const std::vector<refhost::ParamInfo>& params, std::int32_t index,
                      std::int32_t value) {
  for (const refhost::ParamInfo& p : params) {
    const auto i = static_cast<std::size_t>(value - 1);
    if (p.index == index && i < p.choices.size()) return p.choices[i];
  }
  return std::to_string(value);
}

// vadozadi-render: every parameter spelt out, so the command stands on its own.
std::string RenderCommand(const CommandContext& context, const PreviewSettings& settings,
                          const std::vector<refhost::ParamInfo>& params,
                          const std::string& output) {
  std::string render =
      ShellWord(context.program) + " " + ShellWord(context.input) + " -o " + ShellWord(output);
  // Options the user did not give stay out of the command, so the tool applies its own defaults to
  // them, as it did for the preview.
  if (!context.flow.empty()) render += " --flow " + ShellWord(context.flow);
  if (!context.depth.empty()) render += " -d " + ShellWord(context.depth);
  if (!context.start.empty()) render += " --start " + ShellWord(context.start);
  if (!context.fps.empty()) render += " --fps " + ShellWord(context.fps);
  for (const ParamArgument& p : ParamArguments(settings, params)) {
    // Name and value are quoted together as one word, because a parameter name may hold a space.
    render += " -p " + ShellWord(p.name + "=" + p.value);
  }
  // High is what a request starts with, so only the other quality needs spelling out.
  if (settings.quality != kQualityHigh) render += " --quality low";
  return render;
}

// The frei0r values ffmpeg and melt share: fractions of the frame, Smoothness / 511,
// (Phase + 360) / 720; the points are the caller's, over the width each one uses.
struct Frei0rValues {
  std::string property, loop, quality, smoothness, phase;
};

// Phase 90 becomes (90 + 360) / 720 = 0.625 and phase 0 becomes 0.5; smoothness 511 becomes 1.
// Nothing is clamped here: AddFrei0rNotes reports a phase that falls outside the scale.
Frei0rValues Frei0rValuesOf(const PreviewSettings& settings,
                            const std::vector<refhost::ParamInfo>& params) {
  Frei0rValues v;
  v.property = EntryName(params, kParamProperty, settings.property);
  v.loop = EntryName(params, kParamColorLoop, settings.color_loop);
  v.quality = settings.quality == kQualityHigh ? "high" : "low";
  v.smoothness = ShortestNumber(settings.smoothness / kFrei0rSmoothnessScale);
  v.phase = ShortestNumber((settings.phase - kFrei0rPhaseOffset) / kFrei0rPhaseScale);
  return v;
}

// ffmpeg's frei0r filter, around a frame padded to the row multiple where it needs one.
void AddFfmpeg(Commands& out, const CommandContext& context, const PreviewSettings& settings,
               const Frei0rValues& v, const std::string& output) {
  // Rounds up to the next multiple: 1918 gives 1933 / 16 = 120, times 16 = 1920, while 1920 stays
  // 1920.
  const std::int32_t padded =
      (context.width + kFrei0rRowMultiple - 1) / kFrei0rRowMultiple * kFrei0rRowMultiple;
  // The order of the fields is the filter's parameter order, since ffmpeg passes them by position.
  // Only x depends on the width passed in, because padding leaves the height alone.
  auto fields = [&](std::int32_t width) {
    return v.property + "|" + v.smoothness + "|" + ShortestNumber(settings.sample_a_x / width) +
           "|" + ShortestNumber(settings.sample_a_y / context.height) + "|" +
           ShortestNumber(settings.sample_b_x / width) + "|" +
           ShortestNumber(settings.sample_b_y / context.height) + "|" + v.phase + "|" + v.loop +
           "|" + v.quality;
  };
  // The points are fractions of the frame the filter receives, which is the padded one. With 1918
  // padded to 1920, x = 960 must be written as 0.5 to land on the same pixel.
  std::string filter = "frei0r=filter_name=vadozadi:filter_params=" + fields(padded);
  if (padded != context.width) {
    // The frame sits at 0:0 inside the padding, so pixel positions do not shift and a crop from
    // 0:0 brings back exactly the original area.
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
  // DIR is literal text for the reader to replace with the folder that holds the plugin. The
  // filter holds '|' between its fields, so ShellWord puts it in quotes; bare, the shell would
  // read pipes.
  out.ffmpeg = "FREI0R_PATH=DIR ffmpeg -i " + ShellWord(context.input) + " -vf " +
               ShellWord(filter) + " " + ShellWord(output);
}

// melt's (Kdenlive's) frei0r.vadozadi properties, and a melt command that sets them.
void AddMelt(Commands& out, const CommandContext& context, const PreviewSettings& settings,
             const Frei0rValues& v, const std::string& output) {
  // No padding is added for melt, so x is divided by the real width here, and can differ from the
  // ffmpeg value for the same point.
  const std::pair<const char*, std::string> melt[] = {
      {"Property", v.property},
      {"Smoothness", v.smoothness},
      {"Sample A X", ShortestNumber(settings.sample_a_x / context.width)},
      {"Sample A Y", ShortestNumber(settings.sample_a_y / context.height)},
      {"Sample B X", ShortestNumber(settings.sample_b_x / context.width)},
      {"Sample B Y", ShortestNumber(settings.sample_b_y / context.height)},
      {"Phase", v.phase},
      {"Color Loop", v.loop},
      {"Quality", v.quality},
  };
  std::string melt_command = "melt " + ShellWord(context.input) + " -filter frei0r.vadozadi";
  for (const auto& [name, value] : melt) {
    // The list keeps the bare value for display, while the command gets the quoted pair: "Sample A
    // X=0.5" has spaces and must stay one word.
    out.melt.emplace_back(name, value);
    melt_command += " " + ShellWord(std::string(name) + "=" + value);
  }
  out.melt_command = melt_command + " -consumer avformat:" + ShellWord(output);
}

// Where the frei0r filter cannot give the page's picture.
void AddFrei0rNotes(Commands& out, const CommandContext& context, const PreviewSettings& settings) {
  // The limit is 360, which still maps to 1 and gets no note; 400 would map to 760 / 720, above
  // the top of the scale.
  if (std::abs(settings.phase) > -kFrei0rPhaseOffset) {
    out.notes.push_back("frei0r's Phase reaches -360 to +360 degrees only");
  }
  if (!context.flow.empty()) {
    out.notes.push_back(
        "a frei0r filter has no flow layer: ffmpeg and melt shape the colours by "
        "the frame itself");
  }
  // This sees only a depth given with -d. When the depth comes from the input file, context.depth
  // is empty and the caller has to add its own note.
  if (!context.depth.empty() && context.depth != "8") {
    out.notes.push_back("frei0r renders 8-bit frames");
  }
}

}  // namespace

std::string ShellWord(const std::string& text) {
  // Starting from false for empty text makes the result '', so an empty argument still counts as a
  // word instead of vanishing.
  bool plain = !text.empty();
  for (const char c : text) {
    // Explicit ranges keep the test independent of the locale, and any byte outside ASCII leads to
    // quoting. '%' is in the list, so out.%04d.png stays unquoted.
    const bool safe = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                      c == '/' || c == '.' || c == '_' || c == '-' || c == ',' || c == ':' ||
                      c == '=' || c == '%' || c == '+' || c == '@';
    plain = plain && safe;
  }
  if (plain) return text;
  std::string quoted = "'";
  // Nothing can be escaped inside single quotes, so each quote closes the string, adds an escaped
  // quote and opens it again: it's becomes 'it'\''s'.
  for (const char c : text) quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return quoted + "'";
}

Commands MakeCommands(const CommandContext& context, const PreviewSettings& settings,
                      const std::vector<refhost::ParamInfo>& params) {
  Commands out;
  // A clip's placeholder needs a frame pattern, or each frame would go to the same name.
  const std::string output =
      !context.output.empty() ? context.output : (context.clip ? "out.%04d.png" : "out.png");
  out.render = RenderCommand(context, settings, params, output);
  const Frei0rValues values = Frei0rValuesOf(settings, params);
  AddFfmpeg(out, context, settings, values, output);
  AddMelt(out, context, settings, values, output);
  AddFrei0rNotes(out, context, settings);
  return out;
}

}  // namespace vadozadi::tools
