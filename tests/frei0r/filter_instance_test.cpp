// SPDX-License-Identifier: MIT
// One filter instance driven directly: what it tells the user, and what it does when the
// render fails (faults injected into its reference host).
#include "frei0r/filter_instance.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <new>
#include <optional>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include "frei0r/padded_rows.h"
#include "refhost/host.h"
#include "refhost/iteration_pool.h"

namespace vadozadi::frei0r {
namespace {

// Small enough that no channel of TestFrame wraps, and 32 is a multiple of 16, so the default size
// would not draw the padded-rows message even from an affected libavfilter.
constexpr int kWidth = 32;
constexpr int kHeight = 24;

// libavfilter of Debian 12's ffmpeg 5.1, and the first one that packs the rows itself.
constexpr unsigned kDebianAvfilter = (8u << 16) | (44u << 8) | 100u;
// The version is packed as major << 16 | minor << 8 | micro, so packed values compare in version
// order. Taking one off 9.12.100 gives 9.12.99, the last version that must still draw the message.
constexpr unsigned kFixedAvfilter = (9u << 16) | (12u << 8) | 100u;

// An instance whose lines are collected, in a process without libavfilter unless told.
struct Listened {
  // Declared before instance, and so built first: the instance can already report while it is
  // being constructed, and the callback appends here. For the same reason it outlives the instance
  // on destruction.
  std::vector<std::string> lines;
  FilterInstance instance;

  // Options runs in the initializer of instance, before this object is complete. That works
  // because the callback it builds touches nothing but lines, which exists by then.
  explicit Listened(HostPreparation prepare = {}, std::optional<unsigned> avfilter = std::nullopt,
                    std::int32_t width = kWidth, std::int32_t height = kHeight,
                    HostOptionsAdjustment host_options = {})
      : instance(width, height, Options(std::move(prepare), avfilter, std::move(host_options))) {}

  InstanceOptions Options(HostPreparation prepare, std::optional<unsigned> avfilter,
                          HostOptionsAdjustment host_options) {
    InstanceOptions options;
    // The callback holds the address of this object, so a Listened must stay where it was built. A
    // copy or a move would keep reporting into the first one's lines.
    options.messages = [this](std::string_view line) { lines.emplace_back(line); };
    options.prepare = std::move(prepare);
    options.host_options = std::move(host_options);
    // Answers in place of the process's real library, so the result does not depend on what the
    // test binary has loaded. An empty optional stands for a process without libavfilter.
    options.avfilter_version = [avfilter] { return avfilter; };
    return options;
  }
  // A text parameter is passed as the address of a char pointer, not as the pointer itself. A null
  // text therefore arrives as a valid address that holds null.
  void SetText(FilterParam param, const char* text) { instance.SetParam(param, &text); }
  void SetNumber(FilterParam param, double value) { instance.SetParam(param, &value); }
};

// Pixels that the effect changes: a red ramp across, a green ramp down, varied alpha.
std::vector<std::uint32_t> TestFrame() {
  std::vector<std::uint32_t> frame(static_cast<std::size_t>(kWidth) * kHeight);
  // Written byte by byte, so the channel order in memory is the same whatever the byte order of
  // the CPU.
  auto* bytes = reinterpret_cast<std::uint8_t*>(frame.data());
  for (int y = 0; y < kHeight; ++y) {
    for (int x = 0; x < kWidth; ++x) {
      std::uint8_t* p = bytes + (static_cast<std::size_t>(y) * kWidth + x) * 4;
      // Runs from 0 to 248 across the 32 columns; the next line runs from 0 to 230 down the 24
      // rows.
      p[0] = static_cast<std::uint8_t>(x * 8);
      p[1] = static_cast<std::uint8_t>(y * 10);
      // Groups as ((x + y) % 2) * 200, a checkerboard of 0 and 200, so direct neighbours always
      // differ in this channel.
      p[2] = static_cast<std::uint8_t>((x + y) % 2 * 200);
      // Falls from 255 to 224, so a render that lost or flattened alpha would not give the input
      // back.
      p[3] = static_cast<std::uint8_t>(255 - x);
    }
  }
  return frame;
}

TEST(FilterInstanceMessages, EachUnusableValueIsToldOnceAndGivesTheDefault) {
  constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
  struct TextRow {
    FilterParam param;
    const char* given;
    const char* line;
  };
  const TextRow texts[] = {
      {kFilterProperty, "Luminence", "vadozadi: unknown Property 'Luminence'; using Luminance"},
      {kFilterColorLoop, "ABBA", "vadozadi: unknown Color Loop 'ABBA'; using AB"},
      {kFilterQuality, "best", "vadozadi: unknown Quality 'best'; using high"},
      {kFilterProperty, nullptr, "vadozadi: unknown Property ''; using Luminance"},
  };
  for (const TextRow& row : texts) {
    Listened listened;
    listened.SetText(row.param, row.given);
    // The text differs from the first one, so the silence is shown to go by parameter and not by
    // value.
    listened.SetText(row.param, "Sepia");  // a second bad value on the same parameter: silent
    ASSERT_EQ(listened.lines.size(), 1u) << row.line;
    EXPECT_EQ(listened.lines[0], row.line);
  }
  struct NumberRow {
    FilterParam param;
    double given;
    const char* line;
  };
  // NaN has a row of its own because every ordered comparison with it is false: a check written as
  // "below 0 or above 1" would let it through.
  const NumberRow numbers[] = {
      {kFilterSmoothness, 12.0,
       "vadozadi: Smoothness 12 is outside 0 to 1; using 0.007827788649706457"},
      {kFilterPhase, -0.5, "vadozadi: Phase -0.5 is outside 0 to 1; using 0.5"},
      {kFilterPhase, kNaN, "vadozadi: Phase nan is outside 0 to 1; using 0.5"},
      {kFilterPhaseDegrees, 40000.0,
       "vadozadi: Phase Degrees 40000 is outside -32400 to 32400; using 0"},
      // 32 pixels wide: 1024 widths is 32768 pixels, one beyond a Fixed.
      {kFilterSampleBX, 1024.0,
       "vadozadi: Sample B X 1024 is beyond the 32767 pixels a point can reach; using 0.75"},
  };
  for (const NumberRow& row : numbers) {
    Listened listened;
    listened.SetNumber(row.param, row.given);
    listened.SetNumber(row.param, row.given);
    ASSERT_EQ(listened.lines.size(), 1u) << row.line;
    EXPECT_EQ(listened.lines[0], row.line);
  }
}

// Covers the accepted edges: names in another case, a choice given as a number in text, and both
// ends of the 0 to 1 range.
TEST(FilterInstanceMessages, UsableValuesAreSilent) {
  Listened listened;
  listened.SetText(kFilterProperty, "hue");
  listened.SetText(kFilterColorLoop, "4");
  listened.SetText(kFilterQuality, "LOW");
  listened.SetNumber(kFilterSmoothness, 1.0);
  listened.SetNumber(kFilterPhase, 0.0);
  listened.SetNumber(kFilterSampleAX, -3.5);    // outside the frame, as the effect allows
  listened.SetNumber(kFilterSampleBY, 1000.0);  // 24 000 pixels down: a Fixed holds it
  const auto in = TestFrame();
  std::vector<std::uint32_t> out(in.size());
  // Rendering once also catches a message that would come only when the values are used.
  listened.instance.Update(in.data(), out.data());
  EXPECT_TRUE(listened.lines.empty()) << listened.lines.front();
}

TEST(FilterInstanceMessages, PaddedRowsAreToldWhereTheLibraryPassesThem) {
  struct Row {
    const char* label;
    std::optional<unsigned> avfilter;
    std::int32_t width;
    bool told;
  };
  // The widths pin the multiple at 16: 1000 is 62 x 16 + 8, a multiple of 8 only, and is told,
  // while 592 is 37 x 16 and is not.
  const Row rows[] = {
      {"Debian's ffmpeg at 854", kDebianAvfilter, 854, true},
      {"Debian's ffmpeg at 1366", kDebianAvfilter, 1366, true},
      {"Debian's ffmpeg at 1000", kDebianAvfilter, 1000, true},
      {"Debian's ffmpeg at 1920", kDebianAvfilter, 1920, false},
      {"Debian's ffmpeg at 592", kDebianAvfilter, 592, false},
      {"the last unfixed library", kFixedAvfilter - 1, 854, true},
      {"a fixed library", kFixedAvfilter, 854, false},
      {"no libavfilter (melt, GStreamer)", std::nullopt, 854, false},
  };
  for (const Row& row : rows) {
    // No frame is rendered here, so the message has to come from construction, where the width and
    // the library version are already known.
    Listened listened({}, row.avfilter, row.width, 48);
    EXPECT_EQ(listened.lines.size(), row.told ? 1u : 0u) << row.label;
  }
  Listened listened({}, kDebianAvfilter, 854, 480);
  ASSERT_EQ(listened.lines.size(), 1u);
  EXPECT_EQ(listened.lines[0],
            "vadozadi: libavfilter 8.44.100 hands frei0r filters padded rows, so a frame 854 "
            "pixels wide (not a multiple of 16) comes out sheared; keep the size with -vf "
            "\"pad=ceil(iw/16)*16:ih:0:0,frei0r=...,crop=854:480:0:0\"");
}

TEST(FilterInstanceFailures, AFailedRenderPassesTheFrameAndSaysWhyOnce) {
  namespace rh = refhost;
  struct Row {
    const char* label;
    rh::Fault fault;
    const char* line;
  };
  // The codes 7 and 9 are arbitrary and must reappear in the message, which shows that the host's
  // own error is passed on. The thrown bad_alloc carries no code and is reported as error 4.
  const Row rows[] = {
      {"the scalar map's allocation throws",
       {.op = rh::HostOp::kNewWorld, .nth = 1, .action = rh::FaultAction::kThrowBadAlloc},
       "vadozadi: a frame failed to render (out of memory, error 4) and passes through "
       "unchanged; later failures of this filter are not reported"},
      {"the host refuses the iteration",
       {.op = rh::HostOp::kIterate8, .nth = 1, .code = 7},
       "vadozadi: a frame failed to render (host error, error 7) and passes through unchanged; "
       "later failures of this filter are not reported"},
      {"Params Setup fails, so no frame renders",
       {.op = rh::HostOp::kAddParam, .nth = 2, .code = 9, .command = kCmdParamsSetup},
       "vadozadi: a frame failed to render (host error, error 9) and passes through unchanged; "
       "later failures of this filter are not reported"},
  };
  const auto in = TestFrame();
  for (const Row& row : rows) {
    Listened listened([&](rh::Host& host) { host.AddFault(row.fault); });
    // The second frame must pass through as well, yet add no second line.
    for (int frame = 0; frame < 2; ++frame) {
      // Filled with a value unlike the input, so an output that was never written cannot pass for
      // a frame that was copied through.
      std::vector<std::uint32_t> out(in.size(), 0xDEADBEEFu);
      listened.instance.Update(in.data(), out.data());
      EXPECT_EQ(out, in) << row.label << ", frame " << frame;
    }
    ASSERT_EQ(listened.lines.size(), 1u) << row.label;
    EXPECT_EQ(listened.lines[0], row.line) << row.label;
  }
}

TEST(FilterInstanceFailures, ThreadsThatCannotStartLeaveTheWorkToThoseThatDid) {
  namespace rh = refhost;
  const auto in = TestFrame();
  Listened plain;
  std::vector<std::uint32_t> expected(in.size());
  plain.instance.Update(in.data(), expected.data());
  // If the effect left the frame as it was, a failed render that passes the input through would
  // look like a success below.
  ASSERT_NE(expected, in);

  struct Row {
    const char* label;
    int starts;  // threads that start before every further one fails
  };
  const Row rows[] = {{"no thread starts", 0}, {"two of seven start", 2}};
  for (const Row& row : rows) {
    // Shared, because the starter is copied into the pool's callable while the test reads the
    // counts afterwards; every copy must count in the same place.
    auto started = std::make_shared<int>(0);
    auto refused = std::make_shared<int>(0);
    const int allowed = row.starts;
    Listened starved({}, std::nullopt, kWidth, kHeight,
                     [started, refused, allowed](rh::HostOptions& options) {
                       // With 8 asked for and no thread started, a complete frame can only come
                       // from the calling thread, which is why the label counts seven starts.
                       options.pool = std::make_shared<rh::IterationPool>(
                           8, [started, refused, allowed](std::function<void()> run) {
                             if (*started >= allowed) {
                               ++*refused;
                               // The same exception std::thread throws when the system has no
                               // thread to give.
                               throw std::system_error(
                                   std::make_error_code(std::errc::resource_unavailable_try_again));
                             }
                             ++*started;
                             return std::thread(std::move(run));
                           });
                     });
    for (int frame = 0; frame < 2; ++frame) {
      std::vector<std::uint32_t> out(in.size(), 0xDEADBEEFu);
      starved.instance.Update(in.data(), out.data());
      // Equal to the full render and not to the input: a shortage of threads must cost neither
      // pixels nor the effect, on the second frame too.
      EXPECT_EQ(out, expected) << row.label << ", frame " << frame;
    }
    // Running short of threads is not a failed render, so the user is told nothing.
    EXPECT_TRUE(starved.lines.empty()) << row.label;
    // The pool did ask for more threads than it got: the frames above ran short of them.
    EXPECT_EQ(*started, allowed) << row.label;
    EXPECT_GT(*refused, 0) << row.label;
  }
}

}  // namespace
}  // namespace vadozadi::frei0r
