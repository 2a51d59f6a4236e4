// SPDX-License-Identifier: MIT
// The shared iteration pool: lazily started workers, helper runs claimed from a queue and
// withdrawn once the caller's own run has finished.
#include "refhost/iteration_pool.h"

#include "refhost/usable_cpus.h"

#include <algorithm>
#include <new>
#include <system_error>
#include <utility>

namespace vadozadi::refhost {

namespace {

std::int32_t ResolveThreads(std::int32_t threads) { return threads > 0 ? threads : UsableCpus(); }

}  // namespace

IterationPool::IterationPool(std::int32_t threads) : IterationPool(threads, &StartThread) {}

IterationPool::IterationPool(std::int32_t threads, ThreadStarter start)
    : threads_(ResolveThreads(threads)), start_(start ? std::move(start) : &StartThread) {}

IterationPool::~IterationPool() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    stopping_ = true;
  }
  wake_.notify_all();
  for (auto& worker : workers_) worker.join();
}

std::int32_t IterationPool::workers() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return static_cast<std::int32_t>(workers_.size());
}

void IterationPool::StartWorkers(std::int32_t wanted) {
  wanted = std::min(wanted, threads_ - 1);
  while (static_cast<std::int32_t>(workers_.size()) < wanted) {
    try {
      // Room first, so that a started thread always finds its place (a joinable std::thread
      // destroyed unplaced would end the process).
      workers_.reserve(static_cast<std::size_t>(threads_ - 1));
    } catch (const std::bad_alloc&) {
      return;
    }
    std::thread worker = TryStartThread(start_, [this] { WorkerLoop(); });
    if (!worker.joinable()) return;  // the limit of threads is reached: work with those there are
    workers_.push_back(std::move(worker));
  }
}

void IterationPool::WorkerLoop() {
  std::unique_lock<std::mutex> lock(mutex_);
  for (;;) {
    wake_.wait(lock, [this] { return stopping_ || !queue_.empty(); });
    if (queue_.empty()) return;  // stopping, nothing left
    Job& job = *queue_.front();
    if (--job.unclaimed == 0) queue_.pop_front();
    ++job.active;
    lock.unlock();
    std::exception_ptr error;
    try {
      (*job.work)();
    } catch (...) {
      error = std::current_exception();
    }
    lock.lock();
    if (error && !job.error) job.error = error;
    if (--job.active == 0) job.finished.notify_all();
  }
}

void IterationPool::Run(std::int32_t helpers, const std::function<void()>& work) {
  Job job;
  job.work = &work;
  std::int32_t offered = 0;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    if (helpers > 0) StartWorkers(helpers);
    offered = std::min(helpers, static_cast<std::int32_t>(workers_.size()));
    job.unclaimed = offered;
    if (offered > 0) queue_.push_back(&job);
  }
  if (offered <= 0) {
    work();
    return;
  }
  if (offered == 1) {
    wake_.notify_one();
  } else {
    wake_.notify_all();
  }
  std::exception_ptr error;
  try {
    work();
  } catch (...) {
    error = std::current_exception();
  }
  std::unique_lock<std::mutex> lock(mutex_);
  if (job.unclaimed > 0) {
    queue_.erase(std::find(queue_.begin(), queue_.end(), &job));
    job.unclaimed = 0;
  }
  job.finished.wait(lock, [&] { return job.active == 0; });
  if (!error) error = job.error;
  lock.unlock();
  if (error) std::rethrow_exception(error);
}

}  // namespace vadozadi::refhost
