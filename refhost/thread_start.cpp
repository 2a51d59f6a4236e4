// SPDX-License-Identifier: MIT
// Threads started, or refused without an error.
#include "refhost/thread_start.h"

#include <new>
#include <system_error>
#include <utility>

namespace vadozadi::refhost {

std::thread StartThread(std::function<void()> body) { return std::thread(std::move(body)); }

std::thread TryStartThread(const ThreadStarter& start, std::function<void()> body) {
  try {
    return (start ? start : ThreadStarter(&StartThread))(std::move(body));
  } catch (const std::system_error&) {
  } catch (const std::bad_alloc&) {
  }
  return {};
}

}  // namespace vadozadi::refhost
