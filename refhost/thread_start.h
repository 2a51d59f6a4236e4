// SPDX-License-Identifier: MIT
// Starting a thread where one may be refused: the iteration pool, the render queue and the
// frame prefetch all fall back to the caller's thread when the system has no thread to give.
#pragma once

#include <functional>
#include <thread>

namespace vadozadi::refhost {

// Starts a thread running the function, or throws (std::system_error, std::bad_alloc) when it
// cannot; the seam through which tests make thread creation fail.
using ThreadStarter = std::function<std::thread(std::function<void()>)>;

// A real thread.
std::thread StartThread(std::function<void()> body);

// A thread running `body` when `start` gives one; when the system refuses (a process limit on
// threads, or no memory for one) an empty std::thread, not joinable, so that the caller runs
// the work itself. Other exceptions pass.
std::thread TryStartThread(const ThreadStarter& start, std::function<void()> body);

}  // namespace vadozadi::refhost
