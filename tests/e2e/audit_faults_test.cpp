// SPDX-License-Identifier: MIT
// The host's audit catches a module that keeps what it took, and injected faults reach the
// real module and come back as the codes its failure handling promises, with the audit clean.
#include <gtest/gtest.h>

#include <string>

#include "host/identity.h"
#include "tests/e2e/e2e_support.h"

namespace vadozadi::e2e {
namespace {

using refhost::Depth;
using refhost::HostOp;
using refhost::OwnedImage;

// ---------------------------------------------------------------------------------------
// A deliberately careless module, linked in and driven through Module::FromFunctions.

enum class Misdeed : std::uint8_t {
  kNone,
  kKeepSuite,
  kReleaseTwice,
  kKeepCheckout,
  kCheckInUnknown,
  kKeepScratch,
  kDisposeForeign,
  kWrongEffectRef,
  kAskUnknownSuite,
};

// Which misdeed the next render commits; the careless module reads it, the test sets it.
Misdeed g_misdeed = Misdeed::kNone;

ErrorCode CarelessRender(InputData* in_data, Image* output) {
  const BasicSuite* basic = in_data->basic_suite;
  const void* suite = nullptr;
  switch (g_misdeed) {
    case Misdeed::kNone:
      return kErrNone;
    case Misdeed::kKeepSuite:
      return basic->acquire_suite(kWorldSuiteName, kWorldSuiteVersion, &suite);
    case Misdeed::kReleaseTwice:
      basic->acquire_suite(kWorldSuiteName, kWorldSuiteVersion, &suite);
      basic->release_suite(kWorldSuiteName, kWorldSuiteVersion);
      basic->release_suite(kWorldSuiteName, kWorldSuiteVersion);
      return kErrNone;
    case Misdeed::kKeepCheckout: {
      ParamDef param{};
      return in_data->inter->checkout_param(in_data->effect_ref, 1, 0, 1, 30, &param);
    }
    case Misdeed::kCheckInUnknown: {
      ParamDef param{};
      param.id = 1;
      in_data->inter->checkin_param(in_data->effect_ref, &param);
      return kErrNone;
    }
    case Misdeed::kKeepScratch:
    case Misdeed::kDisposeForeign: {
      basic->acquire_suite(kWorldSuiteName, kWorldSuiteVersion, &suite);
      const auto* world = static_cast<const WorldSuite2*>(suite);
      Image scratch{};
      world->new_world(in_data->effect_ref, 4, 4, 0, kPixelFormat8, &scratch);
      if (g_misdeed == Misdeed::kDisposeForeign) {
        world->dispose_world(in_data->effect_ref, output);
        world->dispose_world(in_data->effect_ref, &scratch);
      }
      basic->release_suite(kWorldSuiteName, kWorldSuiteVersion);
      return kErrNone;
    }
    case Misdeed::kWrongEffectRef:
      return in_data->inter->progress(nullptr, 1, 2);
    case Misdeed::kAskUnknownSuite:
      return basic->acquire_suite("PF No Such Suite", 1, &suite) == refhost::kErrUnknownSuite
                 ? kErrNone
                 : kErrInternal;
  }
  return kErrNone;
}

ErrorCode CarelessMain(std::int32_t cmd, InputData* in_data, OutputData* out_data, ParamDef**,
                       Image* output, void*) {
  if (cmd == kCmdParamsSetup) {
    ParamDef def{};
    def.id = 1;
    def.param_type = kParamLayer;
    std::snprintf(def.name, sizeof def.name, "Other Layer");
    def.u.layer.dephault = -1;
    const ErrorCode code = in_data->inter->add_param(in_data->effect_ref, -1, &def);
    out_data->num_params = 2;
    return code;
  }
  if (cmd == kCmdRender) return CarelessRender(in_data, output);
  return kErrNone;
}

ErrorCode CarelessRegistration(void* host_ptr, RegisterCallback callback) {
  return callback(host_ptr, "Careless", "Careless", "Test", "MainEntry",
                  static_cast<std::int32_t>(kEffectKind), 13, 28, 8, "");
}

struct AuditRow {
  const char* label;
  Misdeed misdeed;
  const char* breach;  // a part of the breach's text; null: clean
};

TEST(Audit, EachBreachIsReportedAndACarefulCommandIsClean) {
  const auto module = refhost::Module::FromFunctions(&CarelessMain, &CarelessRegistration);
  const AuditRow rows[] = {
      {"nothing taken", Misdeed::kNone, nullptr},
      {"suite kept", Misdeed::kKeepSuite, "suite 'PF World Suite' v2 acquired 1 times, released 0"},
      {"suite released twice", Misdeed::kReleaseTwice, "which is not acquired"},
      {"parameter kept", Misdeed::kKeepCheckout, "parameter 1 checked out and not checked in"},
      {"check-in without check-out", Misdeed::kCheckInUnknown, "which is not checked out"},
      {"scratch image kept", Misdeed::kKeepScratch, "scratch image of 4x4 not disposed"},
      {"foreign image disposed", Misdeed::kDisposeForeign, "did not allocate"},
      {"wrong effect reference", Misdeed::kWrongEffectRef, "wrong effect reference"},
      {"unknown suite refused without a breach", Misdeed::kAskUnknownSuite, nullptr},
  };
  for (const AuditRow& row : rows) {
    SCOPED_TRACE(row.label);
    refhost::Host host(module);
    ASSERT_TRUE(host.Setup().ok());
    g_misdeed = row.misdeed;
    const OwnedImage input = MakeImage(Pattern::kRamp, 4, 4, Depth::k8);
    OwnedImage output(4, 4, Depth::k8);
    const auto result = host.Render(input, output);
    g_misdeed = Misdeed::kNone;
    if (row.breach == nullptr) {
      EXPECT_TRUE(result.ok()) << result.code << " " << result.audit.Summary();
    } else {
      EXPECT_FALSE(result.ok());
      EXPECT_NE(result.audit.Summary().find(row.breach), std::string::npos)
          << result.audit.Summary();
      EXPECT_EQ(host.last_audit().Summary(), result.audit.Summary());
    }
    // The host takes back what the module kept: the next command starts clean.
    EXPECT_TRUE(host.Send(kCmdSequenceSetup).ok());
  }
}

// ---------------------------------------------------------------------------------------
// Faults through the real module.

struct FaultRow {
  const char* label;
  Depth depth;
  bool flow_layer;  // "Flow Layer" set to another image (else: no layer)
  refhost::Fault fault;
  ErrorCode expected;
};

TEST(Faults, RepresentativeFaultsReturnTheirCodesWithTheAuditClean) {
  using refhost::Fault;
  using refhost::FaultAction;
  const FaultRow rows[] = {
      // A scratch-image request that throws out of memory comes back as 4.
      {"new_world throws", Depth::k8, true,
       Fault{HostOp::kNewWorld, 1, 0, FaultAction::kThrowBadAlloc}, kErrOutOfMemory},
      {"new_world fails", Depth::k16, false, Fault{HostOp::kNewWorld, 1, 77}, 77},
      // One failed sample of 257: the render returns its code, the flow layer untouched.
      {"sample 5 fails", Depth::k8, true, Fault{HostOp::kAreaSample8, 5, 0x40}, 0x40},
      {"float sample 257 fails", Depth::kFloat, false, Fault{HostOp::kAreaSampleFloat, 257, 9}, 9},
      {"copy fails", Depth::k16, true, Fault{HostOp::kCopy, 1, 31}, 31},
      // The flow layer's check-in after the copy is the seventh check-in.
      {"check-in after the copy fails", Depth::k8, true, Fault{HostOp::kCheckinParam, 7, 12}, 12},
      // The six direct parameter check-outs' codes are not looked at.
      {"a direct check-out fails", Depth::k8, true, Fault{HostOp::kCheckoutParam, 2, 13}, kErrNone},
      {"flow layer check-out fails", Depth::kFloat, true, Fault{HostOp::kCheckoutParam, 7, 14}, 14},
      {"first progress answers non-zero", Depth::k8, false, Fault{HostOp::kProgress, 1, 21}, 21},
      {"second progress answers non-zero", Depth::k16, true, Fault{HostOp::kProgress, 2, 22}, 22},
      {"iteration fails", Depth::kFloat, true, Fault{HostOp::kIterateFloat, 1, 23}, 23},
      // End-of-scope disposal codes are ignored.
      {"dispose reports a failure", Depth::k8, false, Fault{HostOp::kDisposeWorld, 1, 24},
       kErrNone},
      // Suite acquisitions: the pixel-format query's (first) is answered from the flags;
      // the world suite for the map (second) is missing: 516.
      {"second acquisition fails", Depth::k8, true, Fault{HostOp::kAcquireSuite, 2, 25},
       kErrInternal},
  };
  for (const FaultRow& row : rows) {
    SCOPED_TRACE(row.label);
    auto host = MakeHost();
    const OwnedImage input = MakeImage(Pattern::kPhoto, 24, 16, row.depth);
    OwnedImage output(24, 16, row.depth);
    host->SetLayer("Flow Layer", row.flow_layer ? refhost::LayerSource::Of(
                                                      MakeImage(Pattern::kRings, 12, 8, row.depth))
                                                : refhost::LayerSource::None());
    host->AddFault(row.fault);
    const auto result = host->Render(input, output);
    EXPECT_EQ(result.code, row.expected);
    EXPECT_TRUE(result.audit.clean()) << result.audit.Summary();
    if (row.fault.op == HostOp::kAreaSample8 || row.fault.op == HostOp::kAreaSampleFloat) {
      const auto& calls = host->observations().calls;
      EXPECT_EQ(calls[static_cast<std::size_t>(row.fault.op)], 257) << "every sample is made";
      EXPECT_EQ(calls[static_cast<std::size_t>(HostOp::kCheckoutParam)], 6)
          << "the flow layer is never checked out";
    }
  }
}

TEST(Faults, RefusedSuites) {
  struct Row {
    const char* suite;
    Depth depth;
    ErrorCode expected;
  } rows[] = {
      {kWorldSuiteName, Depth::k8, kErrInternal},
      {kIterate8SuiteName, Depth::k8, kErrInternal},
      {kIterate16SuiteName, Depth::k16, kErrInternal},
      {kIterateFloatSuiteName, Depth::kFloat, kErrInternal},
      {kSamplingFloatSuiteName, Depth::kFloat, kErrInternal},
      {kSamplingFloatSuiteName, Depth::k8, kErrNone},  // not needed at 8 bits
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(std::string(row.suite) + " at " + refhost::DepthName(row.depth));
    auto host = MakeHost();
    host->RefuseSuite(row.suite);
    const OwnedImage input = MakeImage(Pattern::kPhoto, 20, 12, row.depth);
    OwnedImage output(20, 12, row.depth);
    const auto result = host->Render(input, output);
    EXPECT_EQ(result.code, row.expected);
    EXPECT_TRUE(result.audit.clean()) << result.audit.Summary();
  }
}

TEST(Faults, UserAbortDuringTheModuleOrTheIteration) {
  struct Row {
    std::int32_t at_call;
    std::size_t progress_calls;  // progress reports seen before the render ended
  } rows[] = {
      {1, 1},  // at 8192: no smoothing, no iteration
      {2, 2},  // at 32768
      {3, 3},  // the iteration's first row: it stops at once
      {7, 7},  // the iteration's fifth row
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.at_call);
    refhost::HostOptions options;
    options.threads = 1;
    auto host = MakeHost(options);
    host->SetUserAbort({row.at_call, 99});
    const OwnedImage input = MakeImage(Pattern::kPhoto, 16, 12, Depth::k8);
    OwnedImage output(16, 12, Depth::k8);
    const auto result = host->Render(input, output);
    EXPECT_EQ(result.code, 99);
    EXPECT_TRUE(result.audit.clean()) << result.audit.Summary();
    EXPECT_EQ(host->observations().progress.size(), row.progress_calls);
    EXPECT_EQ(host->observations().progress.back().answer, 99);
    EXPECT_EQ(host->observations().scratch_images.size(), 1u) << "the map is disposed of";
  }
}

}  // namespace
}  // namespace vadozadi::e2e
