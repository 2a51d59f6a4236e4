// SPDX-License-Identifier: MIT
// The calling thread's host and the callbacks' common prologue.
#include "refhost/current_host.h"

namespace vadozadi::refhost {

namespace {

// Keeps one current host per thread, which Enter looks up for the callbacks. CurrentHost restores
// the previous pointer when it ends, so nested scopes must close in reverse order.
thread_local HostState* t_current = nullptr;

}  // namespace

CurrentHost::CurrentHost(HostState* state) : previous_(t_current) { t_current = state; }
CurrentHost::~CurrentHost() { t_current = previous_; }

Entered Enter(HostOp op) {
  Entered call;
  call.host = t_current;
  if (call.host == nullptr) {
    call.refused = kErrBadArgument;
    return call;
  }
  call.fault = call.host->Count(op);
  return call;
}

Entered Enter(HostOp op, EffectRef effect_ref) {
  Entered call = Enter(op);
  // Tests refused first, since without a host there is nothing to ask.
  if (call.refused == kErrNone && !call.host->RightRef(effect_ref)) {
    call.refused = kErrWrongEffectRef;
  }
  return call;
}

}  // namespace vadozadi::refhost
