// SPDX-License-Identifier: MIT
// The module's commands and threaded iteration through the reference host: the same image and
// progress on any number of threads.
#include <gtest/gtest.h>

#include <atomic>
#include <bit>
#include <cmath>
#include <cstring>
#include <functional>
#include <memory>
#include <mutex>
#include <set>
#include <system_error>
#include <thread>
#include <vector>

#include "hostapi/identity.h"
#include "tests/e2e/e2e_support.h"

namespace vadozadi::e2e {
namespace {

using refhost::Depth;
using refhost::OwnedImage;

// Renders one float image on a fresh host for each thread count and compares packed bytes. The
// list starts with 1, so the one-thread result fills the empty `first` and becomes the reference
// that the runs on 3 and 8 threads must equal; reordering the list changes what is compared with
// what.
TEST(Iteration, ThreadsGiveTheSameImageAndTheSameProgress) {
  const OwnedImage input = MakeImage(Pattern::kPhoto, 64, 40, Depth::kFloat);
  std::vector<std::uint8_t> first;
  std::vector<refhost::ProgressCall> first_progress;
  for (std::int32_t threads : {1, 3, 8}) {
    refhost::HostOptions options;
    options.threads = threads;
    auto host = MakeHost(options);
    OwnedImage output(64, 40, Depth::kFloat);
    ASSERT_TRUE(host->Render(input, output).ok());
    const auto& progress = host->observations().progress;
    // 8192 and 32768 of 65536 from the module, then one report per row from 1 to 40 of 40.
    ASSERT_EQ(progress.size(), 42u);
    EXPECT_EQ(progress[0].done, 8192);
    EXPECT_EQ(progress[1].done, 32768);
    // Entry i holds row report i - 1: index 2 must say 1 and index 41 must say 40. The counts must
    // rise one by one even when several threads finish rows at the same time.
    for (std::size_t i = 2; i < progress.size(); ++i) {
      EXPECT_TRUE(progress[i].from_iteration);
      EXPECT_EQ(progress[i].done, static_cast<std::int32_t>(i - 1));
      EXPECT_EQ(progress[i].total, 40);
    }
    if (first.empty()) {
      first = output.PackedBytes();
    } else {
      EXPECT_EQ(output.PackedBytes(), first) << threads << " threads";
    }
  }
}

// A pool whose thread starts fail once `allowed` threads are running, as under a process limit.
std::shared_ptr<refhost::IterationPool> PoolWithThreadLimit(std::int32_t threads, int allowed) {
  // Shared ownership keeps the counter alive inside the lambda after this function returns, and
  // copies of the lambda count against the same limit.
  auto started = std::make_shared<std::atomic<int>>(0);
  return std::make_shared<refhost::IterationPool>(
      threads, [started, allowed](std::function<void()> body) {
        // fetch_add gives the count before this attempt. With allowed = 2 the attempts see 0, 1
        // and 2, so two threads start and the third attempt throws. Refused attempts count too and
        // nothing is subtracted, so later attempts keep failing.
        if (started->fetch_add(1) >= allowed) {
          // The exception type and error code that std::thread's own constructor uses when the
          // system cannot create a thread.
          throw std::system_error(std::make_error_code(std::errc::resource_unavailable_try_again));
        }
        return std::thread(std::move(body));
      });
}

TEST(Iteration, ThreadsThatCannotStartLeaveTheImageAndTheProgressAsOnOneThread) {
  const OwnedImage input = MakeImage(Pattern::kPhoto, 48, 30, Depth::k16);
  refhost::HostOptions one_thread;
  one_thread.threads = 1;
  auto reference = MakeHost(one_thread);
  OwnedImage expected(48, 30, Depth::k16);
  ASSERT_TRUE(reference->Render(input, expected).ok());
  struct Case {
    const char* label;
    std::int32_t threads;
    int allowed;  // worker threads that can start
  };
  const Case cases[] = {
      {"no worker thread can start", 6, 0},
      {"two of five worker threads start", 6, 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    // The callback may run on several of the iteration's threads at once, so the set is filled
    // under a lock.
    std::mutex mutex;
    std::set<std::thread::id> reporters;  // the threads the iteration ran on
    refhost::HostOptions options;
    options.pool = PoolWithThreadLimit(c.threads, c.allowed);
    options.on_progress = [&](const refhost::ProgressCall& call) {
      std::lock_guard<std::mutex> lock(mutex);
      if (call.from_iteration) reporters.insert(std::this_thread::get_id());
    };
    auto host = MakeHost(options);
    for (int render = 0; render < 2; ++render) {  // the second asks for the threads again
      OwnedImage output(48, 30, Depth::k16);
      const auto result = host->Render(input, output);
      ASSERT_EQ(result.code, kErrNone);
      EXPECT_TRUE(result.audit.clean()) << result.audit.Summary();
      EXPECT_EQ(output.PackedBytes(), expected.PackedBytes());
      const auto& progress = host->observations().progress;
      const auto& alone = reference->observations().progress;
      // The reference rendered once and this host renders twice, so equal sizes in the second
      // round also require that the observations start afresh with each render.
      ASSERT_EQ(progress.size(), alone.size());
      for (std::size_t i = 0; i < progress.size(); ++i) {
        EXPECT_EQ(progress[i].done, alone[i].done) << i;
        EXPECT_EQ(progress[i].from_iteration, alone[i].from_iteration) << i;
      }
    }
    EXPECT_EQ(options.pool->workers(), c.allowed);
    // The thread that calls the render takes part in the iteration, hence the one on top of the
    // workers. With no workers the set must hold just the test's own thread.
    EXPECT_LE(static_cast<int>(reporters.size()), c.allowed + 1);
    if (c.allowed == 0) {
      EXPECT_EQ(reporters, std::set<std::thread::id>{std::this_thread::get_id()});
    }
  }
}

TEST(Commands, AboutAndGlobalSetup) {
  auto host = MakeHost();
  ASSERT_TRUE(host->About().ok());
  const std::string version =
      "v" + std::to_string(kMajorVersion) + "." + std::to_string(kMinorVersion);
  // rfind with position 0 can match only at the start of the text, so this is a prefix check that
  // does not search the rest.
  EXPECT_EQ(
      host->about_text().rfind("Dadorira 1.8.9\rQK Vadozadi, " + version + "  (Win x64)\r", 0), 0u)
      << host->about_text();
  EXPECT_NE(host->about_text().find(kDescription), std::string::npos);
  EXPECT_EQ(host->version(), PackVersion(static_cast<std::uint32_t>(kMajorVersion),
                                         static_cast<std::uint32_t>(kMinorVersion), 0, 3, 0));
  EXPECT_EQ(host->out_flags(), 0x02000000);
  EXPECT_EQ(host->out_flags2(), 0x08000000);
  for (std::int32_t selector : {2, 3, 5, 6, 10, 12, 99, -1}) {
    const auto result = host->Send(selector);
    EXPECT_EQ(result.code, kErrNone) << selector;
    EXPECT_TRUE(result.audit.clean()) << selector;
  }
}

}  // namespace
}  // namespace vadozadi::e2e
