// SPDX-License-Identifier: MIT
// vadozadi-render on the paths clips and sequences take when something is wrong: no input frame
// overwritten, no damaged clip rendered in silence, no death by a signal or a limit of the
// machine without a message, no animation read as one frame. Clips are a few frames made here
// by ffmpeg, damaged here where a test needs them damaged.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include "tests/tools/clip_dir_test.h"
#include "tests/tools/file_test_support.h"

namespace vadozadi {
namespace {

namespace fs = std::filesystem;
using file_test::HiddenNames;
using file_test::Quote;
using file_test::ReadText;

struct Ran {
  int status = -1;  // as waitpid gives it
  std::string err;
  std::uint64_t peak = 0;  // the largest resident size the run reached, bytes
  bool exited(int code) const { return WIFEXITED(status) && WEXITSTATUS(status) == code; }
  std::string how() const {
    if (WIFSIGNALED(status)) return "killed by signal " + std::to_string(WTERMSIG(status));
    return "exit " + std::to_string(WEXITSTATUS(status)) + ": " + err;
  }
};

class RenderClipFaults : public file_test::ClipDirTest {
 protected:
  RenderClipFaults() : ClipDirTest("vadozadi-clip-faults-") {}

  // Runs the tool in the test directory with the signals at their defaults (whatever the test
  // runner had), `prepare` run in the child before exec (limits, another user); stderr into a
  // file, or into a pipe whose reading end is closed when `closed_stderr`.
  Ran Render(const std::vector<std::string>& args, const std::function<void()>& prepare = nullptr,
             bool closed_stderr = false) const {
    std::vector<std::string> text = {VADOZADI_RENDER_PATH};
    text.insert(text.end(), args.begin(), args.end());
    text.insert(text.end(), {"--plugin", VADOZADI_MODULE_PATH});
    return Exec(text, prepare, closed_stderr);
  }
  Ran Exec(std::vector<std::string> text, const std::function<void()>& prepare = nullptr,
           bool closed_stderr = false) const {
    std::vector<char*> argv;
    for (std::string& a : text) argv.push_back(a.data());
    argv.push_back(nullptr);
    const std::string err = Path("stderr.txt");
    int pipe_fds[2] = {-1, -1};
    if (closed_stderr && pipe(pipe_fds) != 0) return {};
    const pid_t child = fork();
    if (child == 0) {
      if (chdir(dir_.c_str()) != 0) _exit(127);
      for (const int s : {SIGPIPE, SIGXFSZ, SIGINT, SIGTERM, SIGHUP}) signal(s, SIG_DFL);
      const int err_fd =
          closed_stderr ? pipe_fds[1] : open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0666);
      if (err_fd < 0) _exit(127);
      if (closed_stderr) close(pipe_fds[0]);
      dup2(err_fd, 2);
      const int null_fd = open("/dev/null", O_WRONLY);
      dup2(null_fd, 1);
      if (prepare) prepare();
      execv(argv[0], argv.data());
      _exit(127);
    }
    if (closed_stderr) {
      close(pipe_fds[0]);
      close(pipe_fds[1]);
    }
    Ran ran;
    if (child < 0) return ran;
    rusage usage{};
    wait4(child, &ran.status, 0, &usage);
    ran.peak = static_cast<std::uint64_t>(usage.ru_maxrss) * 1024;
    ran.err = closed_stderr ? "" : ReadText(err);
    fs::remove(err);
    return ran;
  }

  // Names in the test directory and below that start with '.': the tool's temporaries.
  std::vector<std::string> Temporaries() const {
    std::vector<std::string> names = HiddenNames(dir_);
    for (const auto& entry : fs::recursive_directory_iterator(dir_)) {
      if (entry.is_directory()) {
        for (const std::string& n : HiddenNames(entry.path())) names.push_back(n);
      }
    }
    return names;
  }

  void Still(const std::string& name, int width = 16, int height = 12) const {
    Ffmpeg("-f lavfi -i testsrc2=size=" + std::to_string(width) + "x" + std::to_string(height) +
           " -frames:v 1 " + name);
  }
};

// An output frame that is an input or flow frame is refused before any work, whatever frame
// number the sequences start at, and nothing is changed; the message names the first clash.
TEST_F(RenderClipFaults, NoInputOrFlowFrameIsOverwritten) {
  fs::create_directories(dir_ / "d");
  Ffmpeg("-f lavfi -i testsrc2=size=16x12:rate=25 -frames:v 3 -start_number 1 d/f.%04d.png");
  Ffmpeg("-f lavfi -i testsrc2=size=16x12:rate=25 -frames:v 3 -start_number 1001 d/k.%04d.png");
  Still("still.png");
  Ffmpeg("-f lavfi -i testsrc2=size=16x12:rate=25 -frames:v 3 -c:v ffv1 clip.mkv");
  struct Row {
    const char* label;
    std::vector<std::string> args;
    std::string clash;  // the first output frame that is an input
  };
  const Row rows[] = {
      {"sequence from 1 onto itself", {"d/f.%04d.png", "-o", "d/f.%04d.png"}, "d/f.0001.png"},
      {"sequence from 1001 onto itself, #### spelling",
       {"d/k.####.png", "-o", "d/k.%04d.png"},
       "d/k.1001.png"},
      {"--start inside the sequence",
       {"d/k.%04d.png", "--start", "1002", "-o", "d/k.####.png"},
       "d/k.1002.png"},
      {"flow sequence as the output of a still",
       {"still.png", "--flow", "d/f.%04d.png", "-o", "d/f.%04d.png"},
       "d/f.0001.png"},
      {"flow sequence as the output of a clip",
       {"clip.mkv", "--flow", "d/f.%04d.png", "-o", "d/f.%04d.png"},
       "d/f.0001.png"},
      {"flow sequence through another name of its directory",
       {"d/f.%04d.png", "--flow", "d/k.%04d.png", "-o", "d/../d/k.%04d.png", "--start", "1",
        "--frames", "3"},
       ""},
  };
  std::vector<std::string> before;
  for (const auto& e : fs::directory_iterator(dir_ / "d")) before.push_back(ReadText(e.path()));
  for (const Row& row : rows) {
    SCOPED_TRACE(row.label);
    const Ran ran = Render(row.args);
    if (row.clash.empty()) {
      // Output frames 1..3 of k.%04d.png are not the flow frames 1001..1003: allowed.
      EXPECT_TRUE(ran.exited(0)) << ran.how();
      for (int k = 1; k <= 3; ++k) fs::remove(dir_ / "d" / ("k.000" + std::to_string(k) + ".png"));
      continue;
    }
    EXPECT_TRUE(ran.exited(2)) << ran.how();
    EXPECT_NE(ran.err.find("'" + row.clash + "'"), std::string::npos) << ran.err;
    EXPECT_NE(ran.err.find("--overwrite-input"), std::string::npos) << ran.err;
  }
  std::vector<std::string> after;
  for (const auto& e : fs::directory_iterator(dir_ / "d")) after.push_back(ReadText(e.path()));
  EXPECT_EQ(after, before);
  EXPECT_TRUE(Temporaries().empty());

  // Two outputs into one file: refused even with --overwrite-input.
  const Ran twice = Render({"still.png", "-o", "out.png", "--report", "r.json", "--print-palette",
                            "./r.json", "--overwrite-input"});
  EXPECT_TRUE(twice.exited(2)) << twice.how();
  EXPECT_FALSE(fs::exists(dir_ / "r.json"));
}

// A file-size limit (ulimit -f) is a failed write with its message for every format, the
// temporary gone; the tool is not ended by SIGXFSZ.
TEST_F(RenderClipFaults, FileSizeLimitIsAFailedWriteNotADeath) {
  Still("in.png", 64, 48);
  Ffmpeg("-f lavfi -i testsrc2=size=64x48:rate=25 -frames:v 4 -c:v ffv1 clip.mkv");
  const auto limit = [] {
    rlimit small{2048, 2048};
    setrlimit(RLIMIT_FSIZE, &small);
  };
  const std::vector<std::vector<std::string>> runs = {
      {"in.png", "-o", "out.png", "--compression", "zip:0"},
      {"in.png", "-o", "out.tif", "--compression", "none"},
      {"in.png", "-o", "out.exr", "--compression", "none"},
      {"in.png", "-o", "out.jpg", "--compression", "jpeg:100"},
      {"clip.mkv", "-o", "out.mkv", "--codec", "ffv1"},
      {"clip.mkv", "-o", "out.%02d.png", "--compression", "zip:0"},
  };
  for (const auto& args : runs) {
    SCOPED_TRACE(args[2]);
    const Ran ran = Render(args, limit);
    EXPECT_TRUE(ran.exited(1)) << ran.how();
    EXPECT_NE(ran.err.find("file too large"), std::string::npos) << ran.err;
    EXPECT_TRUE(Temporaries().empty());
  }
}

// Standard error into a pipe nobody reads: the messages end, the run does not. A good run
// completes; a failing one still removes its temporaries and exits 1.
TEST_F(RenderClipFaults, ClosedStderrPipeEndsTheMessagesNotTheRun) {
  Ffmpeg("-f lavfi -i testsrc2=size=32x24:rate=25 -frames:v 6 -c:v ffv1 clip.mkv");
  const Ran good =
      Render({"clip.mkv", "-o", "out.mkv", "--codec", "ffv1", "--progress", "-v"}, nullptr, true);
  EXPECT_TRUE(good.exited(0)) << good.how();
  EXPECT_TRUE(fs::exists(dir_ / "out.mkv"));
  const auto limit = [] {
    rlimit small{2048, 2048};
    setrlimit(RLIMIT_FSIZE, &small);
  };
  const Ran bad = Render({"clip.mkv", "-o", "seq.%02d.tif", "--compression", "none", "--progress"},
                         limit, true);
  EXPECT_TRUE(bad.exited(1)) << bad.how();
  EXPECT_TRUE(Temporaries().empty());
}

// Bytes of a file: cut to `keep` of its length, or 16 bytes inverted at its middle.
void Damage(const fs::path& from, const fs::path& to, double keep, bool flip) {
  std::string bytes = ReadText(from);
  if (flip) {
    for (std::size_t i = bytes.size() / 2; i < bytes.size() / 2 + 16; ++i) bytes[i] ^= '\xff';
  } else {
    bytes.resize(static_cast<std::size_t>(static_cast<double>(bytes.size()) * keep));
  }
  std::ofstream(to, std::ios::binary) << bytes;
}

// A clip cut short or with bytes flipped is exit 1 naming the clip and what is wrong, with no
// output in place and no temporary left; with --ignore-damage it renders, each damage in a
// line of its own and in the report.
TEST_F(RenderClipFaults, DamagedClipsAreNeverRenderedInSilence) {
  Ffmpeg(
      "-f lavfi -i testsrc2=size=64x48:rate=24 -frames:v 48 -c:v libx264 -pix_fmt yuv420p "
      "h264.mkv");
  Ffmpeg("-f lavfi -i testsrc2=size=64x48:rate=24 -frames:v 48 -c:v ffv1 -level 3 ffv1.mkv");
  Ffmpeg(
      "-f lavfi -i testsrc2=size=64x48:rate=24 -f lavfi -i sine=duration=2 -frames:v 48 "
      "-c:v libx264 -pix_fmt yuv420p -c:a aac -shortest -movflags +faststart fast.mp4");
  struct Row {
    std::string clip;
    double keep;  // of the file's bytes; 1: the middle flipped instead
  };
  std::vector<Row> rows;
  for (const char* clip : {"h264.mkv", "ffv1.mkv", "fast.mp4"}) {
    const Ran clean = Render({clip, "-o", std::string("clean-") + clip});
    ASSERT_TRUE(clean.exited(0)) << clip << ": " << clean.how();
    EXPECT_EQ(clean.err, "") << clip;
    for (const double keep : {0.1, 0.5, 0.9, 0.99}) rows.push_back({clip, keep});
  }
  // Containers whose promises are kept otherwise: AVI's header counts (one frame more than it
  // holds, as its muxer writes it), WebM's duration. Their clean files render without a word.
  Ffmpeg(
      "-f lavfi -i testsrc2=size=64x48:rate=24 -f lavfi -i sine=duration=2 -frames:v 48 "
      "-c:v mpeg4 -c:a mp3 -shortest mpeg4.avi");
  Ffmpeg("-f lavfi -i testsrc2=size=64x48:rate=24 -frames:v 48 -c:v libvpx-vp9 vp9.webm");
  for (const char* clip : {"mpeg4.avi", "vp9.webm"}) {
    const Ran clean = Render({clip, "-o", std::string("clean-") + clip + ".mkv"});
    ASSERT_TRUE(clean.exited(0)) << clip << ": " << clean.how();
    EXPECT_EQ(clean.err, "") << clip;
    rows.push_back({clip, 0.8});
  }
  rows.push_back({"h264.mkv", 1});
  rows.push_back({"ffv1.mkv", 1});
  for (const Row& row : rows) {
    const std::string damaged =
        (row.keep < 1 ? "cut" + std::to_string(int(row.keep * 100)) : std::string("flip")) + "-" +
        row.clip;
    SCOPED_TRACE(damaged);
    Damage(dir_ / row.clip, dir_ / damaged, row.keep, row.keep >= 1);
    const std::string out = "out-" + damaged;
    const Ran ran = Render({damaged, "-o", out});
    EXPECT_TRUE(ran.exited(1)) << ran.how();
    EXPECT_NE(ran.err.find("video '" + damaged + "'"), std::string::npos) << ran.err;
    EXPECT_FALSE(fs::exists(dir_ / out));
    EXPECT_TRUE(Temporaries().empty());
    if (row.keep >= 1) {
      // A decoded frame's damage names where it is and the decoder's word for it.
      EXPECT_NE(ran.err.find(" s is damaged: "), std::string::npos) << ran.err;
      const Ran going_on = Render({damaged, "-o", out, "--ignore-damage", "--report", "r.json"});
      EXPECT_TRUE(going_on.exited(0)) << going_on.how();
      EXPECT_TRUE(fs::exists(dir_ / out));
      // Each damage in one line, every line in the report.
      const std::string report = ReadText(dir_ / "r.json");
      std::istringstream lines(going_on.err);
      int count = 0;
      for (std::string line; std::getline(lines, line); ++count) {
        const std::string prefix = "vadozadi-render: ";
        ASSERT_EQ(line.rfind(prefix, 0), 0u) << line;
        EXPECT_NE(report.find("\"" + line.substr(prefix.size()) + "\""), std::string::npos)
            << line << "\n"
            << report;
      }
      EXPECT_GE(count, 1);
    }
  }
  // The cut faststart file: a cut stream named even though its index is whole.
  const Ran fast = Render({"cut99-fast.mp4", "-o", "fast-out.mp4"});
  EXPECT_NE(fast.err.find("cut"), std::string::npos) << fast.err;
}

// --memory-limit holds for the whole run, videos and sequences alike: it renders within the
// limit (peak resident size) or refuses before any work with the figures.
TEST_F(RenderClipFaults, MemoryLimitHoldsForVideosAndSequences) {
#if defined(__SANITIZE_ADDRESS__)
  GTEST_SKIP() << "AddressSanitizer's shadow memory and quarantine are beyond the run's budget; "
                  "the native build measures the peaks";
#endif
  Ffmpeg(
      "-f lavfi -i testsrc2=size=1920x1080:rate=24 -frames:v 12 -c:v libx264 -preset "
      "ultrafast -pix_fmt yuv420p hd.mkv");
  Ffmpeg(
      "-f lavfi -i testsrc2=size=3840x2160:rate=24 -frames:v 4 -c:v libx264 -preset "
      "ultrafast -pix_fmt yuv420p uhd.mkv");
  fs::create_directories(dir_ / "seq");
  struct Row {
    std::vector<std::string> args;
    std::uint64_t limit_mb;
    bool must_render;  // the limit leaves room enough
  };
  const Row rows[] = {
      {{"hd.mkv", "-o", "hd.mp4"}, 800, true},
      {{"hd.mkv", "-o", "hd-ffv1.mkv", "--codec", "ffv1"}, 800, true},
      {{"hd.mkv", "-o", "seq/hd.%03d.png", "--compression", "zip:1"}, 350, true},
      {{"uhd.mkv", "-o", "uhd.mp4"}, 1024, false},
      {{"uhd.mkv", "-o", "uhd.mp4"}, 2048, false},
      {{"uhd.mkv", "-o", "seq/uhd.%03d.png", "--compression", "zip:1"}, 1024, true},
  };
  for (const Row& row : rows) {
    std::vector<std::string> args = row.args;
    args.insert(args.end(), {"--memory-limit", std::to_string(row.limit_mb) + "M"});
    SCOPED_TRACE(args[0] + " -> " + args[2] + " under " + std::to_string(row.limit_mb) + " MB");
    const Ran ran = Render(args);
    ASSERT_TRUE(WIFEXITED(ran.status)) << ran.how();
    if (WEXITSTATUS(ran.status) == 0) {
      EXPECT_LE(ran.peak, row.limit_mb << 20) << "peak " << (ran.peak >> 20) << " MB";
    } else {
      EXPECT_FALSE(row.must_render) << ran.how();
      EXPECT_EQ(WEXITSTATUS(ran.status), 1) << ran.how();
      EXPECT_NE(ran.err.find("needs about "), std::string::npos) << ran.err;
      EXPECT_NE(ran.err.find(" allowed"), std::string::npos) << ran.err;
      EXPECT_FALSE(fs::exists(dir_ / args[2]));
      EXPECT_LT(ran.peak, std::uint64_t{400} << 20) << "refused after work began";
    }
    EXPECT_TRUE(Temporaries().empty());
  }
}

// Under a real cgroup v2 memory limit of 2 GiB a 4K H.264 clip to MP4 renders within it or is
// refused up front, never killed by the kernel.
TEST_F(RenderClipFaults, CgroupMemoryLimitIsNeverAKill) {
  std::string root;
  {
    std::ifstream mounts("/proc/self/mounts");
    for (std::string line; std::getline(mounts, line);) {
      std::istringstream fields(line);
      std::string device, point, type;
      fields >> device >> point >> type;
      if (type == "cgroup2") root = point;
    }
  }
  if (root.empty()) GTEST_SKIP() << "no cgroup v2 hierarchy is mounted";
  if (ReadText(root + "/cgroup.subtree_control").find("memory") == std::string::npos) {
    GTEST_SKIP() << "the cgroup v2 root at " << root
                 << " does not delegate the memory controller (cgroup v1 may hold it)";
  }
  const fs::path group = fs::path(root) / ("vadozadi-test-" + std::to_string(::getpid()));
  if (mkdir(group.c_str(), 0755) != 0) {
    GTEST_SKIP() << "cannot make a cgroup under " << root << ": " << std::strerror(errno)
                 << " (needs root)";
  }
  std::ofstream(group / "memory.max") << "2147483648\n";
  if (fs::exists(group / "memory.swap.max")) std::ofstream(group / "memory.swap.max") << "0\n";
  Ffmpeg(
      "-f lavfi -i testsrc2=size=3840x2160:rate=24 -frames:v 24 -c:v libx264 -preset "
      "ultrafast -pix_fmt yuv420p uhd.mkv");
  const std::string procs = (group / "cgroup.procs").string();
  for (const char* out : {"uhd.mp4", "uhd.mkv.mkv"}) {
    SCOPED_TRACE(out);
    const Ran ran = Render({"uhd.mkv", "-o", out}, [&procs] {
      const std::string pid = std::to_string(getpid());
      const int fd = open(procs.c_str(), O_WRONLY);
      if (fd < 0 || write(fd, pid.data(), pid.size()) < 0) _exit(126);
      close(fd);
    });
    ASSERT_TRUE(WIFEXITED(ran.status)) << ran.how();
    if (WEXITSTATUS(ran.status) != 0) {
      EXPECT_EQ(WEXITSTATUS(ran.status), 1) << ran.how();
      EXPECT_NE(ran.err.find("needs about "), std::string::npos) << ran.err;
    }
    EXPECT_TRUE(Temporaries().empty());
  }
  rmdir(group.c_str());
}

// A small clip renders under a modest address-space limit: the codecs' threads and the
// allocator's arenas reserve no gigabytes.
TEST_F(RenderClipFaults, SmallClipRendersUnderAnAddressSpaceLimit) {
#if defined(__SANITIZE_ADDRESS__)
  GTEST_SKIP() << "AddressSanitizer reserves its shadow memory beyond any such limit";
#endif
  Ffmpeg(
      "-f lavfi -i testsrc2=size=320x240:rate=24 -frames:v 24 -c:v libx264 -pix_fmt yuv420p "
      "small.mp4");
  const auto limit = [] {
    rlimit as{std::uint64_t{2000000} << 10, std::uint64_t{2000000} << 10};
    setrlimit(RLIMIT_AS, &as);
  };
  for (const char* out : {"out.mp4", "out.mkv"}) {
    SCOPED_TRACE(out);
    const Ran ran = Render({"small.mp4", "-o", out}, limit);
    EXPECT_TRUE(ran.exited(0)) << ran.how();
  }
}

// Under a process limit the codecs open on fewer threads, down to one, and the frames are the
// ones an unlimited run writes. RLIMIT_NPROC does not bind root, so the tool runs as nobody.
TEST_F(RenderClipFaults, CodecsFallBackToFewerThreadsUnderAProcessLimit) {
  if (getuid() != 0) GTEST_SKIP() << "needs root to run the tool as nobody";
  Ffmpeg(
      "-f lavfi -i testsrc2=size=320x240:rate=24 -frames:v 12 -c:v libx264 -pix_fmt yuv420p "
      "small.mp4");
  fs::permissions(dir_, fs::perms::all);
  ASSERT_TRUE(Render({"small.mp4", "-o", "free.mkv", "--codec", "ffv1"}).exited(0));
  for (const int processes : {8, 20, 28}) {
    SCOPED_TRACE(processes);
    const auto limit = [processes] {
      rlimit few{static_cast<rlim_t>(processes), static_cast<rlim_t>(processes)};
      if (setgid(65534) != 0 || setuid(65534) != 0) _exit(125);
      setrlimit(RLIMIT_NPROC, &few);
    };
    const std::string name = "limited" + std::to_string(processes);
    const Ran decoded = Render({"small.mp4", "-o", name + ".mkv", "--codec", "ffv1"}, limit);
    EXPECT_TRUE(decoded.exited(0)) << decoded.how();
    const Ran encoded = Render({"small.mp4", "-o", name + ".mp4"}, limit);
    EXPECT_TRUE(encoded.exited(0)) << encoded.how();
    // The same frames as without the limit (the files differ in Matroska's random ids).
    const auto frames = [this](const std::string& file) {
      EXPECT_EQ(Shell("ffmpeg -nostdin -v error -y -i " + file + " -f framemd5 " + file + ".md5"),
                0);
      std::string text = ReadText(dir_ / (file + ".md5"));
      return text.substr(text.find("\n0,"));
    };
    EXPECT_EQ(frames(name + ".mkv"), frames("free.mkv"));
    EXPECT_EQ(
        Shell("ffprobe -v error -count_frames -show_entries stream=nb_read_frames -of csv=p=0 " +
              name + ".mp4 | grep -qx 12"),
        0);
  }
}

// Frames under 4 pixels on a side get FFV1 settings that take them (fewer slices), the size
// kept, every frame written.
TEST_F(RenderClipFaults, TinyFramesAreWrittenAsFfv1) {
  for (const char* size : {"1x1", "3x2", "2x7"}) {
    SCOPED_TRACE(size);
    const std::string in = std::string("in-") + size + ".mkv",
                      out = std::string("out-") + size + ".mkv";
    Ffmpeg("-f lavfi -i testsrc2=size=16x16:rate=24 -frames:v 3 -vf scale=" + std::string(size) +
           ",format=bgra -c:v ffv1 " + in);
    const Ran ran = Render({in, "-o", out, "--codec", "ffv1"});
    EXPECT_TRUE(ran.exited(0)) << ran.how();
    std::string expected = size;
    expected.replace(expected.find('x'), 1, ",");
    EXPECT_EQ(Shell("ffprobe -v error -count_frames -show_entries "
                    "stream=width,height,nb_read_frames -of csv=p=0 " +
                    out + " | grep -qx " + expected + ",3"),
              0);
  }
}

// A frame pattern of 100 000 '#' is a usage error, not a crash.
TEST_F(RenderClipFaults, HugeFramePatternIsAUsageError) {
  Still("in.png");
  const Ran ran = Render({"in.png", "-o", std::string(100000, '#') + ".png", "--frames", "2"});
  EXPECT_TRUE(ran.exited(2)) << ran.how();
}

// An animated GIF or an APNG (named .png) is refused, never read as its first frame alone.
TEST_F(RenderClipFaults, AnimationsAreRefusedNotReadAsOneFrame) {
  Ffmpeg("-f lavfi -i testsrc2=size=32x24:rate=10 -frames:v 4 anim.gif");
  Ffmpeg("-f lavfi -i testsrc2=size=32x24:rate=10 -frames:v 4 -f apng anim.png");
  Still("still.gif");
  for (const char* input : {"anim.gif", "anim.png"}) {
    SCOPED_TRACE(input);
    const Ran ran = Render({input, "-o", "out.png"});
    EXPECT_TRUE(ran.exited(1)) << ran.how();
    EXPECT_NE(ran.err.find("an animation: not supported"), std::string::npos) << ran.err;
    EXPECT_FALSE(fs::exists(dir_ / "out.png"));
  }
  const Ran still = Render({"still.gif", "-o", "out.png"});
  EXPECT_TRUE(still.exited(0)) << still.how();
}

// Under valgrind, writing each output format reports nothing: the format check makes no
// writer it never opens.
TEST_F(RenderClipFaults, OutputFormatsWriteCleanUnderValgrind) {
#if defined(__SANITIZE_ADDRESS__)
  GTEST_SKIP() << "valgrind cannot run a program built with AddressSanitizer";
#endif
  if (std::system("valgrind --version >/dev/null 2>&1") != 0) {
    GTEST_SKIP() << "valgrind is not installed (scripts/install-deps.sh installs it)";
  }
  Still("in.png", 8, 8);
  for (const char* out : {"out.png", "out.tif", "out.exr", "out.jpg"}) {
    SCOPED_TRACE(out);
    const Ran ran = Exec({"/usr/bin/valgrind", "-q", "--error-exitcode=99", "--leak-check=no",
                          VADOZADI_RENDER_PATH, "in.png", "-o", out, "--threads", "1", "--plugin",
                          VADOZADI_MODULE_PATH});
    EXPECT_TRUE(ran.exited(0)) << ran.how();
    EXPECT_EQ(ran.err.find("uninitialised"), std::string::npos) << ran.err;
  }
}

// 200 frames in flight into a sequence under a small descriptor limit: every frame written.
TEST_F(RenderClipFaults, ManyFramesInFlightFitTheDescriptorLimit) {
  Still("in.png", 8, 8);
  const auto limit = [] {
    rlimit few{48, 48};
    setrlimit(RLIMIT_NOFILE, &few);
  };
  const Ran ran = Render({"in.png", "-o", "out.%03d.png", "--frames", "200", "--frames-in-flight",
                          "200", "-p", "Phase=0..300"},
                         limit);
  EXPECT_TRUE(ran.exited(0)) << ran.how();
  for (int k = 0; k < 200; ++k) {
    char name[16];
    std::snprintf(name, sizeof name, "out.%03d.png", k);
    EXPECT_TRUE(fs::exists(dir_ / name)) << name;
  }
  EXPECT_TRUE(Temporaries().empty());
}

}  // namespace
}  // namespace vadozadi
