// SPDX-License-Identifier: MIT
// Why a file cannot be used, in the tool's words: shared by the input checks and the output.
#pragma once

#include <string>

namespace vadozadi::tools {

// Why a file of this st_mode is not a regular file ("it is a FIFO, not a regular file"), or
// nullptr for a regular file.
const char* NotRegularCause(unsigned mode);

// The cause of a failed system call: strerror's text in lower case ("no space left on device").
std::string SystemCause(int error_number);

}  // namespace vadozadi::tools
