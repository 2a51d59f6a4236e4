// SPDX-License-Identifier: MIT
// The scope-bound holders against the scripted host: every path gives back what it holds.
#include "hostapi/resource_holders.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <ostream>

#include <string>
#include <utility>
#include <vector>

#include "tests/support/scripted_host.h"
#include "tests/support/test_names.h"

namespace vadozadi {
namespace {

using test::HostCallKind;
using test::ScriptedHost;
using ::testing::ElementsAre;
using ::testing::ElementsAreArray;
using ::testing::IsEmpty;

// Runs the holders for suites, checked-out parameters and scratch images, and the pixel iteration
// functions, against a scripted host that logs calls and can refuse, answer null or throw. Many
// tests put the holder in an inner block, because what its destructor sends to the host is part of
// the result and the log must be read afterwards. A RenderContext owns the SuiteCache that scratch
// images acquire through, so it has to outlive them. ThrownCode turns a thrown error code into a
// value to compare.
ErrorCode ThrownCode(const std::function<void()>& action) {
  try {
    action();
  } catch (const ThrownErrorCode& error) {
    return error.code;
  }
  // Zero means that nothing was thrown. An exception of another type is not caught above and fails
  // the calling test.
  return 0;
}

// ---------------------------------------------------------------------------------------
// SuiteCache

TEST(SuiteCacheTest, NullBasicSuiteThrows516) {
  // The constructor itself throws, so a cache without a basic suite never comes into being.
  EXPECT_EQ(ThrownCode([] { SuiteCache cache(nullptr); }), 516);
}

TEST(SuiteCacheTest, AcquiresOncePerSlotAndReleasesOnceWithTheSameVersion) {
  ScriptedHost host(kPixelFormat8, 2, 2);
  {
    SuiteCache cache(&host.basic);
    const void* first = cache.Acquire(kWorldSuiteName, 2);
    EXPECT_EQ(first, &host.world_suite);
    // Answered from the slot: the log checked below holds a single acquire for this suite.
    EXPECT_EQ(cache.Acquire(kWorldSuiteName, 2), first);
    EXPECT_EQ(cache.Acquire(kIterate8SuiteName, 1), &host.iterate8_suite);
    EXPECT_EQ(cache.Acquire(kSamplingFloatSuiteName, 1), &host.sampling_float_suite);
    EXPECT_THAT(host.CallTexts(),
                ElementsAre("acquire(PF World Suite, 2)", "acquire(PF Iterate8 Suite, 1)",
                            "acquire(PF SamplingFloat Suite, 1)"));
    // Drops the acquires, so the comparison after the block sees just what the destructor sends.
    host.ClearCalls();
  }
  EXPECT_THAT(host.CallTexts(),
              ElementsAre("release(PF World Suite, 2)", "release(PF Iterate8 Suite, 1)",
                          "release(PF SamplingFloat Suite, 1)"));
  EXPECT_EQ(host.Leaks(), "");
}

TEST(SuiteCacheTest, ReleaseAllReleasesEachSuiteExactlyOnce) {
  ScriptedHost host(kPixelFormat8, 2, 2);
  {
    SuiteCache cache(&host.basic);
    cache.Acquire(kIterate16SuiteName, 1);
    cache.ReleaseAll();
    // The slot must be empty by now. Otherwise the destructor, which runs next, would release the
    // suite a second time.
    EXPECT_EQ(cache.Held(SuiteCache::kSlotIterate16), nullptr);
  }
  EXPECT_THAT(host.CallTexts(),
              ElementsAre("acquire(PF iterate16 Suite, 1)", "release(PF iterate16 Suite, 1)"));
}

// The ways a host can fail to supply a suite: a failure code, code 0 with a null table, or a table
// together with a failure code. A suite counts as acquired when the code is 0 and the table is not
// null.
enum class Refusal : std::uint8_t { kCode, kNullWithCode0, kTableWithCode };

struct MissingSuiteCase {
  const char* label;
  Refusal refusal;
};

class SuiteCacheMissingTest : public ::testing::TestWithParam<MissingSuiteCase> {};

// Whatever the refusal looks like, nothing is held and so nothing is released: a host that
// counts references would otherwise see the release of an acquisition it refused.
TEST_P(SuiteCacheMissingTest, Throws516AndLeavesTheSlotEmpty) {
  ScriptedHost host(kPixelFormat8, 2, 2);
  switch (GetParam().refusal) {
    case Refusal::kCode:
      // The host's own 77 must not come through; the caller sees 516 for every kind of refusal.
      host.OmitSuite(kWorldSuiteName, 2, 77);
      break;
    case Refusal::kNullWithCode0:
      host.NullSuite(kWorldSuiteName, 2);
      break;
    case Refusal::kTableWithCode:
      host.RefuseSuiteWithTable(kWorldSuiteName, 2, 77);
      break;
  }
  {
    SuiteCache cache(&host.basic);
    EXPECT_EQ(ThrownCode([&] { cache.Acquire(kWorldSuiteName, 2); }), 516);
    EXPECT_EQ(cache.Held(SuiteCache::kSlotWorld2), nullptr);
    // A second request asks the host again: nothing was cached.
    EXPECT_EQ(ThrownCode([&] { cache.Acquire(kWorldSuiteName, 2); }), 516);
  }
  // Read after the cache is gone, so a release sent by its destructor would show up as a third
  // entry.
  EXPECT_THAT(host.CallTexts(),
              ElementsAre("acquire(PF World Suite, 2)", "acquire(PF World Suite, 2)"));
}

INSTANTIATE_TEST_SUITE_P(
    Cases, SuiteCacheMissingTest,
    ::testing::Values(MissingSuiteCase{"refused", Refusal::kCode},
                      MissingSuiteCase{"null_with_code_0", Refusal::kNullWithCode0},
                      MissingSuiteCase{"table_with_failure_code", Refusal::kTableWithCode}),
    test::LabelName());

TEST(SuiteCacheTest, UnknownPairThrowsWithoutAskingTheHost) {
  ScriptedHost host(kPixelFormat8, 2, 2);
  SuiteCache cache(&host.basic);
  // Name and version are looked up together: the world suite is known with version 2, so version 1
  // is as unknown as a made-up name.
  EXPECT_EQ(ThrownCode([&] { cache.Acquire(kWorldSuiteName, 1); }), 516);
  EXPECT_EQ(ThrownCode([&] { cache.Acquire("PF Nonexistent Suite", 2); }), 516);
  EXPECT_THAT(host.calls, IsEmpty());
}

TEST(SuiteCacheTest, ThrowingReleaseDoesNotEscapeAndTheOtherSuitesAreStillReleased) {
  ScriptedHost host(kPixelFormat8, 2, 2);
  // The first of the two releases throws, which leaves one suite still to be released.
  host.ThrowBadAlloc(HostCallKind::kRelease, 1);
  // The cache is destroyed inside this block. Destructors are noexcept by default, so an exception
  // that got out of one would end the process and not merely fail the test.
  EXPECT_NO_THROW({
    SuiteCache cache(&host.basic);
    cache.Acquire(kWorldSuiteName, 2);
    cache.Acquire(kIterateFloatSuiteName, 1);
  });
  // The throwing release is counted as well, so 2 means the loop went on to the other suite.
  EXPECT_EQ(host.CallsOf(HostCallKind::kRelease).size(), 2u);
}

// ---------------------------------------------------------------------------------------
// ParamCheckout

TEST(ParamCheckoutTest, ChecksOutAtTheTimeCopiedWhenBuiltAndChecksInOnce) {
  ScriptedHost host(kPixelFormat8, 3, 2);
  host.SetFlowLayer(test::ImageBuffer::Make(4, 3, 2));
  RenderContext context = host.MakeRenderContext();
  {
    ParamCheckout holder(context, 1);
    // Later changes to the block do not reach a holder that exists already.
    host.in_data.current_time = 999;
    ASSERT_EQ(holder.CheckOut(), 0);
    const Image* layer = holder.Layer();
    ASSERT_NE(layer, nullptr);
    // The holder hands out the host's own pixels and makes no copy.
    EXPECT_EQ(layer->data, host.flow.image.data);
    EXPECT_EQ(layer->width, 3);
    EXPECT_EQ(holder.CheckIn(), 0);
    EXPECT_EQ(holder.Layer(), nullptr);
    // The second check-in returns 0 without reaching the host, and the end of the scope adds
    // nothing either.
    EXPECT_EQ(holder.CheckIn(), 0);
  }
  EXPECT_THAT(host.CallTexts(), ElementsAre("checkout(1)", "checkin(1)"));
  // The arguments are the index followed by the time values. The 100 is the time copied when the
  // holder was built; 999 here would mean it was read at check-out.
  EXPECT_THAT(host.calls[0].args, ElementsAre(1, 100, 1, 24));
  EXPECT_EQ(host.Leaks(), "");
}

// A host that fills the record and still reports failure.
ErrorCode WriteLayerThenFail(EffectRef, std::int32_t index, std::int32_t, std::int32_t,
                             std::uint32_t, ParamDef* param) {
  // Static, so the pointer left in the record stays valid after this function returns.
  static std::uint8_t pixels[16];
  param->id = index;
  param->u.layer.image.data = pixels;
  param->u.layer.image.width = 2;
  return 9;
}

// Each row: the host's answers, the holder's calls with the codes they return, the state the
// holder is left in, and every host call, the end of the holder's scope included.
enum class Step { kCheckOut, kCheckIn };
// kNotChecked is for index 3, which is a slider, so asking for its layer would say nothing useful.
enum class LayerAfter { kNone, kHeld, kNotChecked };

struct CheckoutCase {
  const char* label;
  std::function<void(ScriptedHost&)> host_setup;
  std::int32_t index;
  std::vector<std::pair<Step, ErrorCode>> steps;
  // True means the end of the scope still owes the host a check-in, which then appears last in
  // calls.
  bool out_after;  // checked_out() after the steps
  LayerAfter layer;
  std::vector<std::string> calls;
};

// GoogleTest finds this by argument-dependent lookup and prints the label; without it a failure
// would dump the raw bytes of the struct.
void PrintTo(const CheckoutCase& c, std::ostream* os) { *os << c.label; }

class ParamCheckoutStepsTest : public ::testing::TestWithParam<CheckoutCase> {};

TEST_P(ParamCheckoutStepsTest, CodesStateAndHostCalls) {
  const CheckoutCase& c = GetParam();
  ScriptedHost host(kPixelFormat8, 3, 2);
  host.SetFlowLayer(test::ImageBuffer::Make(4, 3, 2));
  c.host_setup(host);
  {
    RenderContext context = host.MakeRenderContext();
    ParamCheckout holder(context, c.index);
    for (const auto& [step, code] : c.steps) {
      // The steps share one holder, so each code depends on the state the earlier steps left.
      EXPECT_EQ(step == Step::kCheckOut ? holder.CheckOut() : holder.CheckIn(), code);
    }
    EXPECT_EQ(holder.checked_out(), c.out_after);
    if (c.layer != LayerAfter::kNotChecked) {
      // Compares two yes-or-no answers, so a layer that is present when none is expected fails as
      // well.
      EXPECT_EQ(holder.Layer() != nullptr, c.layer == LayerAfter::kHeld);
    }
    if (!c.out_after) {
      // Not checked out: the record holds nothing, whatever the host wrote into it.
      const ParamDef zero{};
      EXPECT_EQ(std::memcmp(&holder.record(), &zero, sizeof(ParamDef)), 0);
    }
  }
  // The holder and its context are gone here, so a check-in made by the destructor is part of the
  // list.
  EXPECT_THAT(host.CallTexts(), ElementsAreArray(c.calls));
}

// For the rows that need no change to the host beyond the flow layer set by the test.
const auto kAsBuilt = [](ScriptedHost&) {};

// A check-out on a holder that is already out checks in first. When that check-in fails with 31,
// the second check-out returns 31 and never asks the host for the parameter. The holder still ends
// up not checked out, because a failed check-in counts as done, so the log stops at one checkout
// and one checkin.
INSTANTIATE_TEST_SUITE_P(
    Cases, ParamCheckoutStepsTest,
    ::testing::Values(
        CheckoutCase{"check_in_before_check_out_calls_nothing",
                     kAsBuilt,
                     1,
                     {{Step::kCheckIn, 0}},
                     false,
                     LayerAfter::kNone,
                     {}},
        CheckoutCase{"layer_without_pixels_gives_none",
                     [](ScriptedHost& h) { h.ClearFlowLayer(); },
                     1,
                     {{Step::kCheckOut, 0}},
                     true,
                     LayerAfter::kNone,
                     {"checkout(1)", "checkin(1)"}},
        CheckoutCase{"end_of_scope_checks_in_what_is_still_out",
                     kAsBuilt,
                     3,
                     {{Step::kCheckOut, 0}},
                     true,
                     LayerAfter::kNotChecked,
                     {"checkout(3)", "checkin(3)"}},
        CheckoutCase{"second_check_out_checks_in_and_out_again",
                     kAsBuilt,
                     1,
                     {{Step::kCheckOut, 0}, {Step::kCheckOut, 0}},
                     true,
                     LayerAfter::kHeld,
                     {"checkout(1)", "checkin(1)", "checkout(1)", "checkin(1)"}},
        CheckoutCase{"second_check_out_whose_check_in_fails_returns_its_code",
                     [](ScriptedHost& h) { h.FailCall(HostCallKind::kCheckin, 1, 31); },
                     1,
                     {{Step::kCheckOut, 0}, {Step::kCheckOut, 31}},
                     false,
                     LayerAfter::kNone,
                     {"checkout(1)", "checkin(1)"}},
        CheckoutCase{"failed_check_out_leaves_nothing_to_check_in",
                     [](ScriptedHost& h) { h.FailCall(HostCallKind::kCheckout, 1, 12); },
                     1,
                     {{Step::kCheckOut, 12}},
                     false,
                     LayerAfter::kNone,
                     {"checkout(1)"}},
        // The host's own check-out fills the record and fails; no call is recorded, and the
        // end of scope checks in nothing.
        CheckoutCase{"failed_check_out_that_wrote_the_record_leaves_it_zero",
                     [](ScriptedHost& h) { h.inter.checkout_param = &WriteLayerThenFail; },
                     1,
                     {{Step::kCheckOut, 9}},
                     false,
                     LayerAfter::kNone,
                     {}},
        CheckoutCase{"failed_check_in_still_counts_as_checked_in",
                     [](ScriptedHost& h) { h.FailCall(HostCallKind::kCheckin, 1, 40); },
                     1,
                     {{Step::kCheckOut, 0}, {Step::kCheckIn, 40}},
                     false,
                     LayerAfter::kNone,
                     {"checkout(1)", "checkin(1)"}}),
    test::LabelName());

TEST(ParamCheckoutTest, ThrowingCheckInAtEndOfScopeDoesNotEscape) {
  ScriptedHost host(kPixelFormat8, 2, 2);
  host.ThrowBadAlloc(HostCallKind::kCheckin, 1);
  EXPECT_NO_THROW({
    RenderContext context = host.MakeRenderContext();
    ParamCheckout holder(context, 1);
    ASSERT_EQ(holder.CheckOut(), 0);
  });
  // One call, although it threw: the check-in is not tried again.
  EXPECT_EQ(host.CallsOf(HostCallKind::kCheckin).size(), 1u);
}

// ---------------------------------------------------------------------------------------
// ScratchImage

TEST(ScratchImageTest, NothingAllocatedDisposesWithoutAcquiringAnySuite) {
  ScriptedHost host(kPixelFormat8, 2, 2);
  {
    RenderContext context = host.MakeRenderContext();
    ScratchImage holder(context);
    EXPECT_EQ(holder.Get(), nullptr);
    EXPECT_EQ(holder.format(), kPixelFormatUnknown);
    EXPECT_EQ(holder.Dispose(), 0);
  }
  // The world suite is requested on the first allocation, so a holder that was never used costs no
  // host call, not even through its destructor.
  EXPECT_THAT(host.calls, IsEmpty());
}

TEST(ScratchImageTest, AllocatesThroughTheRenderCacheAndDisposesAtEndOfScope) {
  ScriptedHost host(kPixelFormat8, 2, 2);
  {
    RenderContext context = host.MakeRenderContext();
    {
      ScratchImage holder(context);
      // The last argument is passed on to the host and shows up as the 1 in new_world(5, 3, 1,
      // ae16).
      ASSERT_EQ(holder.Allocate(5, 3, kPixelFormat16, true), 0);
      const Image* image = holder.Get();
      ASSERT_NE(image, nullptr);
      EXPECT_EQ(image->data, host.worlds[0].image.data);
      EXPECT_EQ(image->width, 5);
      EXPECT_EQ(image->height, 3);
      EXPECT_EQ(holder.format(), kPixelFormat16);
      EXPECT_EQ(context.suites.Held(SuiteCache::kSlotWorld2), &host.world_suite);
    }
    // The image is disposed with the inner block, but the suite stays acquired because the
    // context's cache holds it.
    EXPECT_THAT(host.CallTexts(), ElementsAre("acquire(PF World Suite, 2)",
                                              "new_world(5, 3, 1, ae16)", "dispose_world(world1)"));
  }
  EXPECT_EQ(host.CallTexts().back(), "release(PF World Suite, 2)");
  EXPECT_EQ(host.Leaks(), "");
}

TEST(ScratchImageTest, AllocateOnAnAllocatedHolderDisposesTheOldImageFirst) {
  ScriptedHost host(kPixelFormat8, 2, 2);
  RenderContext context = host.MakeRenderContext();
  ScratchImage holder(context);
  ASSERT_EQ(holder.Allocate(2, 2, kPixelFormat8, false), 0);
  // The first image goes back before the second is requested, so the two never exist together. The
  // suite is already cached, hence the single acquire in the log.
  ASSERT_EQ(holder.Allocate(4, 4, kPixelFormatFloat, false), 0);
  EXPECT_THAT(host.CallTexts(),
              ElementsAre("acquire(PF World Suite, 2)", "new_world(2, 2, 0, argb)",
                          "dispose_world(world1)", "new_world(4, 4, 0, ae32)"));
  // The log above was read while the holder is alive, so world2 is not disposed in it yet.
  EXPECT_EQ(holder.Get()->data, host.worlds[1].image.data);
  EXPECT_EQ(holder.format(), kPixelFormatFloat);
}

TEST(ScratchImageTest, FailedAllocationOnANewHolderKeepsBadfAndDisposesNothing) {
  ScriptedHost host(kPixelFormat8, 2, 2);
  host.FailCall(HostCallKind::kNewWorld, 1, 4);
  {
    RenderContext context = host.MakeRenderContext();
    ScratchImage holder(context);
    // The host's code is returned, not thrown, and the format stays unknown although 8-bit was
    // asked for.
    EXPECT_EQ(holder.Allocate(2, 2, kPixelFormat8, false), 4);
    EXPECT_FALSE(holder.allocated());
    EXPECT_EQ(holder.Get(), nullptr);
    EXPECT_EQ(holder.format(), kPixelFormatUnknown);
  }
  EXPECT_EQ(host.CallsOf(HostCallKind::kDisposeWorld).size(), 0u);
}

TEST(ScratchImageTest, MissingWorldSuiteThrows516) {
  ScriptedHost host(kPixelFormat8, 2, 2);
  host.OmitSuite(kWorldSuiteName, 2);
  RenderContext context = host.MakeRenderContext();
  ScratchImage holder(context);
  // A suite that cannot be acquired is thrown as 516, unlike a refused allocation, whose code is
  // returned.
  EXPECT_EQ(ThrownCode([&] { holder.Allocate(2, 2, kPixelFormat8, false); }), 516);
  EXPECT_FALSE(holder.allocated());
}

TEST(ScratchImageTest, ImageWithoutPixelsIsHeldButNotHandedOut) {
  ScriptedHost host(kPixelFormat8, 2, 2);
  // The host reports success but leaves the pixel pointer null. The holder must still own such an
  // image, or it would never be disposed.
  host.worlds_without_pixels = true;
  {
    RenderContext context = host.MakeRenderContext();
    ScratchImage holder(context);
    ASSERT_EQ(holder.Allocate(2, 2, kPixelFormat8, false), 0);
    EXPECT_TRUE(holder.allocated());
    EXPECT_EQ(holder.Get(), nullptr);
  }
  EXPECT_EQ(host.Leaks(), "");
}

TEST(ScratchImageTest, FailedDisposeReturnsItsCodeAndClearsTheHolder) {
  ScriptedHost host(kPixelFormat8, 2, 2);
  host.FailCall(HostCallKind::kDisposeWorld, 1, 8);
  RenderContext context = host.MakeRenderContext();
  {
    ScratchImage holder(context);
    ASSERT_EQ(holder.Allocate(2, 2, kPixelFormat8, false), 0);
    // The holder lets go of the image even though the host reported 8, so the destructor does not
    // dispose it a second time.
    EXPECT_EQ(holder.Dispose(), 8);
    EXPECT_FALSE(holder.allocated());
    EXPECT_EQ(holder.Get(), nullptr);
    // Unlike the image, the format survives Dispose and still names the last allocation.
    EXPECT_EQ(holder.format(), kPixelFormat8);
  }
  EXPECT_EQ(host.CallsOf(HostCallKind::kDisposeWorld).size(), 1u);
}

TEST(ScratchImageTest, ThrowingDisposeAtEndOfScopeDoesNotEscape) {
  ScriptedHost host(kPixelFormat8, 2, 2);
  host.ThrowBadAlloc(HostCallKind::kDisposeWorld, 1);
  RenderContext context = host.MakeRenderContext();
  EXPECT_NO_THROW({
    ScratchImage holder(context);
    ASSERT_EQ(holder.Allocate(2, 2, kPixelFormat8, false), 0);
  });
  // The throwing call is the only attempt.
  EXPECT_EQ(host.CallsOf(HostCallKind::kDisposeWorld).size(), 1u);
}

// ---------------------------------------------------------------------------------------
// Pixel iteration

ErrorCode CountPixel8(void* refcon, std::int32_t, std::int32_t, Pixel8*, Pixel8* out) {
  // The refcon arrives as the caller's int, so the count shows how often the callback ran.
  ++*static_cast<int*>(refcon);
  out->alpha = 7;
  return 0;
}
ErrorCode CountPixel16(void* refcon, std::int32_t, std::int32_t, Pixel16*, Pixel16* out) {
  ++*static_cast<int*>(refcon);
  out->alpha = 7;
  return 0;
}
ErrorCode CountPixelF(void* refcon, std::int32_t, std::int32_t, PixelF*, PixelF* out) {
  ++*static_cast<int*>(refcon);
  out->alpha = 7;
  return 0;
}

struct IterateCase {
  const char* label;
  PixelFormat format;
  // Used both to build the expected log text and, in the test without a suite, to tell the host
  // what to omit.
  const char* suite;
  HostCallKind kind;
  const char* call;
};

class IteratePixelsTest : public ::testing::TestWithParam<IterateCase> {
 protected:
  static ErrorCode Run(ScriptedHost& host, int* count) {
    const Rect area{0, 0, 1, 1};
    // The kind selects the function and the matching callback. It has to agree with the row's
    // format, because the host's images are made in that format.
    switch (GetParam().kind) {
      case HostCallKind::kIterate8:
        return IteratePixels8(&host.in_data, 3, 9, &host.input.image, &area, count, &CountPixel8,
                              &host.output.image);
      case HostCallKind::kIterate16:
        return IteratePixels16(&host.in_data, 3, 9, &host.input.image, &area, count, &CountPixel16,
                               &host.output.image);
      default:
        return IteratePixelsFloat(&host.in_data, 3, 9, &host.input.image, &area, count,
                                  &CountPixelF, &host.output.image);
    }
  }
};

TEST_P(IteratePixelsTest, AcquiresIteratesWithTheArgumentsUnchangedAndReleases) {
  ScriptedHost host(GetParam().format, 3, 2);
  int count = 0;
  EXPECT_EQ(Run(host, &count), 0);
  // The tail shared by the acquire and release entries, for example "PF Iterate8 Suite, 1)".
  const std::string suite = std::string(GetParam().suite) + ", 1)";
  EXPECT_THAT(
      host.CallTexts(),
      ElementsAre("acquire(" + suite, std::string(GetParam().call) + "(3, 9, input, area, output)",
                  "release(" + suite));
  // Entry 1 is the iteration, between acquire and release. Its refcon must be the very address
  // passed in, which the log text does not show.
  EXPECT_EQ(host.calls[1].args[2], reinterpret_cast<std::intptr_t>(&count));
  // 3 x 2 = 6 pixels, the whole image, although the area is 0, 0, 1, 1: here the area is just an
  // argument that has to arrive unchanged.
  EXPECT_EQ(count, 6);
}

TEST_P(IteratePixelsTest, ReturnsTheIterationCode) {
  ScriptedHost host(GetParam().format, 3, 2);
  host.FailCall(GetParam().kind, 1, 1234);
  int count = 0;
  EXPECT_EQ(Run(host, &count), 1234);
  // An iteration that fails must still release the suite acquired for it.
  EXPECT_EQ(host.Leaks(), "");
}

TEST_P(IteratePixelsTest, MissingSuiteThrows516WithNothingHeld) {
  ScriptedHost host(GetParam().format, 3, 2);
  host.OmitSuite(GetParam().suite, 1);
  int count = 0;
  EXPECT_EQ(ThrownCode([&] { Run(host, &count); }), 516);
  // The exception comes before the iteration starts, so the callback has not run.
  EXPECT_EQ(count, 0);
  EXPECT_EQ(host.CallsOf(HostCallKind::kRelease).size(), 0u);
}

INSTANTIATE_TEST_SUITE_P(Depths, IteratePixelsTest,
                         ::testing::Values(IterateCase{"argb", kPixelFormat8, kIterate8SuiteName,
                                                       HostCallKind::kIterate8, "iterate8"},
                                           IterateCase{"ae16", kPixelFormat16, kIterate16SuiteName,
                                                       HostCallKind::kIterate16, "iterate16"},
                                           IterateCase{
                                               "ae32", kPixelFormatFloat, kIterateFloatSuiteName,
                                               HostCallKind::kIterateFloat, "iterate_float"}),
                         test::LabelName());

}  // namespace
}  // namespace vadozadi
