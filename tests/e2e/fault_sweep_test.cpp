// SPDX-License-Identifier: MIT
// Fails every host call of a render in turn, through the loaded module, and checks the result.
//
// For each depth, with and without a flow layer, a clean render counts the host calls by
// operation; then each of those calls fails alone, one render per call. The expected result of
// each fault comes from one table keyed by host operation (and, where one operation plays
// several parts, by the part the failed call plays), and the host's audit must be clean after
// every render: whatever fails, every suite is released, every parameter checked in and every
// scratch image disposed.
#include <gtest/gtest.h>

#include <array>
#include <atomic>
#include <cstdint>
#include <iostream>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include "engine/pixels.h"
#include "hostapi/host_interface.h"
#include "refhost/refhost.h"

namespace vadozadi {
namespace {

using refhost::CommandResult;
using refhost::Depth;
using refhost::Fault;
using refhost::FaultAction;
using refhost::HostOp;
using refhost::LayerSource;
using refhost::OwnedImage;

std::atomic<std::int64_t> g_fault_points{0};

// Prints the number of fault points once every test has run.
class FaultPointCount : public ::testing::Environment {
 public:
  void TearDown() override { std::cout << "fault points tried: " << g_fault_points.load() << "\n"; }
};
const auto* const kFaultPointCount = ::testing::AddGlobalTestEnvironment(new FaultPointCount);

std::shared_ptr<const refhost::Module> LoadedModule() {
  static const std::shared_ptr<const refhost::Module> module =
      refhost::Module::Load(VADOZADI_MODULE_PATH);
  return module;
}

// A layer with every channel varying, so the palette, the map and the output all vary.
OwnedImage Gradient(std::int32_t width, std::int32_t height, Depth depth, int seed) {
  OwnedImage image(width, height, depth, refhost::ImageLayout{8, false});
  const double full = depth == Depth::k8 ? 255.0 : depth == Depth::k16 ? 32768.0 : 1.0;
  for (std::int32_t y = 0; y < height; ++y) {
    for (std::int32_t x = 0; x < width; ++x) {
      const int v = x * 7 + y * 13 + seed * 29;
      const auto channel = [&](int k) {
        const double t = static_cast<double>((v * (k + 3)) % 101) / 100.0;
        return depth == Depth::kFloat ? t * full : static_cast<double>(static_cast<int>(t * full));
      };
      image.SetChannels(x, y, {full, channel(0), channel(1), channel(2)});
    }
  }
  return image;
}

// What one failed call plays in the render, where an operation plays more than one part.
enum class Part : std::uint8_t {
  kOnly,                  // the operation has one part in a render
  kDirectParam,           // check-out or check-in of one of the six parameters read by value
  kFlowCheckout,          // the flow layer's check-out
  kFlowCheckinAfterCopy,  // the flow layer's check-in right after the host's copy
  kScopeEnd,              // give-back at the end of a holder's or cache's scope
  kFormatQuerySuite,      // "PF World Suite" acquired just to ask the output's pixel format
  kHeldSuite,             // a suite acquired through a cache: the map's, the iteration's, sampling
};

// How the render ends when that call fails.
enum class Outcome : std::uint8_t {
  kItsCode,         // the failed call's code travels back unchanged
  kIgnored,         // the render goes on and succeeds
  kMissingSuite,    // thrown as 516 and turned back into 516 at the entry point
  kFormatUnknown,   // the format stays "badf": 516 before any parameter is read
  kFormatFromFlag,  // the format comes from bit 0 of the output's flags
};

struct FaultRule {
  HostOp op;
  Part part;
  Outcome outcome;
};

// The failure tables of the pipeline, the holders and the entry point, as one table.
constexpr FaultRule kFaultRules[] = {
    {HostOp::kCheckoutParam, Part::kDirectParam, Outcome::kIgnored},
    {HostOp::kCheckoutParam, Part::kFlowCheckout, Outcome::kItsCode},
    {HostOp::kCheckinParam, Part::kDirectParam, Outcome::kIgnored},
    {HostOp::kCheckinParam, Part::kFlowCheckinAfterCopy, Outcome::kItsCode},
    {HostOp::kCheckinParam, Part::kScopeEnd, Outcome::kIgnored},
    // One failed sample: the OR of 256 zeros and its code.
    {HostOp::kAreaSample8, Part::kOnly, Outcome::kItsCode},
    {HostOp::kAreaSample16, Part::kOnly, Outcome::kItsCode},
    {HostOp::kAreaSampleFloat, Part::kOnly, Outcome::kItsCode},
    {HostOp::kCopy, Part::kOnly, Outcome::kItsCode},
    {HostOp::kProgress, Part::kOnly, Outcome::kItsCode},
    {HostOp::kAcquireSuite, Part::kFormatQuerySuite, Outcome::kFormatFromFlag},
    {HostOp::kAcquireSuite, Part::kHeldSuite, Outcome::kMissingSuite},
    {HostOp::kReleaseSuite, Part::kScopeEnd, Outcome::kIgnored},
    {HostOp::kNewWorld, Part::kOnly, Outcome::kItsCode},
    {HostOp::kDisposeWorld, Part::kScopeEnd, Outcome::kIgnored},
    // The query's code is not looked at; a host that wrote nothing leaves "badf".
    {HostOp::kGetPixelFormat, Part::kOnly, Outcome::kFormatUnknown},
    {HostOp::kIterate8, Part::kOnly, Outcome::kItsCode},
    {HostOp::kIterate16, Part::kOnly, Outcome::kItsCode},
    {HostOp::kIterateFloat, Part::kOnly, Outcome::kItsCode},
};

// Calls with no code to fail: square root and formatted print answer NaN and -1 when faulted,
// which is outside what a host does; they are left out of the sweep.
bool Faultable(HostOp op) { return op != HostOp::kSquareRoot && op != HostOp::kFormattedPrint; }

struct SweepCase {
  const char* label;
  Depth depth;
  bool flow_layer;  // a flow layer with pixels (else "no layer": the input is the flow source)
};

void PrintTo(const SweepCase& c, std::ostream* os) { *os << c.label; }

// The six parameters read by value come first: indices 3, 6, 4, 5, 7, 2.
constexpr std::int64_t kDirectParamCount = 6;

Part PartOf(const SweepCase& c, HostOp op, std::int64_t nth) {
  switch (op) {
    case HostOp::kCheckoutParam:
      return nth <= kDirectParamCount ? Part::kDirectParam : Part::kFlowCheckout;
    case HostOp::kCheckinParam:
      if (nth <= kDirectParamCount) return Part::kDirectParam;
      return c.flow_layer ? Part::kFlowCheckinAfterCopy : Part::kScopeEnd;
    case HostOp::kAcquireSuite:
      return nth == 1 ? Part::kFormatQuerySuite : Part::kHeldSuite;
    case HostOp::kReleaseSuite:
    case HostOp::kDisposeWorld:
      return Part::kScopeEnd;
    default:
      return Part::kOnly;
  }
}

const FaultRule* RuleFor(HostOp op, Part part) {
  for (const FaultRule& rule : kFaultRules) {
    if (rule.op == op && rule.part == part) return &rule;
  }
  return nullptr;
}

Depth DepthFromFlag(const OwnedImage& output) {
  return (output.record().flags & kImageFlagDeep) != 0 ? Depth::k16 : Depth::k8;
}

ErrorCode ExpectedCode(Outcome outcome, ErrorCode injected, const OwnedImage& output) {
  switch (outcome) {
    case Outcome::kItsCode:
      return injected;
    case Outcome::kIgnored:
      return kErrNone;
    case Outcome::kMissingSuite:
    case Outcome::kFormatUnknown:
      return kErrInternal;
    case Outcome::kFormatFromFlag:
      // The right variant when the flag tells the depth; a float image has no flag and runs
      // the 8-bit variant, whose samples the host refuses for a float layer.
      return DepthFromFlag(output) == output.depth() ? kErrNone : refhost::kErrBadArgument;
  }
  return -1;
}

constexpr std::int32_t kWidth = 24;
constexpr std::int32_t kHeight = 16;

class FaultSweep : public ::testing::TestWithParam<SweepCase> {
 protected:
  void SetUp() override {
    const SweepCase& c = GetParam();
    refhost::HostOptions options;
    options.threads = 2;
    host_ = std::make_unique<refhost::Host>(LoadedModule(), options);
    const CommandResult setup = host_->Setup();
    ASSERT_TRUE(setup.ok()) << setup.code << " " << setup.audit.Summary();
    host_->SetValue("Smoothness", {3.0, 0.0});
    host_->SetValue("Sample A", {2.0, 3.0});
    host_->SetValue("Sample B", {21.0, 12.0});
    host_->SetValue("Color Loop", {3.0, 0.0});
    host_->SetValue("Property", {6.0, 0.0});
    host_->SetLayer("Flow Layer", c.flow_layer
                                      ? LayerSource::Of(Gradient(kWidth, kHeight, c.depth, 5))
                                      : LayerSource::None());
    input_ = Gradient(kWidth, kHeight, c.depth, 1);
    output_ = OwnedImage(kWidth, kHeight, c.depth);
  }

  CommandResult Render() { return host_->Render(input_, output_, settings_); }

  std::unique_ptr<refhost::Host> host_;
  OwnedImage input_;
  OwnedImage output_;
  refhost::RenderSettings settings_;
};

TEST_P(FaultSweep, EveryFailedCallGivesTheTabledCodeAndACleanAudit) {
  const SweepCase& c = GetParam();
  const CommandResult clean = Render();
  ASSERT_EQ(clean.code, kErrNone);
  ASSERT_TRUE(clean.audit.clean()) << clean.audit.Summary();
  ASSERT_EQ(output_.CountPoisonPixels(), 0);
  const refhost::CallCounts calls = host_->observations().calls;
  const std::vector<std::string> suites = host_->observations().acquired_suites;
  // The shape this sweep relies on: six direct reads, then the flow layer.
  ASSERT_EQ(calls[static_cast<std::size_t>(HostOp::kCheckoutParam)], kDirectParamCount + 1);
  ASSERT_EQ(calls[static_cast<std::size_t>(HostOp::kCopy)], c.flow_layer ? 1 : 0);
  ASSERT_FALSE(suites.empty());
  ASSERT_EQ(suites.front(), std::string(kWorldSuiteName) + "/2");

  std::int64_t points = 0;
  for (std::size_t k = 0; k < refhost::kHostOpCount; ++k) {
    const auto op = static_cast<HostOp>(k);
    if (!Faultable(op)) continue;
    for (std::int64_t nth = 1; nth <= calls[k]; ++nth) {
      const Part part = PartOf(c, op, nth);
      const FaultRule* rule = RuleFor(op, part);
      ASSERT_NE(rule, nullptr) << "no rule for " << refhost::HostOpName(op) << " #" << nth;
      // A code of its own per fault point, so a code from another call cannot pass for it.
      const ErrorCode injected =
          0x10000 + static_cast<ErrorCode>(k) * 0x400 + static_cast<ErrorCode>(nth);
      host_->ClearFaults();
      host_->AddFault(
          Fault{op, static_cast<std::int32_t>(nth), injected, FaultAction::kFail, kCmdRender});
      const CommandResult result = Render();
      const ErrorCode expected = ExpectedCode(rule->outcome, injected, output_);
      const std::string where = std::string(refhost::HostOpName(op)) + " #" + std::to_string(nth);
      EXPECT_EQ(result.code, expected) << where;
      EXPECT_TRUE(result.audit.clean()) << where << ": " << result.audit.Summary();
      const refhost::CallCounts& seen = host_->observations().calls;
      if (rule->outcome == Outcome::kIgnored) {
        EXPECT_EQ(output_.CountPoisonPixels(), 0) << where << ": output not fully written";
      }
      if (op == HostOp::kAreaSample8 || op == HostOp::kAreaSample16 ||
          op == HostOp::kAreaSampleFloat) {
        // Every sample is still taken, and the flow layer is never touched.
        EXPECT_EQ(seen[k], calls[k]) << where;
        EXPECT_EQ(seen[static_cast<std::size_t>(HostOp::kCheckoutParam)], kDirectParamCount)
            << where;
      }
      if (rule->outcome == Outcome::kFormatUnknown) {
        EXPECT_EQ(seen[static_cast<std::size_t>(HostOp::kCheckoutParam)], 0)
            << where << ": a parameter was read after the format stayed unknown";
      }
      ++points;
    }
  }
  host_->ClearFaults();
  g_fault_points += points;
  std::cout << c.label << ": " << points << " fault points\n";
}

TEST_P(FaultSweep, SamplingCodesAreOredAndEverySampleIsTaken) {
  const SweepCase& c = GetParam();
  const HostOp sample = c.depth == Depth::k8    ? HostOp::kAreaSample8
                        : c.depth == Depth::k16 ? HostOp::kAreaSample16
                                                : HostOp::kAreaSampleFloat;
  host_->AddFault(Fault{sample, 5, 0x10, FaultAction::kFail, kCmdRender});
  host_->AddFault(Fault{sample, 200, 0x21, FaultAction::kFail, kCmdRender});
  host_->AddFault(Fault{sample, 257, 0x21, FaultAction::kFail, kCmdRender});
  const CommandResult result = Render();
  EXPECT_EQ(result.code, 0x31);
  EXPECT_TRUE(result.audit.clean()) << result.audit.Summary();
  const refhost::CallCounts& seen = host_->observations().calls;
  EXPECT_EQ(seen[static_cast<std::size_t>(sample)], kPaletteSampleCount);
  EXPECT_EQ(seen[static_cast<std::size_t>(HostOp::kCheckoutParam)], kDirectParamCount);
  EXPECT_EQ(seen[static_cast<std::size_t>(HostOp::kNewWorld)], 0);
  g_fault_points += 1;
}

// The one home of a scratch-image request that throws: every depth, with and without a flow
// layer, and the host's audit sees everything given back.
TEST_P(FaultSweep, ScratchImageRequestThatThrowsOutOfMemoryGivesFour) {
  host_->AddFault(Fault{HostOp::kNewWorld, 1, 0, FaultAction::kThrowBadAlloc, kCmdRender});
  const CommandResult result = Render();
  EXPECT_EQ(result.code, kErrOutOfMemory);
  EXPECT_TRUE(result.audit.clean()) << result.audit.Summary();
  EXPECT_EQ(host_->observations().calls[static_cast<std::size_t>(HostOp::kIterate8)] +
                host_->observations().calls[static_cast<std::size_t>(HostOp::kIterate16)] +
                host_->observations().calls[static_cast<std::size_t>(HostOp::kIterateFloat)],
            0);
  g_fault_points += 1;
}

// A host that does not offer a suite at all, rather than failing one acquisition.
struct RefusalCase {
  const char* suite;
  std::int32_t version;
  Depth depth;       // the render's depth: each refusal matters at one or more depths
  ErrorCode result;  // the render's result
  bool palette_built;
};

void PrintTo(const RefusalCase& c, std::ostream* os) {
  *os << c.suite << "/" << c.version << " at " << refhost::DepthName(c.depth);
}

class SuiteRefusal : public ::testing::TestWithParam<RefusalCase> {};

TEST_P(SuiteRefusal, RenderEndsWithTheTabledCodeAndGivesEverythingBack) {
  const RefusalCase& c = GetParam();
  refhost::Host host(LoadedModule(), refhost::HostOptions{});
  ASSERT_TRUE(host.Setup().ok());
  host.SetLayer("Flow Layer", LayerSource::Of(Gradient(kWidth, kHeight, c.depth, 3)));
  host.RefuseSuite(c.suite, c.version);
  const OwnedImage input = Gradient(kWidth, kHeight, c.depth, 2);
  OwnedImage output(kWidth, kHeight, c.depth);
  const CommandResult result = host.Render(input, output);
  EXPECT_EQ(result.code, c.result);
  EXPECT_TRUE(result.audit.clean()) << result.audit.Summary();
  const refhost::CallCounts& seen = host.observations().calls;
  const std::int64_t samples = seen[static_cast<std::size_t>(HostOp::kAreaSample8)] +
                               seen[static_cast<std::size_t>(HostOp::kAreaSample16)] +
                               seen[static_cast<std::size_t>(HostOp::kAreaSampleFloat)];
  EXPECT_EQ(samples, c.palette_built ? kPaletteSampleCount : 0);
  g_fault_points += 1;
}

// Without "PF World Suite" the format comes from the flag; the map then cannot be had (516),
// with the flow layer checked in. A float output has no flag: the 8-bit variant runs and the
// host refuses its samples of a float layer. Without the float sampling suite the float
// palette cannot start: 516 before the first sample.
INSTANTIATE_TEST_SUITE_P(
    Refusals, SuiteRefusal,
    ::testing::Values(RefusalCase{kWorldSuiteName, 2, Depth::k8, kErrInternal, true},
                      RefusalCase{kWorldSuiteName, 2, Depth::k16, kErrInternal, true},
                      RefusalCase{kWorldSuiteName, 2, Depth::kFloat, refhost::kErrBadArgument,
                                  true},
                      RefusalCase{kIterate8SuiteName, 1, Depth::k8, kErrInternal, true},
                      RefusalCase{kIterate16SuiteName, 1, Depth::k16, kErrInternal, true},
                      RefusalCase{kIterateFloatSuiteName, 1, Depth::kFloat, kErrInternal, true},
                      RefusalCase{kSamplingFloatSuiteName, 1, Depth::kFloat, kErrInternal, false},
                      // Suites of other depths are never asked for.
                      RefusalCase{kIterate16SuiteName, 1, Depth::k8, kErrNone, true},
                      RefusalCase{kSamplingFloatSuiteName, 1, Depth::k8, kErrNone, true},
                      RefusalCase{kSamplingFloatSuiteName, 1, Depth::k16, kErrNone, true}));

INSTANTIATE_TEST_SUITE_P(Renders, FaultSweep,
                         ::testing::Values(SweepCase{"depth8_no_flow_layer", Depth::k8, false},
                                           SweepCase{"depth8_flow_layer", Depth::k8, true},
                                           SweepCase{"depth16_no_flow_layer", Depth::k16, false},
                                           SweepCase{"depth16_flow_layer", Depth::k16, true},
                                           SweepCase{"float_no_flow_layer", Depth::kFloat, false},
                                           SweepCase{"float_flow_layer", Depth::kFloat, true}),
                         [](const ::testing::TestParamInfo<SweepCase>& row) {
                           return std::string(row.param.label);
                         });

// Params Setup stops at the first parameter the host refuses and returns its code unchanged;
// the parameters after it are never offered.
TEST(ParamsSetupFaults, EachRefusedParameterEndsTheCommandWithItsCode) {
  refhost::Host probe(LoadedModule(), refhost::HostOptions{});
  ASSERT_TRUE(probe.Setup().ok());
  const std::int64_t declared =
      probe.observations().calls[static_cast<std::size_t>(HostOp::kAddParam)];
  ASSERT_EQ(declared, 7);
  for (std::int32_t nth = 1; nth <= declared; ++nth) {
    refhost::Host host(LoadedModule(), refhost::HostOptions{});
    ASSERT_TRUE(host.GlobalSetup().ok());
    const ErrorCode injected = 0x20000 + nth;
    host.AddFault(Fault{HostOp::kAddParam, nth, injected, FaultAction::kFail, kCmdParamsSetup});
    const CommandResult result = host.ParamsSetup();
    EXPECT_EQ(result.code, injected) << "add_param #" << nth;
    EXPECT_EQ(host.observations().calls[static_cast<std::size_t>(HostOp::kAddParam)], nth);
    EXPECT_EQ(host.num_params(), 0) << "the parameter count was set after a refusal";
    g_fault_points += 1;
  }
}

}  // namespace
}  // namespace vadozadi
