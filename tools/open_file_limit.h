// SPDX-License-Identifier: MIT
// How many files the run may write at once within the process's descriptor limit
// (RLIMIT_NOFILE), and a gate that holds writers to it.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <mutex>

namespace vadozadi::tools {

// Descriptors open in this process now (/proc/self/fd); 0 where that cannot be told.
std::int64_t OpenDescriptors();

// Files that may be written at once, each needing `per_file` descriptors: what RLIMIT_NOFILE
// leaves beside the descriptors open now and a reserve for the libraries, at least 1.
std::int32_t FilesAtOnce(std::int32_t per_file);

// At most `limit` holders at once; the others wait.
class FileGate {
 public:
  explicit FileGate(std::int32_t limit) : free_(limit) {}
  void Enter();
  void Leave();

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  std::int32_t free_;
};

// The one gate of the image files read and written on the frames' threads, sized by
// FilesAtOnce(2) when first used: the reads of a sequence's frames and the writes of the
// frames ahead of their turn share the descriptors.
FileGate& ImageFileGate();

// Holds the gate for its scope.
class FileGateHold {
 public:
  explicit FileGateHold(FileGate& gate) : gate_(gate) { gate_.Enter(); }
  ~FileGateHold() { gate_.Leave(); }
  FileGateHold(const FileGateHold&) = delete;
  FileGateHold& operator=(const FileGateHold&) = delete;

 private:
  FileGate& gate_;
};

}  // namespace vadozadi::tools
