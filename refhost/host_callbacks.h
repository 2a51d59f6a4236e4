// SPDX-License-Identifier: MIT
// The callbacks and suites the host hands the module, and the call into the module.
// Private to the library.
#pragma once

#include "hostapi/host_interface.h"
#include "refhost/host_state.h"

namespace vadozadi::refhost {

// Fills the callback blocks and suite tables that the host hands the module.
void ConnectCallbacks(HostState& state);
// Calls the module's MainEntry with this host's blocks, its callbacks bound to this host for the
// call; an exception that leaves MainEntry is a breach and answers kErrInternal.
ErrorCode CallMainEntry(HostState& state, Command command, Image* output);

}  // namespace vadozadi::refhost
