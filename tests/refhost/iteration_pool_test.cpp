// SPDX-License-Identifier: MIT
// The iteration pool: every share of a job done once on no more threads than allowed, when
// threads cannot be started, with several callers at once, nested, and with a failing run.
// Run under ThreadSanitizer by the tsan preset.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <future>
#include <memory>
#include <mutex>
#include <set>
#include <stdexcept>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include "refhost/iteration_pool.h"
#include "tests/support/countdown_latch.h"
#include "tests/support/thread_limit.h"

namespace vadozadi {
namespace {

using refhost::IterationPool;

using testing::ThreadLimit;

// A job of `items` shares taken from one counter, as the pixel iteration takes rows; records
// how often each share was done and on which threads.
struct Shares {
  explicit Shares(int items) : done(static_cast<std::size_t>(items)) {}
  std::atomic<int> next{0};
  std::vector<std::atomic<int>> done;
  std::mutex mutex;
  std::set<std::thread::id> threads;

  std::function<void()> Work() {
    return [this] {
      {
        std::lock_guard<std::mutex> lock(mutex);
        threads.insert(std::this_thread::get_id());
      }
      for (;;) {
        const int i = next.fetch_add(1);
        if (i >= static_cast<int>(done.size())) return;
        ++done[static_cast<std::size_t>(i)];
        std::this_thread::yield();  // give the other runs a chance to take shares
      }
    };
  }
  bool EachDoneOnce() const {
    for (const auto& d : done) {
      if (d.load() != 1) return false;
    }
    return true;
  }
};

TEST(IterationPool, EveryShareOnceOnTheThreadsItCanGet) {
  struct Case {
    const char* label;
    std::int32_t threads;
    std::int32_t helpers;
    int thread_limit;               // threads the starter may start
    std::int32_t expected_workers;  // after the run
  };
  const Case cases[] = {
      {"one thread: no worker", 1, 7, 100, 0},
      {"four threads, three helpers", 4, 3, 100, 3},
      {"fewer helpers than workers start fewer", 8, 2, 100, 2},
      {"more helpers than threads allow", 3, 10, 100, 2},
      {"no thread can be started: the caller alone", 4, 3, 0, 0},
      {"some threads can be started", 6, 5, 2, 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    ThreadLimit limit(c.thread_limit);
    IterationPool pool(c.threads, limit.Starter());
    Shares shares(200);
    pool.Run(c.helpers, shares.Work());
    EXPECT_TRUE(shares.EachDoneOnce());
    EXPECT_EQ(pool.workers(), c.expected_workers);
    EXPECT_LE(static_cast<std::int32_t>(shares.threads.size()), c.expected_workers + 1);
    if (c.expected_workers == 0) {
      EXPECT_EQ(shares.threads, std::set<std::thread::id>{std::this_thread::get_id()});
    }
  }
}

TEST(IterationPool, RefusedThreadsAreAskedForAgainByALaterRun) {
  ThreadLimit limit(1);
  IterationPool pool(4, limit.Starter());
  Shares first(50);
  pool.Run(3, first.Work());
  EXPECT_TRUE(first.EachDoneOnce());
  EXPECT_EQ(pool.workers(), 1);
  EXPECT_EQ(limit.refused.load(), 1);
  limit.allowed = 100;  // the limit is lifted
  Shares second(50);
  pool.Run(3, second.Work());
  EXPECT_TRUE(second.EachDoneOnce());
  EXPECT_EQ(pool.workers(), 3);
}

TEST(IterationPool, SeveralCallersAtOnceShareTheWorkers) {
  IterationPool pool(3);
  constexpr int kCallers = 6;
  std::vector<std::unique_ptr<Shares>> jobs;
  for (int i = 0; i < kCallers; ++i) jobs.push_back(std::make_unique<Shares>(300 + 17 * i));
  reliability::CountdownLatch start(kCallers);
  std::vector<std::thread> callers;
  for (int i = 0; i < kCallers; ++i) {
    callers.emplace_back([&, i] {
      start.arrive_and_wait();
      for (int round = 0; round < 5; ++round) {
        Shares shares(40 + i);
        pool.Run(2, shares.Work());
        EXPECT_TRUE(shares.EachDoneOnce()) << "caller " << i << ", round " << round;
      }
      pool.Run(2, jobs[static_cast<std::size_t>(i)]->Work());
    });
  }
  for (auto& t : callers) t.join();
  for (int i = 0; i < kCallers; ++i) EXPECT_TRUE(jobs[static_cast<std::size_t>(i)]->EachDoneOnce());
  EXPECT_EQ(pool.workers(), 2);
}

TEST(IterationPool, ACallerFinishesAloneWhileEveryWorkerIsBusyElsewhere) {
  IterationPool pool(2);  // one worker
  reliability::CountdownLatch both_inside(2);
  std::promise<void> release;
  std::shared_future<void> released = release.get_future().share();
  std::thread blocker([&] {
    // Both runs of this job (the caller's and the worker's) stay until released.
    pool.Run(1, [&] {
      both_inside.count_down();
      released.wait();
    });
  });
  both_inside.wait();
  Shares shares(100);
  auto other = std::async(std::launch::async, [&] { pool.Run(1, shares.Work()); });
  // Not a speed limit: a caller that waited for the busy worker would never return.
  const bool finished = other.wait_for(std::chrono::seconds(60)) == std::future_status::ready;
  release.set_value();
  blocker.join();
  other.wait();
  EXPECT_TRUE(finished) << "a caller waited for a worker busy with another job";
  EXPECT_TRUE(shares.EachDoneOnce());
}

TEST(IterationPool, ARunMayItselfRunOnThePool) {
  IterationPool pool(4);
  constexpr int kOuter = 12;
  std::atomic<int> next_outer{0};
  std::vector<std::unique_ptr<Shares>> inner;
  for (int i = 0; i < kOuter; ++i) inner.push_back(std::make_unique<Shares>(64));
  // The outer job stands for frames in flight, each of which iterates on the same pool.
  pool.Run(3, [&] {
    for (;;) {
      const int i = next_outer.fetch_add(1);
      if (i >= kOuter) return;
      pool.Run(3, inner[static_cast<std::size_t>(i)]->Work());
    }
  });
  for (int i = 0; i < kOuter; ++i)
    EXPECT_TRUE(inner[static_cast<std::size_t>(i)]->EachDoneOnce()) << i;
}

TEST(IterationPool, TheFirstFailureReachesTheCallerAfterEveryRunHasEnded) {
  IterationPool pool(4);
  for (const bool caller_fails : {false, true}) {
    SCOPED_TRACE(caller_fails ? "the caller's run fails" : "a worker's run fails");
    const std::thread::id caller = std::this_thread::get_id();
    std::atomic<int> running{0};
    reliability::CountdownLatch all_inside(4);
    auto work = [&] {
      ++running;
      all_inside.count_down();
      all_inside.wait();
      const bool mine = std::this_thread::get_id() == caller;
      --running;
      if (mine == caller_fails) throw std::runtime_error("share failed");
    };
    try {
      pool.Run(3, work);
      ADD_FAILURE() << "no exception reached the caller";
    } catch (const std::runtime_error& e) {
      EXPECT_STREQ(e.what(), "share failed");
    }
    EXPECT_EQ(running.load(), 0) << "the exception came before every run had ended";
    // The pool still serves after a failure.
    Shares shares(100);
    pool.Run(3, shares.Work());
    EXPECT_TRUE(shares.EachDoneOnce());
  }
}

}  // namespace
}  // namespace vadozadi
