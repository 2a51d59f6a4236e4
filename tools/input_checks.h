// SPDX-License-Identifier: MIT
// Checks on an input file before any library reads it: it is a regular file, and a header
// field that the image library trusts without bounds (DPX user-data size) is sane.
#pragma once

#include <string>

namespace vadozadi::tools {

// Throws RunError "cannot read <what> '<path>': <cause>" unless path names an existing
// regular file (through symlinks): a directory, FIFO, device or socket is refused before
// anything opens it, so a read cannot block or run forever.
void CheckInputFile(const std::string& path, const char* what);

// Throws RunError naming the file when it starts like a DPX file ("SDPX" or "XPDS") and its
// user-data size runs past the end of the file; OpenImageIO 2.4 aborts the process on one.
void CheckDpxHeader(const std::string& path);

}  // namespace vadozadi::tools
