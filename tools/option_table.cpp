// SPDX-License-Identifier: MIT
// vadozadi-render's options: one row each. Adding an option is adding a row here and its field
// to Options.
#include "tools/option_table.h"

#include <cstdint>
#include <iterator>
#include <string>
#include <utility>
#include <vector>

#include "tools/command_line.h"

namespace vadozadi::tools {

namespace {

using Apply = decltype(OptionRow::apply);

// --help's column of text starts here; a longer name column is followed by three spaces.
constexpr std::size_t kHelpColumn = 25;

// "-h, --help" or "--frames N": the names --help shows and the value.
std::string NamesAndValue(const OptionRow& row) {
  std::string text;
  // The second bound keeps a shown_names larger than the list from reading past its end. The "-h,
  // --help" row asks for two names.
  for (int i = 0; i < row.shown_names && i < static_cast<int>(row.names.size()); ++i) {
    text += (i == 0 ? "" : ", ") + row.names[static_cast<std::size_t>(i)];
  }
  return row.value.empty() ? text : text + " " + row.value;
}

// "unknown option '--frame'; did you mean '--frames'?": the nearest long name, the dashes aside.
std::string UnknownOption(const std::string& arg) {
  // An argument of dashes alone leaves an empty text here, as the substring then starts at its
  // end.
  const std::string bare = arg.substr(
      arg.find_first_not_of('-') == std::string::npos ? arg.size() : arg.find_first_not_of('-'));
  std::vector<std::string> names;
  for (const OptionRow& row : OptionTable()) {
    for (const std::string& name : row.names) {
      // Short names are passed over, being too short to compare usefully. Hidden rows are not, so
      // --help-man can be suggested too.
      if (name.starts_with("--")) names.push_back(name.substr(2));
    }
  }
  // Below two characters nothing is suggested: "-x" just gets the pointer to --help. Both sides
  // are compared without dashes, so "-frames" is looked up as "frames".
  const std::string near = bare.size() >= 2 ? Suggest(bare, names) : std::string();
  if (near.empty()) return "unknown option '" + arg + "' (see --help)";
  return "unknown option '" + arg + "'; did you mean '--" + near + "'?";
}

// A whole number from 1 to max as an option's value; throws UsageError naming the option.
std::int32_t ParseCount(const std::string& text, const std::string& option, std::int32_t max) {
  // The number is read in 64 bits and held against max before it is narrowed, so 3000000000 is
  // refused rather than wrapped into the 32-bit result.
  std::int64_t n = 0;
  if (!ParseInt(text, n) || n < 1 || n > max) {
    throw UsageError(option + " wants a number from 1 to " + std::to_string(max) + ", not '" +
                     text + "'");
  }
  return static_cast<std::int32_t>(n);
}

// The value as given.
Apply Text(std::string Options::*field) {
  // The pointer to the field is captured by value, so the function stays usable in the table after
  // this call returns. A repeated option overwrites the earlier value, and the text is not checked
  // at this point.
  return [field](Options& o, const std::string& value, const std::string&) { o.*field = value; };
}

// A flag: the field turns on.
Apply On(bool Options::*field) {
  // ParseArguments refuses "=value" on a row without a value and passes an empty text, so there is
  // nothing to look at here.
  return [field](Options& o, const std::string&, const std::string&) { o.*field = true; };
}

// Stores a whole number from 1 to max through ParseCount. The assignment happens after the check,
// so a refused value leaves the field as it was. With the 1000000 of --frames, both 0 and 1000001
// are refused.
Apply Count(std::int32_t Options::*field, std::int32_t max) {
  return [field, max](Options& o, const std::string& value, const std::string& name) {
    o.*field = ParseCount(value, name, max);
  };
}

// Stores an N/D value read by ParseRatio, which gets the option's name as well. The field is an
// optional, so that a ratio given can be told from none.
Apply RatioValue(std::optional<Ratio> Options::*field) {
  return [field](Options& o, const std::string& value, const std::string& name) {
    o.*field = ParseRatio(value, name);
  };
}

// Sets the level rather than raising it: "-v -v" is the same as "-v", and of "-v -q" the last one
// wins.
Apply Verbosity(std::int32_t level) {
  return [level](Options& o, const std::string&, const std::string&) { o.verbosity = level; };
}

// Splits at the first '=', so a value may hold further ones: "Sample A=100,40" gives the name
// "Sample A" and the value "100,40". Both are trimmed. An empty name is refused, an empty value is
// not. Settings are appended in the order given, repeats included, and the name is not compared
// with the module's parameters here.
void SetParam(Options& o, const std::string& setting, const std::string& name) {
  const auto eq = setting.find('=');
  if (eq == std::string::npos || Trim(setting.substr(0, eq)).empty()) {
    throw UsageError(name + " wants \"NAME=VALUE\", not '" + setting + "'");
  }
  o.params.push_back({Trim(setting.substr(0, eq)), Trim(setting.substr(eq + 1))});
}

// An empty result from ParseDepth is the sign of a bad text, so it is tested right after the
// assignment; a throw ends the parsing with the options unused.
void SetDepth(Options& o, const std::string& text, const std::string& name) {
  o.depth = refhost::ParseDepth(text);
  if (!o.depth) throw UsageError(name + " wants 8, 16 or float, not '" + text + "'");
}

// Accepts either word in any case. The message quotes the lower-cased text, not the one typed.
void SetQuality(Options& o, const std::string& value, const std::string& name) {
  const std::string text = Lower(value);
  if (text == "high") {
    o.quality = kQualityHigh;
  } else if (text == "low") {
    o.quality = kQualityLow;
  } else {
    throw UsageError(name + " wants high or low, not '" + text + "'");
  }
}

// One factor serves both axes, two are horizontal then vertical: "1/2" sets 1/2 twice, "1/2,1/4"
// sets them apart. Without a comma, the substring up to npos is the whole text.
void SetDownsample(Options& o, const std::string& text, const std::string& name) {
  const auto comma = text.find(',');
  o.downsample_x = ParseRatio(text.substr(0, comma), name);
  o.downsample_y =
      comma == std::string::npos ? o.downsample_x : ParseRatio(text.substr(comma + 1), name);
  for (const Ratio r : {o.downsample_x, o.downsample_y}) {
    // For a positive D, N/D is at most 1 exactly when N is at most D, so no division is needed:
    // 1/1 passes and 3/2 is refused. The cast makes both sides of the comparison unsigned.
    if (static_cast<std::uint32_t>(r.num) > r.den) {
      throw UsageError(name + " wants factors N/D of at most 1 (a preview), not '" + text + "'");
    }
  }
}

// Unlike ParseCount this takes 0, as sequences may be numbered from there. The upper bound of nine
// digits fits the 32-bit field, so the cast below loses nothing.
void SetStart(Options& o, const std::string& text, const std::string& name) {
  std::int64_t n = -1;
  if (!ParseInt(text, n) || n < 0 || n > 999999999) {
    throw UsageError(name + " wants a frame number from 0, not '" + text + "'");
  }
  o.start = static_cast<std::int32_t>(n);
}

// Checks a broad range, 0 to 1000, which fits an int. The narrower range of a particular encoder
// is not known here.
void SetCrf(Options& o, const std::string& text, const std::string& name) {
  std::int64_t n = -1;
  if (!ParseInt(text, n) || n < 0 || n > 1000) {
    throw UsageError(name + " wants a whole number from 0, not '" + text + "'");
  }
  o.crf = static_cast<int>(n);
}

// Splits at the first '=' so that values with their own '=' survive: "x264-params=keyint=30" gives
// the key "x264-params" and the value "keyint=30". Nothing is trimmed, the key must not be empty,
// and repeats are appended in order.
void SetCodecOption(Options& o, const std::string& text, const std::string& name) {
  const auto equals = text.find('=');
  if (equals == std::string::npos || equals == 0) {
    throw UsageError(name + " wants KEY=VALUE, not '" + text + "'");
  }
  o.codec_options.emplace_back(text.substr(0, equals), text.substr(equals + 1));
}

void SetMemoryLimit(Options& o, const std::string& text, const std::string& name) {
  o.memory_limit = ParseByteCount(text, name);
}

// The files and the parameter values.
std::vector<OptionRow> FileAndParamRows() {
  using enum Completes;
  // The fields of each row are named in the order OptionRow declares them, as C++20 requires;
  // those left out keep their defaults. The first name is the one that error messages use, so
  // "--param foo" is reported under -p. A help line that begins with a space stays a line of its
  // own in the manual, which is why the examples are indented.
  return {
      {.names = {"-o"},
       .value = "OUT",
       .help = "output still, sequence pattern or video file",
       .apply = Text(&Options::output),
       .completes = kFile},
      {.names = {"-p", "--param"},
       .value = "\"NAME=VALUE\"",
       .help = "set a parameter by its name (see --list-params), e.g.\n"
               "  -p Smoothness=12  -p \"Sample A=100,40\"  -p \"Sample B=75%,75%\"\n"
               "  -p Property=hue  -p \"Color Loop=3\"  -p Phase=-90\n"
               "over several frames, a ramp from first to last: -p \"Phase=0..360\"",
       .apply = SetParam,
       .completes = kParam},
      {.names = {"--flow"},
       .value = "FILE",
       .help = "the \"Flow Layer\": a still, sequence or video, frame by frame",
       .apply = Text(&Options::flow),
       .completes = kFile},
  };
}

// How each frame renders: its depth, quality, size and pixel aspect.
std::vector<OptionRow> RenderingRows() {
  using enum Completes;
  // In a kChoice row the value is more than a label: ValueChoices splits it at the bars to get the
  // words for the completion. It has to agree with what the row's apply function accepts, since
  // neither is derived from the other.
  return {
      {.names = {"-d", "--depth"},
       .value = "8|16|float",
       .help = "depth handed to the effect (default: the input's)",
       .apply = SetDepth,
       .completes = kChoice},
      {.names = {"--quality"},
       .value = "high|low",
       .help = "interpolate between palette entries (high) or not (low)",
       .apply = SetQuality,
       .completes = kChoice},
      {.names = {"--downsample"},
       .value = "N/D[,N/D]",
       .help = "preview at N/D resolution: layers and output scaled (see README)",
       .apply = SetDownsample},
      {.names = {"--par"},
       .value = "N/D",
       .help = "pixel aspect ratio (default: the video's, else 1)",
       .apply = RatioValue(&Options::pixel_aspect_ratio)},
  };
}

// Which frames of a clip or sequence, and at what rate.
std::vector<OptionRow> ClipRows() {
  // A row with shares_line joins the names of the row shown before it and that row's help speaks
  // for both, so the order of rows matters: these give "--frames N --start N". Such a row needs a
  // manual text, as it has no help for the manual page to fall back on.
  return {
      {.names = {"--frames"},
       .value = "N",
       .help = "render N frames; a sequence's first frame number (default: lowest)",
       .apply = Count(&Options::frames, 1000000),
       .manual = "render N frames (a still: N times, the time advancing)"},
      {.names = {"--start"},
       .value = "N",
       .apply = SetStart,
       .shares_line = true,
       .manual = "a sequence's first frame number (default: the lowest found)"},
      {.names = {"--range"},
       .value = "A-B",
       .help = "only frames A..B of the job (its numbers), or the K-th of N parts",
       .apply = [](Options& o, const std::string& v,
                   const std::string& name) { o.range = ParseFrameRange(v, name); },
       .manual = "render only the job's frames A to B, in its own frame numbers (a sequence's "
                 "on disk, else from 0), each as the whole job renders it; a video OUT of a "
                 "range has no audio"},
      {.names = {"--chunk"},
       .value = "K/N",
       .apply = [](Options& o, const std::string& v,
                   const std::string& name) { o.chunk = ParseChunk(v, name); },
       .shares_line = true,
       .manual = "render the K-th (from 0) of N near-equal ranges of the job"},
      {.names = {"--fps"},
       .value = "N[/D]",
       .help = "frame rate of stills and sequences (default 30; videos: their own)",
       .apply = RatioValue(&Options::fps)},
  };
}

// How a video output is encoded.
std::vector<OptionRow> VideoEncodingRows() {
  // The codec, preset and pixel format are stored as typed; no row here compares them with the
  // encoders present. Three of the rows share one line of --help, "--codec NAME --crf N --pix-fmt
  // NAME", which outgrows the names column and is followed by three spaces instead of padding.
  return {
      {.names = {"--codec"},
       .value = "NAME",
       .help = "video codec (h264, hevc, ffv1 ...), quality, pixels",
       .apply = Text(&Options::codec),
       .manual = "video output codec: an encoder as FFmpeg names it, or h264, hevc, av1, vp9 "
                 "or prores, mapped to the encoder present (default: the container's)"},
      {.names = {"--crf"},
       .value = "N",
       .apply = SetCrf,
       .shares_line = true,
       .manual = "video output quality (constant rate factor), for codecs that have one"},
      {.names = {"--pix-fmt"},
       .value = "NAME",
       .apply = Text(&Options::pixel_format),
       .shares_line = true,
       .manual = "video output pixel format, as FFmpeg names it (default: the input's family; "
                 "4:2:0 for h264, hevc, vp9 and av1); one the codec cannot take is refused with "
                 "the list it takes"},
      {.names = {"--preset"},
       .value = "NAME",
       .help = "encoder settings (see the guide)",
       .apply = Text(&Options::preset),
       .manual = "the video encoder's preset (libx264: ultrafast .. veryslow)"},
      {.names = {"--encoder-threads"},
       .value = "N",
       .apply = Count(&Options::encoder_threads, 1024),
       .shares_line = true,
       .manual = "threads of the video encoder (default: half the cores for one that keeps "
                 "frames of its own, such as libx264)"},
      {.names = {"--codec-opt"},
       .value = "KEY=VALUE",
       .apply = SetCodecOption,
       .shares_line = true,
       .manual = "any option of the video encoder (ffmpeg -h encoder=NAME), repeatable; one the "
                 "encoder lacks, or a value out of its range, is refused before any work"},
      {.names = {"--no-audio"},
       .help = "leave out the input video's audio (else all of it copied unchanged)",
       .apply = On(&Options::no_audio)},
  };
}

// The threads of a run and the module it loads.
std::vector<OptionRow> ThreadAndModuleRows() {
  using enum Completes;
  // The counts start at 1, so the default cannot be asked for with 0; it is had by leaving the
  // option out.
  return {
      {.names = {"--frames-in-flight"},
       .value = "N",
       .help = "frames rendered at once (default: from the cores and memory)",
       .apply = Count(&Options::frames_in_flight, 1024)},
      {.names = {"--threads"},
       .value = "N",
       .help = "pixel-iteration threads, shared by all frames (default: all cores)",
       .apply = Count(&Options::threads, 1024)},
      {.names = {"--plugin"},
       .value = "PATH",
       .help = "the module (default: the one built or installed beside this program)",
       .apply = Text(&Options::plugin),
       .completes = kFile},
      {.names = {"--property-list"},
       .value = "FILE",
       .help = "the module's property list, where it has no resources",
       .apply = Text(&Options::property_list),
       .completes = kFile},
  };
}

// The files written beside the output, and the host's own checks.
std::vector<OptionRow> SideOutputRows() {
  using enum Completes;
  // The three files named here are passed to CheckFramePattern at the end of ParseArguments, along
  // with IN and OUT.
  return {
      {.names = {"--save-map"},
       .value = "FILE",
       .help = "write the smoothed scalar map (EXR or TIFF, one float channel)",
       .apply = Text(&Options::save_map),
       .completes = kFile},
      {.names = {"--print-palette"},
       .value = "F.json",
       .help = "write the sampling radius and area, samples and palette entries",
       .apply = Text(&Options::print_palette),
       .completes = kFile},
      {.names = {"--report"},
       .value = "F.json",
       .help = "write the result code, progress, host calls, audit and timings",
       .apply = Text(&Options::report),
       .completes = kFile},
      {.names = {"--audit"},
       .help = "the host's test-only checks too (poison, copies; same output)",
       .apply = On(&Options::audit)},
  };
}

// How the output is written and the input read, and the run's memory.
std::vector<OptionRow> FileHandlingRows() {
  // Where --help has room for a line, the manual text holds the full account; a change of
  // behaviour has to be made in both. The compression is kept as text and not taken apart here.
  return {
      {.names = {"--compression"},
       .value = "NAME[:N]",
       .help = "output compression: PNG zip:0..9, JPEG jpeg:1..100 (quality),\n"
               "TIFF none|lzw|zip, EXR none|zip|piz|dwaa:N ...",
       .apply = Text(&Options::compression)},
      {.names = {"--overwrite-input"},
       .help = "allow OUT to be the input file itself",
       .apply = On(&Options::overwrite_input)},
      {.names = {"--ignore-damage"},
       .help = "render a damaged clip on, each damage reported (else exit 1)",
       .apply = On(&Options::ignore_damage),
       .manual = "render a damaged clip as it decodes, each damaged frame or packet reported in "
                 "a line of its own and in --report; without it damage ends the run with exit "
                 "1, naming the frame or time and the cause"},
      {.names = {"--memory-limit"},
       .value = "SIZE",
       .help = "the run's memory, e.g. 2G (default: cgroup, address-space or RAM)",
       .apply = SetMemoryLimit,
       .manual = "the memory the whole run may use, e.g. 2G: frames in flight, encoder and "
                 "decoder threads are cut to fit, or the run is refused before any work with "
                 "the figures (default: the cgroup's, address-space or physical limit)"},
  };
}

// The page instead of a run.
std::vector<OptionRow> PreviewRows() {
  // in_synopsis keeps these rows out of --help's list, whose usage line already shows them. They
  // still appear in the manual's OPTIONS and in the completion, which leave out just the hidden
  // rows.
  return {
      {.names = {"--preview"},
       .help =
           "serve a page on 127.0.0.1 where the sample points are dragged on the picture and\n"
           "the render follows; it shows the equivalent command, ffmpeg string and melt values,\n"
           "and Save writes OUT",
       .apply = On(&Options::preview),
       .in_synopsis = true},
      {.names = {"--open"},
       .help = "with --preview: start the browser on the page",
       .apply = On(&Options::open_browser),
       .in_synopsis = true},
  };
}

// What the module, the program or the job says of itself.
std::vector<OptionRow> InformationRows() {
  // The first three end ParseArguments before it asks for IN and OUT. --print-plan does not: it
  // describes a job, so it needs the same arguments as a render. A new flag that works without an
  // input has to be added to that early return as well.
  return {
      {.names = {"--list-params"},
       .help = "print and exit",
       .apply = On(&Options::list_params),
       .manual = "print the module's parameters (type, range or choices, default) and exit"},
      {.names = {"--about"},
       .apply = On(&Options::about),
       .shares_line = true,
       .manual = "print the module's about text and exit"},
      {.names = {"--version"},
       .apply = On(&Options::version),
       .shares_line = true,
       .manual = "print the program's version and exit"},
      {.names = {"--print-plan"},
       .apply = On(&Options::print_plan),
       .shares_line = true,
       .manual = "print the job as JSON (its frame numbers, the range to render, the media "
                 "kinds, rate, pixel aspect and size) and exit"},
  };
}

// The messages, and the help in its three forms.
std::vector<OptionRow> MessageAndHelpRows() {
  // Hidden rows are found and applied like the others, but are left out of --help, the manual page
  // and the completion.
  return {
      {.names = {"-v", "--verbose"},
       .help = "more or fewer messages; progress even off a terminal",
       .apply = Verbosity(2),
       .manual = "more messages: the module loaded and each file written"},
      {.names = {"-q", "--quiet"},
       .apply = Verbosity(0),
       .shares_line = true,
       .manual = "fewer messages: errors only, no progress"},
      {.names = {"--progress"},
       .apply = On(&Options::progress),
       .shares_line = true,
       .manual = "show progress on stderr even when it is not a terminal"},
      {.names = {"-h", "--help"},
       .help = "this text",
       .apply = On(&Options::help),
       .shown_names = 2,
       .manual = "print a summary of the options and exit"},
      {.names = {"--help-man"},
       .help = "print this manual page in roff and exit",
       .apply = On(&Options::help_man),
       .hidden = true},
      {.names = {"--help-completion"},
       .help = "print the bash completion, with the module's parameters, and exit",
       .apply = On(&Options::help_completion),
       .hidden = true},
  };
}

// The groups in --help's order.
std::vector<OptionRow> MakeTable() {
  // This order is also that of the manual page and the completion. The group functions must not
  // call OptionTable(), whose static table is still being built while they run.
  std::vector<OptionRow> table;
  for (const auto group :
       {FileAndParamRows, RenderingRows, ClipRows, VideoEncodingRows, ThreadAndModuleRows,
        SideOutputRows, FileHandlingRows, PreviewRows, InformationRows, MessageAndHelpRows}) {
    std::vector<OptionRow> rows = group();
    // The rows are moved because they own strings and functions that would otherwise be copied;
    // the group's vector is dropped right after.
    table.insert(table.end(), std::make_move_iterator(rows.begin()),
                 std::make_move_iterator(rows.end()));
  }
  return table;
}

}  // namespace

const std::vector<OptionRow>& OptionTable() {
  // Built at the first call and constant from then on, so pointers and references to its rows,
  // such as those FindOption returns, stay valid until the program ends.
  static const std::vector<OptionRow> table = MakeTable();
  return table;
}

// Looks for the exact name, case included; abbreviations do not match, so "--frame" is not
// "--frames". Hidden rows are found too. Returns null when no row has the name, which
// ParseArguments takes as a positional argument or an unknown option.
const OptionRow* FindOption(const std::string& name) {
  for (const OptionRow& row : OptionTable()) {
    for (const std::string& n : row.names) {
      if (n == name) return &row;
    }
  }
  return nullptr;
}

// The manual's text for a row, or its --help text where it has no longer one. The reference points
// into the row, so the row has to outlive it.
const std::string& ManualText(const OptionRow& row) {
  return row.manual.empty() ? row.help : row.manual;
}

// The words of a choice row, or none for other rows, whose value is just a placeholder such as
// "N". For "8|16|float" the bars are found at 1 and 4, which gives "8", "16" and then, with no bar
// left, "float".
std::vector<std::string> ValueChoices(const OptionRow& row) {
  std::vector<std::string> words;
  if (row.completes != Completes::kChoice) return words;
  std::size_t from = 0;
  for (;;) {
    const auto bar = row.value.find('|', from);
    // Without a further bar, bar - from is a huge count, which substr cuts to the end of the text.
    words.push_back(row.value.substr(from, bar - from));
    if (bar == std::string::npos) return words;
    from = bar + 1;
  }
}

// The texts that --help, the manual page and the completion share. Newlines in the summary and the
// notes break the lines of --help, while the manual lets them flow as one paragraph; a line
// starting with a space would stand alone there.
const ProgramText& TheProgramText() {
  static const ProgramText text{
      .name = "vadozadi-render",
      .purpose = "re-colour images and clips with the QK Vadozadi effect",
      .synopses = {"IN -o OUT [options]", "IN --preview [--open] [-o OUT] [options]"},
      .summary =
          "Re-colours IN with the QK Vadozadi effect and writes OUT. IN and OUT: a still "
          "(PNG, JPEG,\nTIFF, EXR, ...), an image sequence (in.%04d.png or in.####.png) "
          "or a video (.mkv, .mp4, ...).",
      .notes =
          "16-bit values 0..65535 map to the effect's 0..32768 and back, rounding to "
          "nearest; no alpha\nis opaque; image colour values, ICC profile, orientation, "
          "resolution kept where OUT has them.",
      .exit_statuses = {{0, "done"}, {1, "file or render failure"}, {2, "usage error"}},
  };
  return text;
}

std::string HelpText() {
  const ProgramText& program = TheProgramText();
  std::string text = std::string("usage: ") + program.name;
  for (std::size_t i = 0; i < program.synopses.size(); ++i) {
    text += std::string(i == 0 ? " " : "   or: ") + program.synopses[i];
  }
  text += std::string("\n") + program.summary + "\n\n";
  // Rows that share a line are gathered first: the names column, then the row's text.
  std::vector<std::pair<std::string, std::string>> lines;
  // The row shown before this one, not merely the one before it in the table: skipped rows do not
  // count.
  const OptionRow* last = nullptr;
  for (const OptionRow& row : OptionTable()) {
    if (row.hidden || row.in_synopsis) continue;
    if (row.shares_line && !lines.empty()) {
      // The row before decides the separator. After a value a space is enough, as in "--range A-B
      // --chunk K/N"; after a flag a comma is needed, as in "--about, --version". last cannot be
      // null here, since it is set whenever a line is added.
      lines.back().first += (last->value.empty() ? ", " : " ") + NamesAndValue(row);
    } else {
      lines.emplace_back(NamesAndValue(row), row.help);
    }
    last = &row;
  }
  for (const auto& [names, help] : lines) {
    std::string line = "  " + names;
    // "  --par N/D" has 11 characters and gets 14 spaces to reach column 25. At 25 or more the
    // text follows after three spaces, out of the column.
    line += line.size() < kHelpColumn ? std::string(kHelpColumn - line.size(), ' ') : "   ";
    for (const char c : help) {
      line += c;
      // Further lines of a help text are brought under the first; spaces they begin with come on
      // top, so examples stay indented.
      if (c == '\n') line += std::string(kHelpColumn, ' ');
    }
    text += line + "\n";
  }
  text += std::string("\n") + program.notes + "\nExit status:";
  for (std::size_t i = 0; i < program.exit_statuses.size(); ++i) {
    text += (i == 0 ? " " : ", ") + std::to_string(program.exit_statuses[i].code) + " " +
            program.exit_statuses[i].meaning;
  }
  return text + ".\n";
}

// Turns the arguments, without the program's name, into Options, or throws UsageError at the first
// one that is wrong. Options are applied from left to right as they are read, and rules that
// involve several of them are checked after the loop, so the order on the command line does not
// matter to those. Because the loop runs first, an unknown option is an error even beside --help.
Options ParseArguments(const std::vector<std::string>& args) {
  Options options;
  std::vector<std::string> positional;
  for (std::size_t i = 0; i < args.size(); ++i) {
    std::string arg = args[i];
    std::string inline_value;
    bool has_inline = false;
    // Only long options take "=value". The first '=' splits, so "--param=Phase=90" gives the value
    // "Phase=90".
    if (arg.rfind("--", 0) == 0) {
      const auto eq = arg.find('=');
      if (eq != std::string::npos) {
        inline_value = arg.substr(eq + 1);
        arg = arg.substr(0, eq);
        has_inline = true;
      }
    }
    const OptionRow* row = FindOption(arg);
    if (row == nullptr) {
      // A lone "-" is not an option and counts as a positional argument.
      if (arg.size() > 1 && arg[0] == '-') throw UsageError(UnknownOption(arg));
      positional.push_back(arg);
      continue;
    }
    std::string value;
    if (row->value.empty()) {
      // has_inline is tested rather than the text, which may be empty: "--no-audio=" is refused,
      // while "--codec=" is accepted with an empty value.
      if (has_inline) throw UsageError(arg + " takes no value");
    } else if (has_inline) {
      value = inline_value;
    } else if (i + 1 < args.size()) {
      // The next argument is taken whatever it looks like, even with a leading dash, and the
      // increment keeps the loop from reading it again as an option.
      value = args[++i];
    } else {
      throw UsageError(arg + " needs a value");
    }
    // The row's first name is passed, not the one typed, so a message about "--depth 12" speaks of
    // -d.
    row->apply(options, value, row->names.front());
  }
  // These flags need no job, so the checks below do not apply to them. The input is left unset,
  // even if one was given.
  if (options.help || options.version || options.list_params || options.about || options.help_man ||
      options.help_completion) {
    return options;
  }
  if (positional.empty()) throw UsageError("no input image given (see --help)");
  if (positional.size() > 1) {
    throw UsageError("more than one input image: '" + positional[0] + "' and '" + positional[1] +
                     "'");
  }
  options.input = positional[0];
  if (options.open_browser && !options.preview) throw UsageError("--open goes with --preview");
  // Each is valid alone, so the clash can be seen only once every argument has been read.
  if (options.range && options.chunk) {
    throw UsageError("--range and --chunk each choose the frames to render: give one");
  }
  // A preview may start without OUT, so output can still be empty beyond this point.
  if (options.output.empty() && !options.preview) {
    throw UsageError("no output image given: add -o OUT");
  }
  // These calls are also made for options that were not given, whose texts are empty. The second
  // argument is the name by which the user knows the path.
  CheckFramePattern(options.input, "IN");
  CheckFramePattern(options.output, "OUT");
  CheckFramePattern(options.save_map, "--save-map");
  CheckFramePattern(options.print_palette, "--print-palette");
  CheckFramePattern(options.report, "--report");
  return options;
}

}  // namespace vadozadi::tools
