// SPDX-License-Identifier: MIT
// The threads the pixel iteration runs on: one pool that several hosts (frames in flight) may
// share, so that their iterations together use the machine's cores once.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <exception>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

#include "refhost/thread_start.h"

namespace vadozadi::refhost {

class IterationPool {
 public:
  // `threads`: the most threads one iteration runs on, the calling thread included (0: the
  // CPUs the process may use, UsableCpus). The threads - 1 workers start when an iteration
  // first wants them. A worker that cannot be started is not an error: the pool works with the
  // workers it has (with none, on the calling thread alone, giving the same results) and tries
  // again when a later iteration wants more.
  explicit IterationPool(std::int32_t threads = 0);
  IterationPool(std::int32_t threads, ThreadStarter start);
  // Joins the workers. No Run may be in progress, and the last owner must not let go of the pool
  // on one of its own workers (a worker cannot join itself).
  ~IterationPool();
  IterationPool(const IterationPool&) = delete;
  IterationPool& operator=(const IterationPool&) = delete;

  std::int32_t threads() const { return threads_; }
  // Workers started so far.
  std::int32_t workers() const;

  // Runs `work` on the calling thread and, at the same time, on up to `helpers` idle workers;
  // returns when every run has returned. Each run takes its share of the job from state they
  // share (a row counter) and returns when none is left, so a helper that has not begun by the
  // time the caller's own run returns is no longer needed: it is withdrawn, never waited for.
  // That keeps any number of callers (several hosts, or a run of work that itself calls Run)
  // free of deadlock even when every worker is busy with another caller's job. The first
  // exception of any run is rethrown here, after all runs have returned.
  void Run(std::int32_t helpers, const std::function<void()>& work);

 private:
  struct Job {
    const std::function<void()>* work = nullptr;
    std::int32_t unclaimed = 0;  // helper runs not yet begun
    std::int32_t active = 0;     // helper runs in progress
    std::exception_ptr error;
    std::condition_variable finished;
  };

  void StartWorkers(std::int32_t wanted);  // under mutex_
  void WorkerLoop();

  const std::int32_t threads_;
  const ThreadStarter start_;
  mutable std::mutex mutex_;
  std::condition_variable wake_;
  std::deque<Job*> queue_;  // jobs with unclaimed helper runs, oldest first
  std::vector<std::thread> workers_;
  bool stopping_ = false;
};

}  // namespace vadozadi::refhost
