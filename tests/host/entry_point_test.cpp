// SPDX-License-Identifier: MIT
// MainEntry against the scripted host: dispatch, About, Global Setup, exceptions to codes.
#include "host/entry_point.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <stdexcept>
#include <string>
#include <vector>

#include "hostapi/resource_holders.h"
#include "hostapi/version.h"
#include "tests/support/scripted_host.h"
#include "tests/support/test_names.h"

#if defined(__linux__)
#include <sys/mman.h>
#include <unistd.h>
#endif

namespace vadozadi {
namespace {

using test::HostCallKind;
using test::ScriptedHost;
using ::testing::ElementsAre;
using ::testing::IsEmpty;

// The version is the project's (hostapi/version.h); everything else is fixed text.
const std::string kAboutText = "Dadorira 1.8.9\rQK Vadozadi, v" + std::to_string(kMajorVersion) +
                               "." + std::to_string(kMinorVersion) +
                               "  (Win x64)\rCopyright (c) 2026 Vadozadi "
                               "contributors.\r\rMap colors to a shape defined by another layer.";

// ---------------------------------------------------------------------------------------
// Dispatch

class UnknownSelectorTest : public ::testing::TestWithParam<std::int32_t> {};

TEST_P(UnknownSelectorTest, ReturnsZeroAndTouchesNothing) {
  ScriptedHost host(kPixelFormat8, 2, 2);
  // The 0xA5 fill makes a stray write visible: storing zero or a default in a field changes its
  // bytes, which a zeroed block would hide from the memcmp below.
  std::memset(&host.out_data, 0xA5, sizeof host.out_data);
  OutputData before = host.out_data;
  EXPECT_EQ(host.Send(GetParam()), 0);
  EXPECT_EQ(std::memcmp(&before, &host.out_data, sizeof before), 0);
  EXPECT_THAT(host.calls, IsEmpty());
  // Nothing is read either: null blocks are fine.
  EXPECT_EQ(MainEntry(GetParam(), nullptr, nullptr, nullptr, nullptr, nullptr), 0);
}

// Every selector here must be one that MainEntry does not handle, so a value that gains a handler
// has to leave this list. The values -1 and 1 << 30 stand for negative and very large selectors.
INSTANTIATE_TEST_SUITE_P(Selectors, UnknownSelectorTest,
                         ::testing::Values(2, 3, 5, 6, 7, 8, 9, 10, 12, 13, 30, -1, 1 << 30));

// ---------------------------------------------------------------------------------------
// Global Setup

struct GlobalSetupCase {
  const char* label;
  // Flags as the host left them. The command must OR its own bits in, so each value after is the
  // value before with 0x02000000 set in the first word and 0x08000000 in the second.
  std::int32_t flags_before, flags2_before;
  std::int32_t flags_after, flags2_after;
};

class GlobalSetupTest : public ::testing::TestWithParam<GlobalSetupCase> {};

TEST_P(GlobalSetupTest, ReportsVersionAndAddsTheTwoFlagsKeepingTheHostsBits) {
  const GlobalSetupCase& c = GetParam();
  ScriptedHost host(kPixelFormat8, 2, 2);
  host.out_data.out_flags = c.flags_before;
  host.out_data.out_flags2 = c.flags2_before;
  // An arbitrary marker: Global Setup must leave the parameter count alone, so 42 has to be there
  // afterwards.
  host.out_data.num_params = 42;
  ASSERT_EQ(host.Send(kCmdGlobalSetup), 0);
  EXPECT_EQ(host.out_data.version, 0x000B0600u);
  EXPECT_EQ(host.out_data.out_flags, c.flags_after);
  EXPECT_EQ(host.out_data.out_flags2, c.flags2_after);
  EXPECT_EQ(host.out_data.num_params, 42);
  EXPECT_THAT(host.calls, IsEmpty());
}

// Each row rules out a wrong way of setting the bits. With host_bits, 0x401 | 0x02000000 gives
// 0x02000401, where a plain assignment would lose 0x401. With already_set, adding instead of
// OR-ing would give 0x04000000, and toggling would give 0.
INSTANTIATE_TEST_SUITE_P(Table, GlobalSetupTest,
                         ::testing::Values(GlobalSetupCase{"clear", 0, 0, 0x02000000, 0x08000000},
                                           GlobalSetupCase{"host_bits", 0x401, 0x10, 0x02000401,
                                                           0x08000010},
                                           GlobalSetupCase{"already_set", 0x02000000, 0x08000000,
                                                           0x02000000, 0x08000000},
                                           GlobalSetupCase{"all_ones", -1, -1, -1, -1}),
                         test::LabelName());

// A plain TEST may share the name GlobalSetupTest because the parameterized tests register under
// Table/GlobalSetupTest, so googletest sees two separate suites.
TEST(GlobalSetupTest, NullOutputBlockReturns516) {
  EXPECT_EQ(MainEntry(kCmdGlobalSetup, nullptr, nullptr, nullptr, nullptr, nullptr), 516);
}

// ---------------------------------------------------------------------------------------
// About

struct AboutCase {
  const char* label;
  std::string before;  // what the host's message buffer holds
  // The fixed text followed by the earlier content, limited to 255 characters.
  std::string after;
};

class AboutTest : public ::testing::TestWithParam<AboutCase> {};

TEST_P(AboutTest, WritesTheTextAppendingWhatTheBufferHeld) {
  const AboutCase& c = GetParam();
  ScriptedHost host(kPixelFormat8, 2, 2);
  // The memcpy below copies no terminator, so the zeros written here end the string. This holds as
  // long as the prefill is shorter than kMessageSize.
  std::memset(host.out_data.return_msg, 0, kMessageSize);
  std::memcpy(host.out_data.return_msg, c.before.data(), c.before.size());
  ASSERT_EQ(host.Send(kCmdAbout), 0);
  EXPECT_EQ(std::string(host.out_data.return_msg), c.after);
  ASSERT_EQ(host.calls.size(), 2u);
  // The earlier buffer content is the last argument, and its %.255s bounds how much of it is read
  // even when it has no terminator.
  EXPECT_EQ(host.calls[0].text, "print(%s\r%s, v%d.%d  (%s)\r%s%.255s)");
  EXPECT_EQ(host.calls[1].text, "print(%s)");
  // The second print is the one checked to write into the host's buffer. It passes the finished
  // text as an argument to %s, so a percent sign in that text is not taken for a conversion.
  EXPECT_EQ(host.calls[1].pointer, host.out_data.return_msg);
}

// With one-digit version numbers the fixed text has 134 characters. The long prefill makes that
// 334, so 121 of the 200 p's survive the cut at 255.
INSTANTIATE_TEST_SUITE_P(
    Table, AboutTest,
    ::testing::Values(AboutCase{"empty", "", kAboutText},
                      AboutCase{"prefilled", "\rHost note.", kAboutText + "\rHost note."},
                      // The whole text is cut at 255 characters.
                      AboutCase{"long_prefill", std::string(200, 'p'),
                                (kAboutText + std::string(200, 'p')).substr(0, 255)}),
    test::LabelName());

TEST(AboutTest, FullBufferWithoutTerminatorIsReadNoFurtherThan255Bytes) {
  ScriptedHost host(kPixelFormat8, 2, 2);
#if defined(__linux__)
  // The message buffer ends at an inaccessible page: any read past it faults.
  const long page = sysconf(_SC_PAGESIZE);
  // Two adjacent pages: the block goes at the end of the first, and the second is closed to access
  // below.
  void* pages = mmap(nullptr, static_cast<std::size_t>(2 * page), PROT_READ | PROT_WRITE,
                     MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  ASSERT_NE(pages, MAP_FAILED);
  auto* guard = static_cast<std::byte*>(pages) + page;
  ASSERT_EQ(mprotect(guard, static_cast<std::size_t>(page), PROT_NONE), 0);
  // The block's last byte is the last accessible one. Its alignment holds because the guard
  // address is page aligned and sizeof is a multiple of the type's alignment. The block must fit
  // in one page.
  auto* out_data = reinterpret_cast<OutputData*>(guard - sizeof(OutputData));
#else
  // Without the guard page this variant checks just the resulting text, not how far the read went.
  OutputData storage{};
  OutputData* out_data = &storage;
#endif
  std::memset(out_data, 0, sizeof(OutputData));
  // Every byte of the buffer is filled, so no terminator remains to stop an unbounded string read.
  std::memset(out_data->return_msg, 'x', kMessageSize);
  EXPECT_EQ(MainEntry(kCmdAbout, &host.in_data, out_data, nullptr, nullptr, nullptr), 0);
  // strnlen keeps the test itself inside the buffer should the call leave it unterminated.
  const std::string text(out_data->return_msg, strnlen(out_data->return_msg, kMessageSize));
  EXPECT_EQ(text.size(), 255u);
  EXPECT_EQ(text, (kAboutText + std::string(255, 'x')).substr(0, 255));
#if defined(__linux__)
  munmap(pages, static_cast<std::size_t>(2 * page));
#endif
}

TEST(AboutTest, MissingBlocksReturn516WithoutCallingThrough) {
  ScriptedHost host(kPixelFormat8, 2, 2);
  EXPECT_EQ(MainEntry(kCmdAbout, &host.in_data, nullptr, nullptr, nullptr, nullptr), 516);
  EXPECT_EQ(MainEntry(kCmdAbout, nullptr, &host.out_data, nullptr, nullptr, nullptr), 516);
  // This change stays in the host's input block, so it comes last; earlier it would give the null
  // output case a second reason to return 516.
  host.in_data.utils = nullptr;
  EXPECT_EQ(host.Send(kCmdAbout), 516);
  EXPECT_THAT(host.calls, IsEmpty());
}

// ---------------------------------------------------------------------------------------
// Params Setup and Render with missing blocks: 516, nothing called

// Which of MainEntry's block arguments a case passes as null.
enum class NullArgument { kNone, kInData, kOutData, kParams };

struct MissingBlockCase {
  const char* label;
  std::int32_t cmd;
  // The argument replaced by null in the call itself, as opposed to damage, which clears pointers
  // inside blocks that are still passed.
  NullArgument null_argument;
  std::function<void(ScriptedHost&)> damage;  // what the case takes out of the host's blocks
};

// googletest finds this overload by argument-dependent lookup and prints the label in failure
// messages instead of the raw bytes of the struct.
void PrintTo(const MissingBlockCase& c, std::ostream* os) { *os << c.label; }

class MissingBlockTest : public ::testing::TestWithParam<MissingBlockCase> {};

TEST_P(MissingBlockTest, Returns516WithoutAnyHostCall) {
  const MissingBlockCase& c = GetParam();
  ScriptedHost host(kPixelFormat8, 2, 2);
  // A marker for Params Setup, which must not report a parameter count when it fails. It is read
  // back from the host's own block, even in the case that passes a null output pointer.
  host.out_data.num_params = 99;
  c.damage(host);
  InputData* in_data = c.null_argument == NullArgument::kInData ? nullptr : &host.in_data;
  OutputData* out_data = c.null_argument == NullArgument::kOutData ? nullptr : &host.out_data;
  ParamDef** params = c.null_argument == NullArgument::kParams ? nullptr : host.params.data();
  // The output image is passed in every case, so a 516 cannot come from a missing output.
  EXPECT_EQ(MainEntry(c.cmd, in_data, out_data, params, host.OutputImage(), nullptr), 516);
  EXPECT_THAT(host.calls, IsEmpty());
  EXPECT_EQ(host.out_data.num_params, 99);
}

// For cases where the null argument alone is the missing block.
const auto kIntact = [](ScriptedHost&) {};

INSTANTIATE_TEST_SUITE_P(
    Table, MissingBlockTest,
    ::testing::Values(
        MissingBlockCase{"params_setup_null_in_data", kCmdParamsSetup, NullArgument::kInData,
                         kIntact},
        MissingBlockCase{"params_setup_null_out_data", kCmdParamsSetup, NullArgument::kOutData,
                         kIntact},
        MissingBlockCase{"params_setup_null_inter", kCmdParamsSetup, NullArgument::kNone,
                         [](ScriptedHost& h) { h.in_data.inter = nullptr; }},
        MissingBlockCase{"render_null_in_data", kCmdRender, NullArgument::kInData, kIntact},
        MissingBlockCase{"render_null_params", kCmdRender, NullArgument::kParams, kIntact},
        MissingBlockCase{"render_null_input_record", kCmdRender, NullArgument::kNone,
                         [](ScriptedHost& h) { h.params[0] = nullptr; }},
        MissingBlockCase{"render_null_inter", kCmdRender, NullArgument::kNone,
                         [](ScriptedHost& h) { h.in_data.inter = nullptr; }},
        MissingBlockCase{"render_null_utils", kCmdRender, NullArgument::kNone,
                         [](ScriptedHost& h) { h.in_data.utils = nullptr; }},
        MissingBlockCase{"render_null_progress", kCmdRender, NullArgument::kNone,
                         [](ScriptedHost& h) { h.inter.progress = nullptr; }},
        MissingBlockCase{"render_null_acquire", kCmdRender, NullArgument::kNone,
                         [](ScriptedHost& h) { h.basic.acquire_suite = nullptr; }},
        // A missing basic suite throws 516 before the pipeline runs.
        MissingBlockCase{"render_null_basic_suite", kCmdRender, NullArgument::kNone,
                         [](ScriptedHost& h) { h.in_data.basic_suite = nullptr; }}),
    test::LabelName());

// ---------------------------------------------------------------------------------------
// Exceptions become codes, with every holder released on the way out

TEST(RenderExceptionTest, OutOfMemoryFromTheIterationReturns4WithEverythingReleased) {
  ScriptedHost host(kPixelFormat8, 4, 3);
  host.SetFlowLayer(test::ImageBuffer::Make(4, 4, 3));
  // The exception starts inside the host's iteration call, when the render already holds suites
  // and a temporary world, so unwinding has something to release.
  host.ThrowBadAlloc(HostCallKind::kIterate8, 1);
  EXPECT_EQ(host.Send(kCmdRender), 4);
  EXPECT_EQ(host.Leaks(), "");
  // Release runs in reverse order of dependence: the world suite goes last because disposing of
  // the temporary world still needs it.
  EXPECT_THAT(host.LastCallTexts(3),
              ElementsAre("release(PF Iterate8 Suite, 1)", "dispose_world(world1)",
                          "release(PF World Suite, 2)"));
}

ErrorCode ThrowRuntimeError(EffectRef, std::int32_t, std::int32_t) {
  throw std::runtime_error("host failure");
}
// A host error code travelling as an exception must come back unchanged, unlike the runtime_error
// above, which carries no code and becomes 516.
ErrorCode ThrowErrorCode(EffectRef, std::int32_t, std::int32_t) { throw ThrownErrorCode{-1234}; }
ErrorCode ThrowInt(EffectRef, std::int32_t, std::int32_t) { throw 5; }

struct ThrowCase {
  const char* label;
  // Installed as the host's progress callback, so the throw passes through the render from inside
  // a host call.
  ErrorCode (*progress)(EffectRef, std::int32_t, std::int32_t);
  ErrorCode code;
};

class RenderThrowTest : public ::testing::TestWithParam<ThrowCase> {};

TEST_P(RenderThrowTest, ExceptionTypeDecidesTheCode) {
  ScriptedHost host(kPixelFormat8, 4, 3);
  host.inter.progress = GetParam().progress;
  EXPECT_EQ(host.Send(kCmdRender), GetParam().code);
  EXPECT_EQ(host.Leaks(), "");
  // The temporary world and the checked-out layer are both given back before the world suite,
  // whichever exception type ended the render.
  EXPECT_THAT(host.LastCallTexts(3),
              ElementsAre("dispose_world(world1)", "checkin(1)", "release(PF World Suite, 2)"));
}

INSTANTIATE_TEST_SUITE_P(Table, RenderThrowTest,
                         ::testing::Values(ThrowCase{"runtime_error", &ThrowRuntimeError, 516},
                                           ThrowCase{"host_error_code", &ThrowErrorCode, -1234},
                                           ThrowCase{"bare_int_code", &ThrowInt, 5}),
                         test::LabelName());

TEST(RenderExceptionTest, SuitesOfTheRenderAreReleasedEvenWhenTheHostRefusesAfterwards) {
  // The iteration suite is missing after the world suite went into the render's cache.
  ScriptedHost host(kPixelFormatFloat, 4, 3);
  host.OmitSuite(kIterateFloatSuiteName, 1);
  EXPECT_EQ(host.Send(kCmdRender), 516);
  EXPECT_EQ(host.Leaks(), "");
  // Leaks alone would also be empty if the render had refused before acquiring a suite. The count
  // shows that three were held and released.
  EXPECT_EQ(host.CallsOf(HostCallKind::kRelease).size(), 3u);
}

}  // namespace
}  // namespace vadozadi
