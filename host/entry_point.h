// SPDX-License-Identifier: MIT
// The one function through which the host drives the effect, command by command.
#pragma once

#include <cstdint>

#include "hostapi/host_interface.h"

namespace vadozadi {

// Answers About, Global Setup, Params Setup and Render; every other command returns 0 and
// touches nothing. No exception leaves it: out of memory becomes 4, a ThrownErrorCode its code,
// anything else 516.
ErrorCode MainEntry(std::int32_t cmd, InputData* in_data, OutputData* out_data, ParamDef* params[],
                    Image* output, void* extra) noexcept;

}  // namespace vadozadi
