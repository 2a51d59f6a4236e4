// SPDX-License-Identifier: MIT
// The descriptor budget of the files written at once.
#include "tools/open_file_limit.h"

#include <sys/resource.h>

#include <algorithm>
#include <filesystem>
#include <system_error>

namespace vadozadi::tools {

namespace {

// Descriptors kept free for what opens files beside the writers: the decoders, the module,
// a directory synced at a commit, the side outputs.
constexpr std::int64_t kReserve = 16;

}  // namespace

std::int64_t OpenDescriptors() {
  std::error_code ec;
  std::int64_t count = 0;
  for (std::filesystem::directory_iterator it("/proc/self/fd", ec), end; !ec && it != end;
       it.increment(ec)) {
    ++count;
  }
  return ec ? 0 : count;
}

std::int32_t FilesAtOnce(std::int32_t per_file) {
  rlimit limit{};
  if (getrlimit(RLIMIT_NOFILE, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY) return 1 << 20;
  const std::int64_t left =
      static_cast<std::int64_t>(limit.rlim_cur) - OpenDescriptors() - kReserve;
  return static_cast<std::int32_t>(
      std::clamp<std::int64_t>(left / std::max(per_file, 1), 1, std::int64_t{1} << 20));
}

FileGate& ImageFileGate() {
  static FileGate gate(FilesAtOnce(2));
  return gate;
}

void FileGate::Enter() {
  std::unique_lock<std::mutex> lock(mutex_);
  changed_.wait(lock, [this] { return free_ > 0; });
  --free_;
}

void FileGate::Leave() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    ++free_;
  }
  changed_.notify_one();
}

}  // namespace vadozadi::tools
