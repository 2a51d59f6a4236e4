// SPDX-License-Identifier: MIT
// The preview's settings, command texts and request guard: the texts read back as the values,
// the frei0r numbers follow docs/frei0r.md, only the loopback with the token gets in, and a
// render is dropped only for a newer change of its own page.
#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include "frei0r/filter_parameters.h"
#include "hostapi/parameter_set.h"
#include "tools/errors.h"
#include "tools/preview/change_order.h"
#include "tools/preview/preview_commands.h"
#include "tools/preview/preview_settings.h"
#include "tools/preview/request_guard.h"

namespace vadozadi::tools {
namespace {

// The host's view of the effect's parameters, built from the plug-in's own table.
std::vector<refhost::ParamInfo> Params() {
  // The vector starts with one default-constructed entry, so the first row of kParamTable lands at
  // position 1 and later rows follow in table order.
  std::vector<refhost::ParamInfo> params(1);  // the input layer
  for (const ParamSpec& spec : kParamTable) {
    refhost::ParamInfo p;
    p.index = spec.index;
    p.id = spec.index;
    p.type = spec.type;
    p.name = spec.name;
    p.valid_min = spec.valid_min;
    p.valid_max = spec.valid_max;
    p.default_x = spec.default_value;
    p.default_y = spec.default_y;
    // A parameter without a choice list keeps an empty choices vector.
    if (spec.choices != nullptr) {
      std::string all = spec.choices;
      // Splits the list at each bar. For "AB|ABA" the first pass takes "AB" and moves to 3; the
      // second finds no bar, so min turns npos into the size, 6, takes "ABA" and moves to 7, which
      // ends the loop. Using <= rather than < keeps an empty entry after a trailing bar.
      for (std::size_t at = 0; at <= all.size();) {
        const std::size_t bar = std::min(all.find('|', at), all.size());
        p.choices.push_back(all.substr(at, bar - at));
        at = bar + 1;
      }
    }
    params.push_back(p);
  }
  return params;
}

TEST(PreviewSettings, DefaultsFollowTheInputSize) {
  // Sample A sits at a quarter of each side and Sample B at three quarters: 450 of 600 and 300 of
  // 400.
  const PreviewSettings s = DefaultSettings(Params(), 600, 400);
  EXPECT_EQ(s.property, 5);  // Luminance
  EXPECT_EQ(s.smoothness, 4);
  EXPECT_EQ(s.sample_a_x, 150);  // 25 % of 600
  EXPECT_EQ(s.sample_a_y, 100);
  EXPECT_EQ(s.sample_b_x, 450);
  EXPECT_EQ(s.sample_b_y, 300);
  EXPECT_EQ(s.phase, 0);
  EXPECT_EQ(s.color_loop, 1);
}

TEST(PreviewSettings, CommandLineTextsReadBackAsTheSameSettings) {
  const auto params = Params();
  // At 601 by 401 a percentage gives a fractional position, such as 90 % of 401 = 360.9, so the
  // round trip below has to carry fractions as well as whole pixels.
  PreviewSettings s = DefaultSettings(params, 601, 401);
  // The values mix the accepted spellings: a choice by name in another case, a choice by number,
  // percentages, and pixel positions outside the frame, which are taken and not refused.
  ApplyValues(s, params,
              {{"Property", "hue"},
               {"Smoothness", "12.3"},
               {"Sample A", "10%,90%"},
               {"Sample B", "-5.5,1000"},
               {"Phase", "-90.25"},
               {"Color Loop", "3"},
               {"quality", "LOW"}},
              601, 401);
  EXPECT_EQ(s.property, 7);
  EXPECT_EQ(s.sample_a_x, 60.1);  // percent of 601, as the command line computes it
  EXPECT_EQ(s.quality, kQualityLow);
  PreviewSettings again = DefaultSettings(params, 601, 401);
  // ParamArguments turns the settings back into texts, which are applied to fresh defaults. The
  // comparisons are exact, so a text that lost digits would fail here.
  ApplyValues(again, params, ParamArguments(s, params), 601, 401);
  again.quality = s.quality;
  EXPECT_EQ(again.property, s.property);
  EXPECT_EQ(again.smoothness, s.smoothness);
  EXPECT_EQ(again.sample_a_x, s.sample_a_x);
  EXPECT_EQ(again.sample_a_y, s.sample_a_y);
  EXPECT_EQ(again.sample_b_x, s.sample_b_x);
  EXPECT_EQ(again.sample_b_y, s.sample_b_y);
  EXPECT_EQ(again.phase, s.phase);
  EXPECT_EQ(again.color_loop, s.color_loop);
}

TEST(PreviewSettings, RefusesWhatTheCommandLineRefuses) {
  const auto params = Params();
  PreviewSettings s = DefaultSettings(params, 64, 64);
  const std::vector<std::vector<ParamArgument>> bad = {
      {{"Smoothness", "600"}},      // beyond 511
      {{"Phase", "0..90"}},         // a ramp over one frame
      {{"Property", "Luminence"}},  // no such entry
      {{"Flow Layer", "none"}},     // a layer
      {{"Sharpness", "1"}},         // no such parameter
      {{"quality", "best"}},
  };
  // Each row holds a single pair, so a refusal can only come from that pair, and values[0] names
  // it in the message. An exception of another type than UsageError fails too.
  for (const auto& values : bad) {
    EXPECT_THROW(ApplyValues(s, params, values, 64, 64), UsageError) << values[0].name;
  }
}

TEST(PreviewCommands, ShortestNumbersReadBack) {
  EXPECT_EQ(ShortestNumber(4), "4");
  EXPECT_EQ(ShortestNumber(0.1), "0.1");
  // These need many digits or an exponent: 0.1 + 0.2 is not the double nearest 0.3, so a text
  // rounded to "0.3" would read back as a different number.
  for (const double v : {16.0 / 511.0, 0.1 + 0.2, -1e-300, 32767.99998}) {
    EXPECT_EQ(std::stod(ShortestNumber(v)), v) << ShortestNumber(v);
  }
  // Compared as text because -0.0 == 0.0 numerically; only the text shows that the minus sign is
  // gone.
  EXPECT_EQ(ShortestNumber(-0.0), "0");
}

TEST(PreviewCommands, ShellWordsSurviveTheShell) {
  EXPECT_EQ(ShellWord("in.png"), "in.png");
  EXPECT_EQ(ShellWord("Sample A=1,2"), "'Sample A=1,2'");
  // A single quote cannot stand inside single quotes, so the word closes them, adds an escaped
  // quote and opens them again. The doubled backslash is C++ spelling for one.
  EXPECT_EQ(ShellWord("it's"), "'it'\\''s'");
  // Without the quotes an empty word would vanish from the command, and the next argument would
  // take its place.
  EXPECT_EQ(ShellWord(""), "''");
  EXPECT_EQ(ShellWord("a|b"), "'a|b'");
}

TEST(PreviewCommands, Frei0rScalesAreTheFilters) {
  // The preview writes fractions with its own constants and the filter reads them with these, so
  // both sides must change together or a printed command would render other values.
  EXPECT_EQ(kFrei0rSmoothnessScale, frei0r::kSmoothnessScale);
  EXPECT_EQ(kFrei0rPhaseScale, frei0r::kPhaseScale);
  EXPECT_EQ(kFrei0rPhaseOffset, frei0r::kPhaseOffset);
}

// Both expected texts are compared whole, so parameter order, spacing and quoting count.
struct CommandCase {
  const char* label;
  std::int32_t width, height;
  std::vector<ParamArgument> values;
  const char* render;  // the vadozadi-render command
  const char* filter;  // ffmpeg's -vf
};

TEST(PreviewCommands, EachCommandSpellsOutTheSettings) {
  const auto params = Params();
  const std::vector<CommandCase> cases = {
      {"defaults at a width ffmpeg takes as it is",
       592,
       400,
       {},
       "vadozadi-render in.png -o out.png -p Property=Luminance -p Smoothness=4 "
       "-p 'Sample A=148,100' -p 'Sample B=444,300' -p Phase=0 -p 'Color Loop=AB'",
       "frei0r=filter_name=vadozadi:filter_params=Luminance|0.007827788649706457|0.25|0.25|0.75|"
       "0.75|0.5|AB|high"},
      // 12 px is 12/511; +90 degrees is 0.625; 600 is padded to 608 for ffmpeg 5.
      {"padded width, every value moved",
       600,
       400,
       {{"Property", "Lightness"},
        {"Smoothness", "12"},
        {"Sample A", "76,40"},
        {"Sample B", "532,360"},
        {"Phase", "90"},
        {"Color Loop", "ABA"},
        {"quality", "low"}},
       "vadozadi-render in.png -o out.png -p Property=Lightness -p Smoothness=12 "
       "-p 'Sample A=76,40' -p 'Sample B=532,360' -p Phase=90 -p 'Color Loop=ABA' --quality low",
       "pad=608:ih:0:0,frei0r=filter_name=vadozadi:filter_params=Lightness|0.023483365949119372|"
       "0.125|0.1|0.875|0.9|0.625|ABA|low,crop=600:400:0:0"},
  };
  for (const CommandCase& c : cases) {
    // Sample X becomes a fraction of the padded width: 76 / 608 = 0.125, where 76 / 600 would give
    // about 0.127. Y stays a fraction of the unchanged height, 40 / 400 = 0.1.
    PreviewSettings s = DefaultSettings(params, c.width, c.height);
    ApplyValues(s, params, c.values, c.width, c.height);
    CommandContext context;
    context.input = "in.png";
    context.width = c.width;
    context.height = c.height;
    const Commands commands = MakeCommands(context, s, params);
    EXPECT_EQ(commands.render, c.render) << c.label;
    EXPECT_EQ(commands.frei0r_filter, c.filter) << c.label;
    // 592 is 37 * 16 and must give no note; 600 lies between multiples of 16, is padded, and must
    // give at least one.
    EXPECT_EQ(commands.notes.empty(), c.width % 16 == 0) << c.label;
  }
}

TEST(PreviewCommands, MeltTakesFractionsOfTheUnpaddedFrame) {
  const auto params = Params();
  PreviewSettings s = DefaultSettings(params, 600, 400);
  // Phase maps to 0.5 + degrees / 720, so -180 becomes 0.25. Sample A X is 150 / 600 = 0.25; over
  // the padded 608 it would be about 0.247.
  ApplyValues(s, params, {{"Sample A", "150,40"}, {"Phase", "-180"}}, 600, 400);
  CommandContext context;
  context.input = "in.png";
  // Replaces the out.png that commands get when no output is set; the space makes quoting
  // necessary.
  context.output = "my out.png";
  context.width = 600;
  context.height = 400;
  const Commands c = MakeCommands(context, s, params);
  const std::vector<std::pair<std::string, std::string>> want = {
      {"Property", "Luminance"}, {"Smoothness", "0.007827788649706457"},
      {"Sample A X", "0.25"},    {"Sample A Y", "0.1"},
      {"Sample B X", "0.75"},    {"Sample B Y", "0.75"},
      {"Phase", "0.25"},         {"Color Loop", "AB"},
      {"Quality", "high"}};
  EXPECT_EQ(c.melt, want);
  EXPECT_NE(c.render.find("-o 'my out.png'"), std::string::npos) << c.render;
}

TEST(PreviewCommands, NotesSayWhereFrei0rCannotFollow) {
  const auto params = Params();
  // A width of 592 needs no padding, so no padding note adds to the count below.
  PreviewSettings s = DefaultSettings(params, 592, 400);
  // 0.5 + 400 / 720 is about 1.06, beyond the 0 to 1 range of a frei0r number.
  ApplyValues(s, params, {{"Phase", "400"}}, 592, 400);
  CommandContext context;
  context.input = "in.png";
  context.flow = "mask.png";
  context.depth = "16";
  context.width = 592;
  context.height = 400;
  const Commands c = MakeCommands(context, s, params);
  EXPECT_EQ(c.notes.size(), 3u);  // Phase beyond a turn, no flow layer, 8 bits only
  EXPECT_NE(c.render.find("--flow mask.png -d 16"), std::string::npos) << c.render;
}

TEST(RequestGuard, OnlyTheLoopbackWithThePortAndTheToken) {
  const RequestGuard guard(std::string(64, 'a'), 8123);
  struct Row {
    const char* host;
    bool allowed;
  };
  // The host must match in full, port included: a missing or neighbouring port, a foreign name
  // with the right port, and text after the port are all refused.
  const Row hosts[] = {{"127.0.0.1:8123", true},       {"[::1]:8123", true},
                       {"localhost:8123", true},       {"127.0.0.1", false},
                       {"127.0.0.1:8124", false},      {"rebind.example:8123", false},
                       {"127.0.0.1:8123.evil", false}, {"", false}};
  for (const Row& r : hosts) EXPECT_EQ(guard.HostAllowed(r.host), r.allowed) << r.host;
  EXPECT_TRUE(guard.TokenMatches(std::string(64, 'a')));
  // One character short, then the right length with a wrong last character: neither a matching
  // prefix nor a matching length is enough.
  EXPECT_FALSE(guard.TokenMatches(std::string(63, 'a')));
  EXPECT_FALSE(guard.TokenMatches(std::string(63, 'a') + "b"));
  EXPECT_FALSE(guard.TokenMatches(""));
  // Browsers leave Origin out of some same-origin requests, so an empty one passes, unlike an
  // empty Host. They send "null" for opaque origins, such as sandboxed frames, and that is
  // refused.
  EXPECT_TRUE(guard.OriginAllowed(""));
  EXPECT_TRUE(guard.OriginAllowed("http://127.0.0.1:8123"));
  EXPECT_FALSE(guard.OriginAllowed("http://evil.example"));
  EXPECT_FALSE(guard.OriginAllowed("null"));
}

TEST(RequestGuard, TokensAreFreshRandomHex) {
  std::set<std::string> seen;
  for (int i = 0; i < 8; ++i) {
    const std::string token = RandomToken();
    EXPECT_EQ(token.size(), 64u);
    EXPECT_EQ(token.find_first_not_of("0123456789abcdef"), std::string::npos);
    seen.insert(token);
  }
  // A set drops duplicates, so eight entries mean that no token was repeated.
  EXPECT_EQ(seen.size(), 8u);
}

// Requests in the order the server sees them, each with what Arrive answers and whether the
// render it stands for is then still the page's newest change.
TEST(ChangeOrder, ThePagesNumbersNotTheArrivalsDecide) {
  struct Row {
    const char* label;
    const char* page;
    std::uint64_t seq;
    bool fresh;   // Arrive
    bool newest;  // Newest, after it
  };
  const Row rows[] = {
      {"a page's first change", "a", 3, true, true},
      {"its next change", "a", 5, true, true},
      // The preview aborted for change 5 reaches the server on its own connection after it.
      {"an abandoned change arriving late", "a", 4, false, false},
      {"another page's change", "b", 1, true, true},
      {"the same change again", "a", 5, true, true},
      {"a newer change", "a", 6, true, true},
  };
  // One object serves all rows, so their order matters: the late change 4 must not lower page a's
  // newest from 5, and 5 sent again still counts as fresh.
  ChangeOrder order;
  for (const Row& r : rows) {
    EXPECT_EQ(order.Arrive(r.page, r.seq), r.fresh) << r.label;
    EXPECT_EQ(order.Newest(r.page, r.seq), r.newest) << r.label;
  }
  // Page a's change 5 was superseded by 6; page b's change 1 by nothing of its own.
  EXPECT_FALSE(order.Newest("a", 5));
  EXPECT_TRUE(order.Newest("b", 1));
}

TEST(ChangeOrder, ForgetsThePageHeardFromLongestAgo) {
  ChangeOrder order;
  order.Arrive("first", 10);
  order.Arrive("kept", 10);
  // Adds kPages - 2 pages to the two above, which fills the order exactly without forgetting one.
  for (std::size_t i = 0; i + 2 < ChangeOrder::kPages; ++i)
    order.Arrive("p" + std::to_string(i), 1);
  // This matters at the second eviction: "first" coming back pushes out the next oldest page,
  // which would be "kept" had it not been heard from again.
  order.Arrive("kept", 11);                // heard from again: now the most recent
  order.Arrive("one more", 1);             // the 65th page: "first" is forgotten
  // 2 is below the 10 sent before, so it can only be fresh if the old number is gone.
  EXPECT_TRUE(order.Arrive("first", 2));   // starts afresh
  EXPECT_FALSE(order.Arrive("kept", 10));  // still remembered
}

}  // namespace
}  // namespace vadozadi::tools
