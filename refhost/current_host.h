// SPDX-License-Identifier: MIT
// Which host a callback serves, and the prologue every callback begins with.
// Private to the library.
#pragma once

#include "hostapi/host_interface.h"
#include "refhost/errors.h"
#include "refhost/host_state.h"

namespace vadozadi::refhost {

// Makes a host the one whose callbacks run on this thread. The suites' operations carry no
// effect reference, so a thread-local is how they find their host; each host sets it only
// around its own calls into the module and in its iteration workers, so several hosts on
// several threads stay apart.
class CurrentHost {
 public:
  explicit CurrentHost(HostState* state);
  ~CurrentHost();
  CurrentHost(const CurrentHost&) = delete;
  CurrentHost& operator=(const CurrentHost&) = delete;

 private:
  HostState* previous_;
};

// A callback's start: its host, the fault injected into this call, and the code that refuses
// the call before it does anything (0: go on).
struct Entered {
  HostState* host = nullptr;
  ErrorCode fault = kErrNone;
  ErrorCode refused = kErrNone;
};

// Finds the calling thread's host (none: kErrBadArgument) and counts the call as op, which
// may throw std::bad_alloc for an injected kThrowBadAlloc.
Entered Enter(HostOp op);
// The same, then a foreign effect reference refuses the call with kErrWrongEffectRef (and is
// counted for the audit).
Entered Enter(HostOp op, EffectRef effect_ref);

}  // namespace vadozadi::refhost
