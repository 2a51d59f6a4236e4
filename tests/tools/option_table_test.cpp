// SPDX-License-Identifier: MIT
// The option table: every option parses under each of its names and shows in --help and the
// manual; the parser's errors name the bad argument; a mistyped option names the nearest one.
#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <string>
#include <vector>

#include "tools/command_line.h"
#include "tools/option_pages.h"
#include "tools/option_table.h"

namespace vadozadi::tools {
namespace {

// A value each option takes and what it must then have set. Every row of the table needs one:
// a new option fails OptionTable.EveryOptionParsesUnderEachName until it is given here.
struct GoodValue {
  std::string value;  // empty for a flag
  // Looks at the parsed Options and returns true only when the value arrived in the field meant
  // for it.
  std::function<bool(const Options&)> set;
  // Empty by default, so an entry names companions only when the option is refused without them,
  // as --open is without --preview.
  std::vector<std::string> with{};  // the options it goes with
};

// Keyed by the first name of each row, which is how the test looks entries up; an entry under a
// later name, such as --depth for -d, would not be found.
const std::map<std::string, GoodValue>& GoodValues() {
  static const std::map<std::string, GoodValue> values = {
      {"-o", {"other.png", [](const Options& o) { return o.output == "other.png"; }}},
      {"-p",
       {" Sample A = 10%,90% ",
        [](const Options& o) {
          // The spaces around the name and the value are dropped while the one inside the name
          // stays, and the comma does not split the value: " Sample A = 10%,90% " gives "Sample A"
          // and "10%,90%".
          return o.params.size() == 1 && o.params[0].name == "Sample A" &&
                 o.params[0].value == "10%,90%";
        }}},
      {"--flow", {"f.png", [](const Options& o) { return o.flow == "f.png"; }}},
      {"-d", {"float", [](const Options& o) { return o.depth == refhost::Depth::kFloat; }}},
      {"--quality", {"Low", [](const Options& o) { return o.quality == kQualityLow; }}},
      {"--downsample",
       {"1/2,1/4",
        [](const Options& o) {
          // Two factors separated by a comma go to x first and then y; different ones are used so
          // that a swap would show.
          return o.downsample_x.num == 1 && o.downsample_x.den == 2 && o.downsample_y.num == 1 &&
                 o.downsample_y.den == 4;
        }}},
      {"--par",
       {"4/3",
        [](const Options& o) {
          // The ratio is tested for presence before it is read, so an option that set nothing
          // gives false instead of reading an empty value.
          return o.pixel_aspect_ratio && o.pixel_aspect_ratio->num == 4 &&
                 o.pixel_aspect_ratio->den == 3;
        }}},
      {"--frames", {"1000000", [](const Options& o) { return o.frames == 1000000; }}},
      {"--start", {"0", [](const Options& o) { return o.start == 0; }}},
      {"--range",
       {"120-130",
        [](const Options& o) { return o.range && o.range->first == 120 && o.range->last == 130; }}},
      {"--chunk",
       {"2/6",
        [](const Options& o) { return o.chunk && o.chunk->index == 2 && o.chunk->count == 6; }}},
      {"--print-plan", {"", [](const Options& o) { return o.print_plan; }}},
      {"--fps",
       {"24000/1001",
        [](const Options& o) { return o.fps && o.fps->num == 24000 && o.fps->den == 1001; }}},
      {"--codec", {"ffv1", [](const Options& o) { return o.codec == "ffv1"; }}},
      {"--crf", {"0", [](const Options& o) { return o.crf == 0; }}},
      {"--pix-fmt",
       {"yuv420p10le", [](const Options& o) { return o.pixel_format == "yuv420p10le"; }}},
      {"--preset", {"veryfast", [](const Options& o) { return o.preset == "veryfast"; }}},
      {"--encoder-threads", {"6", [](const Options& o) { return o.encoder_threads == 6; }}},
      {"--codec-opt",
       {"x264-params=keyint=12:bframes=0",
        [](const Options& o) {
          // Only the first '=' separates the key from the value; the later ones belong to the
          // value, so "x264-params=keyint=12:bframes=0" keeps "keyint=12:bframes=0" whole.
          return o.codec_options.size() == 1 && o.codec_options[0].first == "x264-params" &&
                 o.codec_options[0].second == "keyint=12:bframes=0";
        }}},
      {"--no-audio", {"", [](const Options& o) { return o.no_audio; }}},
      {"--frames-in-flight", {"3", [](const Options& o) { return o.frames_in_flight == 3; }}},
      {"--threads", {"1024", [](const Options& o) { return o.threads == 1024; }}},
      {"--plugin", {"m.so", [](const Options& o) { return o.plugin == "m.so"; }}},
      {"--property-list", {"p.bin", [](const Options& o) { return o.property_list == "p.bin"; }}},
      {"--save-map", {"m.exr", [](const Options& o) { return o.save_map == "m.exr"; }}},
      {"--print-palette", {"p.json", [](const Options& o) { return o.print_palette == "p.json"; }}},
      {"--report", {"r.json", [](const Options& o) { return o.report == "r.json"; }}},
      {"--audit", {"", [](const Options& o) { return o.audit; }}},
      {"--compression", {"zip:9", [](const Options& o) { return o.compression == "zip:9"; }}},
      {"--overwrite-input", {"", [](const Options& o) { return o.overwrite_input; }}},
      {"--ignore-damage", {"", [](const Options& o) { return o.ignore_damage; }}},
      {"--memory-limit",
       {"2G", [](const Options& o) { return o.memory_limit == 2ull * 1024 * 1024 * 1024; }}},
      {"--list-params", {"", [](const Options& o) { return o.list_params; }}},
      {"--about", {"", [](const Options& o) { return o.about; }}},
      {"--version", {"", [](const Options& o) { return o.version; }}},
      {"-v", {"", [](const Options& o) { return o.verbosity == 2; }}},
      {"-q", {"", [](const Options& o) { return o.verbosity == 0; }}},
      {"--progress", {"", [](const Options& o) { return o.progress; }}},
      {"--preview", {"", [](const Options& o) { return o.preview; }}},
      {"--open", {"", [](const Options& o) { return o.open_browser; }, {"--preview"}}},
      {"-h", {"", [](const Options& o) { return o.help; }}},
      {"--help-man", {"", [](const Options& o) { return o.help_man; }}},
      {"--help-completion", {"", [](const Options& o) { return o.help_completion; }}},
  };
  // The same static map comes back from each call, which is what allows an iterator from one call
  // to be compared with end() from another.
  return values;
}

// The message of the UsageError the arguments raise, or "" when they parse.
std::string UsageMessage(const std::vector<std::string>& args) {
  // Only UsageError becomes text. Another exception type passes through and fails the calling
  // test, so it cannot be mistaken for a refusal of the arguments.
  try {
    ParseArguments(args);
  } catch (const UsageError& e) {
    return e.what();
  }
  return {};
}

// Runs through the table itself instead of a list kept here, so a row added later is covered at
// once. Each name is tried in each spelling it allows, and the entry's `set` judges the result.
TEST(OptionTable, EveryOptionParsesUnderEachName) {
  for (const OptionRow& row : OptionTable()) {
    const auto good = GoodValues().find(row.names.front());
    // Has to be an ASSERT: `good` is dereferenced below, and end() must not be.
    ASSERT_NE(good, GoodValues().end()) << row.names.front() << " has no case in GoodValues()";
    for (const std::string& name : row.names) {
      // Another output than the option's own, so that -o is seen to take its value.
      std::vector<std::vector<std::string>> spellings;
      if (row.value.empty()) {
        spellings.push_back({name});
      } else {
        spellings.push_back({name, good->second.value});
        // A long name takes its value as the next argument or after '=', so --fps is tried both
        // ways; a short name is tried only with a separate argument.
        if (name.starts_with("--")) spellings.push_back({name + "=" + good->second.value});
      }
      for (const auto& spelling : spellings) {
        // These arguments already parse by themselves. For the -o row they put a second output
        // after the first, and its check passes only if the later one, other.png, wins.
        std::vector<std::string> args = {"in.png", "-o", "out.png"};
        args.insert(args.end(), spelling.begin(), spelling.end());
        // Companions come last, so --open is parsed ahead of the --preview it depends on; the pair
        // must be accepted in that order too.
        args.insert(args.end(), good->second.with.begin(), good->second.with.end());
        // A spelling of one element is a flag or NAME=VALUE and is shown as it is; one of two
        // elements is joined with a space for the failure message.
        const std::string shown = spelling.size() == 1 ? spelling[0] : name + " " + spelling[1];
        // Caught for each spelling, so one refusal is recorded with its message and the remaining
        // spellings still run.
        try {
          EXPECT_TRUE(good->second.set(ParseArguments(args))) << shown << " set nothing";
        } catch (const UsageError& e) {
          ADD_FAILURE() << shown << ": " << e.what();
        }
      }
    }
  }
}

TEST(OptionTable, NamesAreUniqueAndWellFormed) {
  std::map<std::string, int> seen;
  for (const OptionRow& row : OptionTable()) {
    ASSERT_FALSE(row.names.empty());
    EXPECT_TRUE(row.apply) << row.names.front();
    for (const std::string& name : row.names) {
      // Exactly one character after a single dash, as in "-o". The bare "--" also has two
      // characters but fails on its second one.
      const bool short_name = name.size() == 2 && name[0] == '-' && name[1] != '-';
      // At least two characters must follow the dashes, so "--ab" passes and "--a" does not. An
      // '=' is barred because the parser takes it as the start of the value.
      const bool long_name = name.size() > 3 && name.starts_with("--") && name[2] != '-' &&
                             name.find('=') == std::string::npos;
      EXPECT_TRUE(short_name || long_name) << name;
      // The count starts at 0 for a new name, so a repeat gives 2 and fails, whether it stands in
      // another row or in the same one.
      EXPECT_EQ(++seen[name], 1) << name << " names two rows";
    }
    EXPECT_FALSE(ManualText(row).empty()) << row.names.front() << " has no text";
    // A row completed from a fixed set must offer at least two values to choose between.
    if (row.completes == Completes::kChoice) {
      EXPECT_GE(ValueChoices(row).size(), 2u) << row.names.front();
    }
  }
}

// The names --help shows start its column or follow another on its line, or stand in its usage
// line; hidden ones are absent.
TEST(OptionTable, EveryShownOptionIsInTheHelp) {
  const std::string help = HelpText();
  // The first line with its newline. Were there no newline, npos + 1 would wrap to 0 and leave
  // this empty, so the synopsis checks would fail instead of searching the whole text.
  const std::string usage = help.substr(0, help.find('\n') + 1);
  for (const OptionRow& row : OptionTable()) {
    // Only the first name is looked for in the usage line, either between spaces or as a flag in
    // brackets, and the column checks below are skipped for such a row.
    if (row.in_synopsis) {
      const std::string& name = row.names.front();
      EXPECT_TRUE(usage.find(" " + name + " ") != std::string::npos ||
                  usage.find("[" + name + "]") != std::string::npos)
          << name << " is not in " << usage;
      continue;
    }
    for (std::size_t i = 0; i < row.names.size(); ++i) {
      const std::string& name = row.names[i];
      // `shown_names` counts from the front of the list: with two names and a count of 1, the
      // first must be in the help and the second must be absent.
      const bool shown = !row.hidden && i < static_cast<std::size_t>(row.shown_names);
      const std::string with_value = row.value.empty() ? name : name + " " + row.value;
      bool found = false;
      // The text on both sides keeps a name from matching inside a longer one: "--help" followed
      // by a space or comma is not found in "--help-man".
      for (const char* before : {"\n  ", ", ", " "}) {
        for (const char* after : {" ", ","}) {
          found = found || help.find(before + with_value + after) != std::string::npos;
        }
      }
      // Compared both ways, so a hidden name that turns up in the help fails just as a missing
      // shown one does.
      EXPECT_EQ(found, shown) << name;
    }
    // Only the first line of the row's help is compared. When there is no newline, find gives npos
    // and substr takes the whole text.
    if (!row.hidden && !row.shares_line) {
      EXPECT_NE(help.find(row.help.substr(0, row.help.find('\n'))), std::string::npos)
          << row.names.front();
    }
  }
  // Steps from newline to newline and stops once `from` reaches the end, so the help text has to
  // end with a newline. The limit is 95 bytes a line, the newline not counted.
  for (std::size_t from = 0, end; from < help.size(); from = end + 1) {
    end = help.find('\n', from);
    EXPECT_LE(end - from, 95u) << help.substr(from, end - from);
  }
}

// Unlike --help, the manual must give all names of a row that is not hidden, whatever its
// `shown_names`, and none of a hidden row.
TEST(OptionTable, EveryShownOptionIsInTheManual) {
  const std::string page = ManualPage();
  for (const OptionRow& row : OptionTable()) {
    for (const std::string& name : row.names) {
      std::string roff;
      // The page writes a dash as "\-", so --fps is searched for as "\fB\-\-fps\fR". The closing
      // font change also keeps --frames from matching --frames-in-flight.
      for (const char c : name) roff += c == '-' ? std::string("\\-") : std::string(1, c);
      EXPECT_EQ(page.find("\\fB" + roff + "\\fR") != std::string::npos, !row.hidden) << name;
    }
  }
}

TEST(OptionTable, ManualExamplesParse) {
  for (const ManualExample& example : ManualExamples()) {
    // An empty message means the example parsed; otherwise the comparison prints the parser's
    // complaint beside the example's description.
    EXPECT_EQ(UsageMessage(example.args), "") << example.what;
  }
}

struct BadArguments {
  std::vector<std::string> args;  // after "in.png -o out.png" unless `alone`
  std::string message;
  // Set for the cases about the files themselves, where the usual input and output would hide the
  // error being tested.
  bool alone = false;
};

// Messages are compared whole, so a change of wording in the parser has to be made here as well.
// The expected text also fixes details: --depth=12 is reported under -d, and "Mid" is quoted back
// as 'mid'.
TEST(OptionTable, ParserErrors) {
  const std::vector<BadArguments> cases = {
      // Mistyped options name the nearest long one, compared without the dashes or case.
      {{"--frame", "3"}, "unknown option '--frame'; did you mean '--frames'?"},
      {{"--frames-in-fligth", "3"},
       "unknown option '--frames-in-fligth'; did you mean '--frames-in-flight'?"},
      {{"--progres"}, "unknown option '--progres'; did you mean '--progress'?"},
      {{"--Quality", "low"}, "unknown option '--Quality'; did you mean '--quality'?"},
      {{"-compression", "zip"}, "unknown option '-compression'; did you mean '--compression'?"},
      {{"--overwrite=1"}, "unknown option '--overwrite'; did you mean '--overwrite-input'?"},
      {{"--sharpen"}, "unknown option '--sharpen' (see --help)"},
      {{"-x"}, "unknown option '-x' (see --help)"},
      {{"--"}, "unknown option '--' (see --help)"},
      // Values missing, or given to a flag.
      {{"--frames"}, "--frames needs a value"},
      {{"--depth"}, "--depth needs a value"},
      {{"--audit=yes"}, "--audit takes no value"},
      {{"--help=me"}, "--help takes no value"},
      // Values each option refuses, named by the option's first name.
      {{"-d", "12"}, "-d wants 8, 16 or float, not '12'"},
      {{"--depth=12"}, "-d wants 8, 16 or float, not '12'"},
      {{"--quality", "Mid"}, "--quality wants high or low, not 'mid'"},
      {{"--threads", "0"}, "--threads wants a number from 1 to 1024, not '0'"},
      {{"--frames", "1000001"}, "--frames wants a number from 1 to 1000000, not '1000001'"},
      {{"--frames-in-flight", "two"},
       "--frames-in-flight wants a number from 1 to 1024, not 'two'"},
      {{"--start", "-1"}, "--start wants a frame number from 0, not '-1'"},
      {{"--range", "9-3"},
       "--range wants FIRST-LAST, frame numbers from 0 with FIRST <= LAST, not '9-3'"},
      {{"--range", "-3"},
       "--range wants FIRST-LAST, frame numbers from 0 with FIRST <= LAST, not '-3'"},
      {{"--chunk", "6/6"},
       "--chunk wants K/N, the K-th of N chunks counted from 0 (0 <= K < N), not '6/6'"},
      {{"--range", "1-2", "--chunk", "0/2"},
       "--range and --chunk each choose the frames to render: give one"},
      {{"--crf", "1001"}, "--crf wants a whole number from 0, not '1001'"},
      {{"--downsample", "2/1"},
       "--downsample wants factors N/D of at most 1 (a preview), not '2/1'"},
      {{"--downsample", "1/2,0"},
       "--downsample wants a ratio N/D of positive whole numbers, not '0'"},
      {{"--fps", "30/0"}, "--fps wants a ratio N/D of positive whole numbers, not '30/0'"},
      {{"--par", "x"}, "--par wants a ratio N/D of positive whole numbers, not 'x'"},
      {{"--memory-limit", "lots"},
       "--memory-limit wants a size such as 3G, 512M or a number of bytes, not 'lots'"},
      {{"-p", "Smoothness"}, "-p wants \"NAME=VALUE\", not 'Smoothness'"},
      {{"--param", " =3"}, "-p wants \"NAME=VALUE\", not ' =3'"},
      // The files of a run.
      {{}, "no input image given (see --help)", true},
      {{"a.png", "b.png", "-o", "c.png"}, "more than one input image: 'a.png' and 'b.png'", true},
      {{"a.png"}, "no output image given: add -o OUT", true},
      {{"a.png", "--open"}, "--open goes with --preview", true},
  };
  for (const BadArguments& c : cases) {
    // The usual three arguments are valid by themselves, so the message can only come from what
    // the case adds.
    std::vector<std::string> args =
        c.alone ? std::vector<std::string>{} : std::vector<std::string>{"in.png", "-o", "out.png"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    std::string shown;
    // Only the case's own arguments are listed on a failure, as the common ones do not tell cases
    // apart.
    for (const std::string& a : c.args) shown += " " + a;
    EXPECT_EQ(UsageMessage(args), c.message) << shown;
  }
}

// The same input without --preview is refused for want of -o, so here --preview is what lifts that
// demand; `output` must stay empty and not be filled with a default.
TEST(OptionTable, PreviewNeedsNoOutput) {
  const Options o = ParseArguments({"in.png", "--preview", "--open"});
  EXPECT_TRUE(o.preview && o.open_browser && o.output.empty());
}

// --help, --version and the module's listings need no files.
TEST(OptionTable, PrintingOptionsNeedNoFiles) {
  // Each name is the only argument. An empty argument list is refused for having no input image,
  // so these options have to be recognised before that check can refuse the run.
  for (const char* name :
       {"--help", "--version", "--list-params", "--about", "--help-man", "--help-completion"}) {
    EXPECT_EQ(UsageMessage({name}), "") << name;
  }
}

}  // namespace
}  // namespace vadozadi::tools
