// SPDX-License-Identifier: MIT
// The checks on a run's files made before any work: outputs that can be written in a known
// format, inputs that are regular files, and no output that is one of the inputs.
#pragma once

#include <string>

#include "tools/render_cli.h"

namespace vadozadi::tools {

// Throws UsageError (exit 2) for an unknown output format or an output that is the input or
// the flow layer itself (the same file by device and inode, so also through links or another
// name) unless --overwrite-input; RunError (exit 1) for an output that cannot be written or
// an input, flow layer or property list that is missing or not a regular file.
void CheckFilesBeforeWork(const Options& options);

// True when both paths name the same existing file (links followed).
bool SameFile(const std::string& a, const std::string& b);

}  // namespace vadozadi::tools
