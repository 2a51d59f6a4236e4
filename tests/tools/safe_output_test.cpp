// SPDX-License-Identifier: MIT
// SafeOutput: the old file survives every failure, the temporary never outlives the write
// (failure, destructor, fatal signal), links are written through, non-files are refused.
#include "tools/safe_output.h"

#include <gtest/gtest.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include "tests/tools/file_test_support.h"
#include "tools/errors.h"

namespace vadozadi::tools {
namespace {

namespace fs = std::filesystem;
using file_test::HiddenNames;
using file_test::ReadText;

// The stream is a temporary that dies at the end of the statement, so the text is flushed and the
// file closed before the caller looks at it. An existing file is truncated first, which lets the
// loops below put "old" back for each case.
void WriteText(const fs::path& path, const std::string& text) {
  std::ofstream(path, std::ios::binary) << text;
}

class SafeOutputTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The process id and the test's name together keep tests that run at the same time, even in
    // separate processes, out of each other's directories.
    dir_ = fs::temp_directory_path() /
           ("vadozadi_safe_output_" + std::to_string(getpid()) + "_" +
            ::testing::UnitTest::GetInstance()->current_test_info()->name());
    // Process ids are reused, so a directory left by a killed run could carry the same name; its
    // stale files would upset the checks on hidden names.
    fs::remove_all(dir_);
    fs::create_directories(dir_);
  }
  void TearDown() override {
    // The error_code overload keeps a failed cleanup from throwing out of TearDown.
    std::error_code ignored;
    fs::remove_all(dir_, ignored);
  }
  fs::path dir_;
};

// Throws, with the message, or returns "" when it did not throw.
std::string MessageOf(const std::function<void()>& run) {
  // Only RunError is turned into text. Any other exception passes through and fails the test, and
  // a run that wrongly succeeds yields "", which matches none of the expected messages.
  try {
    run();
  } catch (const RunError& e) {
    return e.what();
  }
  return "";
}

TEST_F(SafeOutputTest, RefusesWhatIsNotARegularFile) {
  fs::create_directory(dir_ / "folder");
  // A plain write-only open of a FIFO blocks until a reader comes, and none ever does here, so a
  // missing refusal could show as a hang.
  ASSERT_EQ(mkfifo((dir_ / "pipe").c_str(), 0600), 0);
  fs::create_symlink(dir_ / "folder", dir_ / "link-to-folder");
  // The two links name each other, so following either never ends. Creating a link does not need
  // its target to exist, hence loop-a can come first.
  fs::create_symlink("loop-b", dir_ / "loop-a");
  fs::create_symlink("loop-a", dir_ / "loop-b");
  struct Case {
    std::string path;
    std::string cause;
  };
  const Case cases[] = {
      {(dir_ / "folder").string(), "it is a directory"},
      {(dir_ / "link-to-folder").string(), "it is a directory"},
      {(dir_ / "pipe").string(), "it is a FIFO, not a regular file"},
      {"/dev/null", "it is a device, not a regular file"},
      {(dir_ / "loop-a").string(), "too many levels of symbolic links"},
      {(dir_ / "missing" / "out.png").string(), "no directory '" + (dir_ / "missing").string()},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    // Constructing the object is the whole run: the refusal has to come before anything is
    // written.
    const std::string message = MessageOf([&] { SafeOutput output(c.path, "image"); });
    // rfind with position 0 is a starts-with check, so the message may go on after the cause. The
    // missing-directory row relies on this, as its expected text stops before the closing quote.
    EXPECT_EQ(message.rfind("cannot write image '" + c.path + "': " + c.cause, 0), 0u) << message;
  }
  EXPECT_TRUE(HiddenNames(dir_).empty());
  EXPECT_TRUE(fs::is_empty(dir_ / "folder"));
}

TEST_F(SafeOutputTest, CommitReplacesTheTargetAndKeepsItsMode) {
  const fs::path out = dir_ / "out.txt";
  // With shorter new contents, overwriting in place without truncation would leave a tail of the
  // old text and fail the final comparison.
  WriteText(out, "old contents, longer than the new");
  // chmod ignores the umask, so the starting mode is exactly 0640 on any machine.
  ASSERT_EQ(chmod(out.c_str(), 0640), 0);
  SafeOutput output(out.string(), "file");
  // A rename works only within one file system, so the temporary has to sit beside its target.
  EXPECT_EQ(fs::path(output.temporary()).parent_path(), dir_);
  EXPECT_EQ(fs::path(output.temporary()).extension(), ".txt");
  output.Write("new", 3);
  EXPECT_EQ(ReadText(out), "old contents, longer than the new");  // untouched until Commit
  output.Commit();
  EXPECT_EQ(ReadText(out), "new");
  struct stat st {};
  ASSERT_EQ(stat(out.c_str(), &st), 0);
  // The mask drops the file-type bits and keeps the permission, set-id and sticky bits.
  EXPECT_EQ(st.st_mode & 07777, 0640u);
  EXPECT_TRUE(HiddenNames(dir_).empty());
}

TEST_F(SafeOutputTest, WritesThroughSymlinksToTheirTarget) {
  fs::create_directory(dir_ / "real");
  WriteText(dir_ / "real" / "out.txt", "old");
  // The target is relative to the link's own directory, not to the working directory. From
  // link.txt the path takes two hops: hop, then real/out.txt.
  fs::create_symlink(fs::path("real") / "out.txt", dir_ / "hop");
  fs::create_symlink("hop", dir_ / "link.txt");
  // Nothing exists at real/new.txt yet, so this write must create the file where the link points.
  fs::create_symlink(fs::path("real") / "new.txt", dir_ / "dangling.txt");
  for (const char* name : {"link.txt", "dangling.txt"}) {
    SCOPED_TRACE(name);
    WriteSafely((dir_ / name).string(), "file", [](SafeOutput& o) { o.Write("new", 3); });
    // Renaming onto the link's own name would put a regular file in its place; the contents would
    // still read "new", so only this check tells the two apart.
    EXPECT_TRUE(fs::is_symlink(dir_ / name));
    EXPECT_EQ(ReadText(dir_ / name), "new");
  }
  EXPECT_EQ(ReadText(dir_ / "real" / "out.txt"), "new");
  EXPECT_EQ(ReadText(dir_ / "real" / "new.txt"), "new");
}

// Each way a write can fail before the rename leaves the old file and no temporary.
TEST_F(SafeOutputTest, FailuresKeepTheOldFile) {
  const fs::path out = dir_ / "out.png";
  struct Case {
    // The three rows fail in different ways: Fail throws the error itself, NoteFailure only
    // records it and leaves WriteSafely to throw once the writer has returned, and the last row
    // throws an unrelated exception. A null cause marks that last one, whose message must arrive
    // unchanged.
    const char* label;
    std::function<void(SafeOutput&)> write;
    const char* cause;
  };
  const Case cases[] = {
      {"thrown by the writer", [](SafeOutput& o) { o.Fail("the encoder gave up"); },
       "the encoder gave up"},
      {"noted by a callback", [](SafeOutput& o) { o.NoteFailure("short write"); }, "short write"},
      {"abandoned", [](SafeOutput& o) { throw std::runtime_error("elsewhere " + o.path()); },
       nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    WriteText(out, "old");
    std::string message;
    try {
      WriteSafely(out.string(), "image", [&](SafeOutput& o) {
        // Bytes are written first so that each failure strikes a write already under way.
        o.Write("partial", 7);
        c.write(o);
      });
    } catch (const std::exception& e) {
      message = e.what();
    }
    if (c.cause != nullptr) {
      EXPECT_EQ(message, "cannot write image '" + out.string() + "': " + c.cause);
    } else {
      EXPECT_EQ(message, "elsewhere " + out.string());
    }
    EXPECT_EQ(ReadText(out), "old");
    EXPECT_TRUE(HiddenNames(dir_).empty());
  }
}

// A real failed write: the file-size limit (EFBIG), and on a full tmpfs (ENOSPC) where this
// process may mount one.
class WriteLimit {
 public:
  explicit WriteLimit(rlim_t bytes) {
    getrlimit(RLIMIT_FSIZE, &saved_);
    previous_ = std::signal(SIGXFSZ, SIG_IGN);  // else the kernel ends the process
    rlimit limit = saved_;
    // Only the soft limit is lowered. With the hard limit untouched, an unprivileged process may
    // raise the soft one again in the destructor.
    limit.rlim_cur = bytes;
    setrlimit(RLIMIT_FSIZE, &limit);
  }
  ~WriteLimit() {
    // The limit goes back before the signal handler, so the default action of SIGXFSZ is never in
    // force while the lowered limit is.
    setrlimit(RLIMIT_FSIZE, &saved_);
    std::signal(SIGXFSZ, previous_);
  }

 private:
  rlimit saved_{};
  void (*previous_)(int) = nullptr;
};

TEST_F(SafeOutputTest, FailedSystemWritesNameTheCause) {
  const fs::path out = dir_ / "out.bin";
  // The block is four times the 64 KiB limit. WriteAt starts at 4096, so at most 61440 of its
  // bytes fit before the limit is reached.
  const std::vector<char> block(256 * 1024, 'x');
  struct Case {
    const char* label;
    std::function<void(SafeOutput&)> write;
  };
  const Case cases[] = {
      {"Write", [&](SafeOutput& o) { o.Write(block.data(), block.size()); }},
      {"WriteAt", [&](SafeOutput& o) { o.WriteAt(block.data(), block.size(), 4096); }},
      {"TryWriteAt",
       [&](SafeOutput& o) {
         // This call reports failure by its result and does not throw; the message checked below
         // has to come from WriteSafely afterwards.
         EXPECT_FALSE(o.TryWriteAt(block.data(), block.size(), 0));
         EXPECT_TRUE(o.failed());
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    WriteText(out, "old");
    std::string message;
    {
      // The limit covers every file the process writes, so its scope ends before the checks run.
      WriteLimit limit(64 * 1024);
      message = MessageOf([&] { WriteSafely(out.string(), "image", c.write); });
    }
    EXPECT_EQ(message, "cannot write image '" + out.string() + "': file too large");
    EXPECT_EQ(ReadText(out), "old");
    EXPECT_TRUE(HiddenNames(dir_).empty());
  }
}

TEST_F(SafeOutputTest, FullDiskKeepsTheOldFile) {
  const fs::path disk = dir_ / "disk";
  fs::create_directory(disk);
  if (mount("tmpfs", disk.c_str(), "tmpfs", 0, "size=64k") != 0) {
    GTEST_SKIP() << "cannot mount a tmpfs here (" << SystemCause(errno)
                 << "); the file-size limit case covers a failed write";
  }
  struct Unmount {
    fs::path at;
    // This runs when the test body ends, before TearDown, which could not remove a directory that
    // is still a mount point.
    ~Unmount() { umount(at.c_str()); }
  } unmount{disk};
  const fs::path out = disk / "out.bin";
  WriteText(out, "old");
  const std::vector<char> block(256 * 1024, 'x');
  const std::string message = MessageOf([&] {
    WriteSafely(out.string(), "image", [&](SafeOutput& o) { o.Write(block.data(), block.size()); });
  });
  EXPECT_EQ(message, "cannot write image '" + out.string() + "': no space left on device");
  EXPECT_EQ(ReadText(out), "old");
  // The hidden names are looked for on the small disk, since the temporary is made beside its
  // target.
  EXPECT_TRUE(HiddenNames(disk).empty());
}

}  // namespace
}  // namespace vadozadi::tools
