// SPDX-License-Identifier: MIT
// Output files that replace the old file only with a complete new one: a temporary file beside
// the target, every write checked, fsync, rename; the temporary removed on failure and on
// SIGINT, SIGTERM and SIGHUP.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "tools/file_causes.h"

namespace vadozadi::tools {

// The file a write to `path` lands in: `path` itself, or what its symlinks point at (as cp
// writes through a link). Throws RunError naming `what` and `path` when that is a directory,
// FIFO, device or socket, when its directory does not exist, or when the links loop.
std::string ResolveOutputTarget(const std::string& path, const char* what);

// "cannot write <what> '<path>': <cause>", the one shape of every output error.
std::string OutputError(const char* what, const std::string& path, const std::string& cause);

// One output file being written. The constructor resolves the target and creates an empty
// temporary file beside it (same directory, so the rename cannot cross file systems; same
// extension, so libraries that choose a format by name see the right one; the old file's
// permission bits). Write through fd()/Write(), or let a library write to temporary() by name.
// Commit() fsyncs the temporary and renames it over the target; until then the target is
// untouched, and the destructor or a fatal SIGINT/SIGTERM/SIGHUP removes the temporary.
// Several may be open at once, on any threads. Every failure throws RunError naming the
// file the user gave and the cause.
class SafeOutput {
 public:
  SafeOutput(const std::string& path, const char* what);
  ~SafeOutput();
  SafeOutput(const SafeOutput&) = delete;
  SafeOutput& operator=(const SafeOutput&) = delete;

  const std::string& path() const { return path_; }      // as the user gave it
  const std::string& target() const { return target_; }  // where it lands (links resolved)
  const std::string& temporary() const { return temporary_; }
  int fd() const { return fd_; }  // open for reading and writing, at offset 0 when created

  // Writes all of `bytes` at the descriptor's position; throws on the first failed write.
  void Write(const void* bytes, std::size_t size);
  // Writes at `offset`, leaving the position alone.
  void WriteAt(const void* bytes, std::size_t size, std::int64_t offset);

  // For writers that must not throw (library callbacks): writes at `offset`; on failure notes
  // the cause (see NoteFailure) and returns false. After a noted failure writes nothing.
  bool TryWriteAt(const void* bytes, std::size_t size, std::int64_t offset) noexcept;

  // Records a failure seen by a writer that cannot throw (a library callback); Commit() then
  // throws it instead of renaming. The first one wins.
  void NoteFailure(const std::string& cause);
  bool failed() const { return !failure_.empty(); }

  // Throws RunError with `cause`, in the shape of OutputError.
  [[noreturn]] void Fail(const std::string& cause) const;

  // fsync and close: the file is complete and holds no descriptor while it waits for its
  // Commit (frames written ahead of their turn). Write nothing after it.
  void Seal();

  // fsync, close (Seal), rename into place, fsync the directory. Throws (the target untouched) when
  // any of those fails or a failure was noted.
  void Commit();

 private:
  void Discard() noexcept;

  std::string path_;
  std::string what_;
  std::string target_;
  std::string temporary_;
  std::string failure_;
  int fd_ = -1;
  int slot_ = -1;  // the signal clean-up's record of temporary_
  bool committed_ = false;
};

// Runs write(output) on a new SafeOutput for `path`, then commits it.
template <class WriteFn>
void WriteSafely(const std::string& path, const char* what, WriteFn write) {
  SafeOutput output(path, what);
  write(output);
  output.Commit();
}

}  // namespace vadozadi::tools
