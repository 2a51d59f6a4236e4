// SPDX-License-Identifier: MIT
// A latch on a mutex and a condition variable, for the tests that start threads together.
// std::latch waits through libstdc++'s atomic wait, which on Windows (no futex) falls back to a
// shared waiter pool whose wake-ups GCC 12 can lose (fixed in later releases): the concurrency
// tests then hang under Wine with no CPU in use.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <mutex>

namespace vadozadi::reliability {

class CountdownLatch {
 public:
  explicit CountdownLatch(std::ptrdiff_t count) : count_(count) {}
  CountdownLatch(const CountdownLatch&) = delete;
  CountdownLatch& operator=(const CountdownLatch&) = delete;

  void count_down(std::ptrdiff_t n = 1) {
    std::lock_guard<std::mutex> lock(mutex_);
    count_ -= n;
    if (count_ <= 0) reached_.notify_all();
  }
  void wait() {
    std::unique_lock<std::mutex> lock(mutex_);
    reached_.wait(lock, [this] { return count_ <= 0; });
  }
  void arrive_and_wait() {
    count_down();
    wait();
  }

 private:
  std::mutex mutex_;
  std::condition_variable reached_;
  std::ptrdiff_t count_;
};

}  // namespace vadozadi::reliability
