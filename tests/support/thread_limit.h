// SPDX-License-Identifier: MIT
// A thread starter for tests that starts threads while fewer than `allowed` have been started
// (all of them when `allowed` is negative), then fails as a process at its limit of threads.
#pragma once

#include <atomic>
#include <functional>
#include <system_error>
#include <thread>
#include <utility>

#include "refhost/thread_start.h"

namespace vadozadi::testing {

struct ThreadLimit {
  std::atomic<int> allowed;
  std::atomic<int> started{0};
  std::atomic<int> refused{0};
  explicit ThreadLimit(int n) : allowed(n) {}

  refhost::ThreadStarter Starter() {
    return [this](std::function<void()> body) {
      if (allowed.load() >= 0 && started.load() >= allowed.load()) {
        ++refused;
        throw std::system_error(std::make_error_code(std::errc::resource_unavailable_try_again));
      }
      ++started;
      return std::thread(std::move(body));
    };
  }
};

}  // namespace vadozadi::testing
