// SPDX-License-Identifier: MIT
// The host's audit catches a module that keeps what it took, and a user abort reaches the real
// module and comes back as its code, with the audit clean.
#include <gtest/gtest.h>

#include <string>

#include "hostapi/identity.h"
#include "tests/e2e/e2e_support.h"

namespace vadozadi::e2e {
namespace {

using refhost::Depth;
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
  // The ledger is kept by the strict host of the tests and by the production host alike.
  for (const AuditRow& row : rows) {
    for (const bool production : {false, true}) {
      SCOPED_TRACE(std::string(row.label) + (production ? ", production host" : ", strict host"));
      refhost::Host host(module,
                         production ? refhost::HostOptions::Production() : refhost::HostOptions{});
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
}

// ---------------------------------------------------------------------------------------
// The user's abort through the real module. Every failed host call, one at a time, and every
// refused suite are in tests/e2e/fault_sweep_test.cpp.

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
