// SPDX-License-Identifier: MIT
// The checks on a run's files made before any work: outputs that can be written in a known
// format, inputs that are regular files, and no output that is one of the inputs.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace vadozadi::tools {

// The files a run reads and writes, as the command line names them (frame patterns unfilled).
struct RunFiles {
  std::string input, flow, output;
  std::string save_map, print_palette, report;  // side outputs; empty when not asked for
  std::string property_list;
  std::int32_t frames = 1;  // frames asked for (--frames), for the frame patterns' names
  bool overwrite_input = false;
  std::optional<std::int32_t> start;  // --start: an input sequence's first frame number
};

// Throws UsageError (exit 2) for an unknown output format, for any file the run writes that
// is a file it reads unless --overwrite-input, and for two outputs that would land in one
// file. Every frame counts: each input and flow frame on disk (a sequence from --start or its
// first number on disk), against each output frame the run would write (a sequence output
// numbered as the input sequence, else from 0), compared by device and inode, so also through
// links or another name; the message names the first clash. RunError (exit 1) for an output that
// cannot be written or an input, flow layer or property list that is missing or not a regular file.
void CheckFilesBeforeWork(const RunFiles& options);

// True when both paths name the same existing file (links followed).
bool SameFile(const std::string& a, const std::string& b);

}  // namespace vadozadi::tools
