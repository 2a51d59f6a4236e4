// SPDX-License-Identifier: MIT
// Registration: tells the host the effect's name, category, entry point and versions.
#pragma once

#include "hostapi/host_interface.h"

namespace vadozadi {

// Calls the callback once with the identity of hostapi/identity.h and returns its result; a null
// callback gives 516.
ErrorCode PluginDataEntryFunction2(void* host_ptr, RegisterCallback callback) noexcept;

}  // namespace vadozadi
