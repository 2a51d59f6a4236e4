// SPDX-License-Identifier: MIT
// Output through a temporary file: checked writes, fsync, rename, and the signal handler that
// removes temporaries when the process is interrupted.
#include "tools/safe_output.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <cctype>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <filesystem>
#include <mutex>

#include "tools/errors.h"
#include "tools/frame_pattern.h"
#include "tools/text.h"

namespace vadozadi::tools {

namespace fs = std::filesystem;

namespace {

// The temporaries the signal handler removes. A fixed table, because the handler may only
// read memory that is never reallocated and call async-signal-safe functions (unlink).
// Room for every frame in flight (up to 1024) and the side outputs at once.
constexpr int kSlots = 1088;
constexpr std::size_t kPathBytes = 4096;
enum SlotState : int { kFree = 0, kFilling = 1, kLive = 2 };
struct Slot {
  std::atomic<int> state{kFree};
  char path[kPathBytes] = {};
};
std::array<Slot, kSlots> g_slots;

constexpr std::array<int, 3> kSignals = {SIGINT, SIGTERM, SIGHUP};
std::array<struct sigaction, kSignals.size()> g_previous{};
std::once_flag g_installed;

extern "C" void RemoveTemporariesAndReraise(int signal_number) {
  for (Slot& slot : g_slots) {
    if (slot.state.load(std::memory_order_acquire) == kLive) unlink(slot.path);
  }
  // Hand the signal to what was there before (normally the default: end the process), so the
  // exit status still says which signal ended the run. The signal stays blocked until this
  // handler returns, then arrives again under the restored disposition.
  for (std::size_t i = 0; i < kSignals.size(); ++i) {
    if (kSignals[i] == signal_number) sigaction(signal_number, &g_previous[i], nullptr);
  }
  raise(signal_number);
}

void InstallHandlers() {
  for (std::size_t i = 0; i < kSignals.size(); ++i) {
    struct sigaction current {};
    if (sigaction(kSignals[i], nullptr, &current) != 0) continue;
    // A signal the caller chose to ignore (nohup) stays ignored.
    if (current.sa_handler == SIG_IGN) continue;
    struct sigaction action {};
    action.sa_handler = RemoveTemporariesAndReraise;
    sigemptyset(&action.sa_mask);
    for (const int other : kSignals) sigaddset(&action.sa_mask, other);
    g_previous[i] = current;
    sigaction(kSignals[i], &action, nullptr);
  }
}

int ClaimSlot(const std::string& path) {
  if (path.size() >= kPathBytes) return -1;
  for (int i = 0; i < kSlots; ++i) {
    int expected = kFree;
    if (g_slots[i].state.compare_exchange_strong(expected, kFilling)) {
      std::memcpy(g_slots[i].path, path.c_str(), path.size() + 1);
      g_slots[i].state.store(kLive, std::memory_order_release);
      return i;
    }
  }
  return -1;
}

void ReleaseSlot(int slot) {
  if (slot >= 0) g_slots[slot].state.store(kFree, std::memory_order_release);
}

// ".<stem>.tmp<pid>-<n><ext>": hidden, unique within and across processes, and short enough
// for a 255-byte file name whatever the target's name.
std::string TemporaryName(const fs::path& target) {
  static std::atomic<unsigned> counter{0};
  std::string stem = target.stem().string();
  std::string ext = target.extension().string();
  if (stem.size() > 120) stem.resize(120);
  if (ext.size() > 32) ext.clear();
  return "." + stem + ".tmp" + std::to_string(static_cast<long>(getpid())) + "-" +
         std::to_string(counter++) + ext;
}

}  // namespace

std::string OutputError(const char* what, const std::string& path, const std::string& cause) {
  return std::string("cannot write ") + what + " '" + path + "': " + cause;
}

std::string ResolveOutputTarget(const std::string& path, const char* what) {
  if (path.empty()) throw RunError(std::string("no ") + what + " path given");
  fs::path current(path);
  for (int hops = 0;; ++hops) {
    struct stat st {};
    if (lstat(current.c_str(), &st) != 0) {
      if (errno != ENOENT) throw RunError(OutputError(what, path, SystemCause(errno)));
      break;  // a new file (or the dangling end of a link): its directory must exist
    }
    if (!S_ISLNK(st.st_mode)) {
      if (const char* kind = NotRegularCause(st.st_mode))
        throw RunError(OutputError(what, path, kind));
      break;
    }
    if (hops >= 40) throw RunError(OutputError(what, path, "too many levels of symbolic links"));
    std::error_code ec;
    const fs::path link = fs::read_symlink(current, ec);
    if (ec) throw RunError(OutputError(what, path, SystemCause(ec.value())));
    current = link.is_absolute() ? link : current.parent_path() / link;
  }
  const fs::path parent = current.parent_path();
  struct stat dir {};
  if (!parent.empty() && (stat(parent.c_str(), &dir) != 0 || !S_ISDIR(dir.st_mode))) {
    throw RunError(OutputError(what, path, "no directory '" + parent.string() + "'"));
  }
  return current.string();
}

SafeOutput::SafeOutput(const std::string& path, const char* what)
    : path_(path), what_(what), target_(ResolveOutputTarget(path, what)) {
  std::call_once(g_installed, InstallHandlers);
  const fs::path target(target_);
  temporary_ = (target.parent_path() / TemporaryName(target)).string();
  slot_ = ClaimSlot(temporary_);
  if (slot_ < 0) Fail("too many output files open at once");
  // A replaced file keeps its permission bits, as it would if it were overwritten in place;
  // a new one gets the usual 0666 less the umask.
  struct stat old {};
  const bool replacing = stat(target_.c_str(), &old) == 0;
  fd_ = open(temporary_.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, replacing ? 0600 : 0666);
  if (fd_ < 0) {
    const int error = errno;
    ReleaseSlot(slot_);
    slot_ = -1;
    Fail(SystemCause(error));
  }
  if (replacing && fchmod(fd_, old.st_mode & 07777) != 0) {
    const int error = errno;
    Discard();
    Fail(SystemCause(error));
  }
}

SafeOutput::~SafeOutput() {
  if (!committed_) Discard();
}

void SafeOutput::Discard() noexcept {
  if (fd_ >= 0) close(fd_);
  fd_ = -1;
  if (!temporary_.empty()) unlink(temporary_.c_str());
  ReleaseSlot(slot_);
  slot_ = -1;
}

void SafeOutput::Fail(const std::string& cause) const {
  // Name the file the user asked for, not the temporary one a library may have mentioned.
  std::string text = cause;
  for (auto at = text.find(temporary_); !temporary_.empty() && at != std::string::npos;
       at = text.find(temporary_)) {
    text.replace(at, temporary_.size(), path_);
  }
  throw RunError(OutputError(what_.c_str(), path_, text));
}

void SafeOutput::NoteFailure(const std::string& cause) {
  if (failure_.empty()) failure_ = cause.empty() ? "unknown error" : cause;
}

namespace {

// Writes all of it at `offset` (or at the position when offset < 0); 0 or the errno.
int WriteAll(int fd, const char* p, std::size_t size, std::int64_t offset) {
  while (size > 0) {
    const ssize_t n = offset < 0 ? write(fd, p, size) : pwrite(fd, p, size, offset);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return errno;
    if (n == 0) return EIO;
    p += n;
    if (offset >= 0) offset += n;
    size -= static_cast<std::size_t>(n);
  }
  return 0;
}

}  // namespace

void SafeOutput::Write(const void* bytes, std::size_t size) {
  if (failed()) Fail(failure_);
  const int error = WriteAll(fd_, static_cast<const char*>(bytes), size, -1);
  if (error != 0) Fail(SystemCause(error));
}

void SafeOutput::WriteAt(const void* bytes, std::size_t size, std::int64_t offset) {
  if (failed()) Fail(failure_);
  const int error = WriteAll(fd_, static_cast<const char*>(bytes), size, offset);
  if (error != 0) Fail(SystemCause(error));
}

bool SafeOutput::TryWriteAt(const void* bytes, std::size_t size, std::int64_t offset) noexcept {
  if (failed()) return false;
  const int error = WriteAll(fd_, static_cast<const char*>(bytes), size, offset);
  if (error == 0) return true;
  try {
    NoteFailure(SystemCause(error));
  } catch (...) {
    failure_ = "out of memory";  // short enough for the string's own buffer: no allocation
  }
  return false;
}

void SafeOutput::Seal() {
  if (fd_ < 0 || committed_) return;
  if (failed()) Fail(failure_);
  // A library that wrote by name may have made a new file; sync what is there now.
  struct stat mine {
  }, named{};
  if (fstat(fd_, &mine) != 0 || stat(temporary_.c_str(), &named) != 0) Fail(SystemCause(errno));
  int sync_fd = fd_;
  if (mine.st_dev != named.st_dev || mine.st_ino != named.st_ino) {
    sync_fd = open(temporary_.c_str(), O_RDONLY | O_CLOEXEC);
    if (sync_fd < 0) Fail(SystemCause(errno));
  }
  // Delayed allocation and network file systems report a full disk only here.
  const int synced = fsync(sync_fd);
  const int sync_error = errno;
  if (sync_fd != fd_) close(sync_fd);
  if (synced != 0) Fail(SystemCause(sync_error));
  const int closed = close(fd_);
  fd_ = -1;
  if (closed != 0) Fail(SystemCause(errno));
}

void SafeOutput::Commit() {
  if (committed_) return;
  if (failed()) Fail(failure_);
  Seal();
  if (rename(temporary_.c_str(), target_.c_str()) != 0) Fail(SystemCause(errno));
  committed_ = true;
  ReleaseSlot(slot_);
  slot_ = -1;
  // The rename itself lasts only once the directory is on disk.
  const fs::path parent = fs::path(target_).parent_path();
  const int dir = open(parent.empty() ? "." : parent.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dir < 0) Fail("written, but its directory cannot be synced: " + SystemCause(errno));
  const int dir_synced = fsync(dir);
  const int dir_error = errno;
  close(dir);
  if (dir_synced != 0 && dir_error != EINVAL) {
    Fail("written, but its directory cannot be synced: " + SystemCause(dir_error));
  }
}

}  // namespace vadozadi::tools
