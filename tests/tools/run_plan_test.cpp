// SPDX-License-Identifier: MIT
// The run plan as tables: what the command line alone refuses, and what the plan makes of the
// request and of what the sources report; no file is read.
#include "tools/run_plan.h"

#include <gtest/gtest.h>

extern "C" {
#include <libavutil/cpu.h>
}

#include <cstdint>
#include <functional>
#include <string>

#include "tools/errors.h"
#include "tools/libav_support.h"
#include "tools/video_writer.h"

namespace vadozadi::tools {
namespace {

// A still sets only its kind and size; the frame count, rate, first number and pixel aspect keep
// SourceInfo's own defaults, so the plan has to supply them. The 64 x 48 default size is also what
// Sequence() inherits.
SourceInfo Still(std::int32_t w = 64, std::int32_t h = 48) {
  SourceInfo s;
  s.kind = MediaKind::kStill;
  s.width = w;
  s.height = h;
  return s;
}

// Starts from Still() and overrides the kind, so its images are 64 x 48. No rate is set here: the
// plan takes 30/1 or the request's --fps. `first` is the number of the first image, which the plan
// must carry over to the output.
SourceInfo Sequence(std::int64_t frames, std::int32_t first = 1) {
  SourceInfo s = Still();
  s.kind = MediaKind::kSequence;
  s.frames = frames;
  s.first_number = first;
  return s;
}

// Here the source brings its own rate and pixel aspect. Rows that compare either one pass values
// unlike the plan's 30/1 and 1/1 for stills, so a plan that ignored the source would show.
SourceInfo Video(std::int64_t frames, Ratio rate = {24000, 1001}, Ratio aspect = {1, 1}) {
  SourceInfo s = Still(1920, 1080);
  s.kind = MediaKind::kVideo;
  s.frames = frames;
  s.rate = rate;
  s.pixel_aspect = aspect;
  return s;
}

// Fills in the paths alone; options such as frames, fps or frames_in_flight are set afterwards by
// the test that needs them, and otherwise keep RunRequest's defaults.
RunRequest Request(std::string in, std::string out, std::string flow = "") {
  RunRequest r;
  r.input = std::move(in);
  r.output = std::move(out);
  r.flow = std::move(flow);
  return r;
}

// kUsage stands for a thrown UsageError, kRun for a thrown RunError, kNone for a call that
// returned normally.
enum class Refusal { kNone, kUsage, kRun };

// Runs f and turns its exception into a value that a table row can be compared with. The message
// is written only on a refusal and stays as the caller left it for kNone. An exception of another
// type passes through and fails the calling test.
template <class F>
Refusal RefusalOf(F&& f, std::string* message) {
  try {
    f();
  } catch (const UsageError& e) {
    *message = e.what();
    return Refusal::kUsage;
  } catch (const RunError& e) {
    *message = e.what();
    return Refusal::kRun;
  }
  return Refusal::kNone;
}

// The same path is asked about twice, once per role. The last row is the one where the two answers
// differ, so a MediaKindOf that ignored its role would fail there.
TEST(RunPlanTest, KindsComeFromThePathsByRole) {
  struct Row {
    const char* path;
    MediaKind as_input, as_output;
  };
  const Row rows[] = {
      {"in.png", MediaKind::kStill, MediaKind::kStill},
      {"f.%04d.png", MediaKind::kSequence, MediaKind::kSequence},
      {"f.####.exr", MediaKind::kSequence, MediaKind::kSequence},
      {"clip.mp4", MediaKind::kVideo, MediaKind::kVideo},
      {"clip.mkv", MediaKind::kVideo, MediaKind::kVideo},
      // No extension: an input FFmpeg may recognise by content, an output for the image check.
      {"noextension", MediaKind::kVideo, MediaKind::kStill},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.path);
    EXPECT_EQ(MediaKindOf(row.path, PathRole::kInput), row.as_input);
    EXPECT_EQ(MediaKindOf(row.path, PathRole::kOutput), row.as_output);
  }
}

TEST(RunPlanTest, TheCommandLineAloneRefusesWhatCannotWork) {
  struct Row {
    const char* label;
    RunRequest request;
    const char* message;  // empty: accepted
  };
  // Takes the request by value, edits that copy and returns it, so an option can be set inside the
  // table's initializer. The generic lambdas in the rows convert to the std::function with `r` as
  // a RunRequest&.
  auto with = [](RunRequest r, const std::function<void(RunRequest&)>& set) {
    set(r);
    return r;
  };
  const Row rows[] = {
      {"a still", Request("in.png", "out.png"), ""},
      {"frames into one still", with(Request("in.png", "out.png"), [](auto& r) { r.frames = 3; }),
       "--frames 3 needs a frame-number pattern in OUT"},
      {"a pattern with nothing to number", Request("in.png", "out.%04d.png"),
       "holds a frame pattern: add --frames N"},
      {"a pattern numbered by --frames",
       with(Request("in.png", "out.%04d.png"), [](auto& r) { r.frames = 3; }), ""},
      {"a pattern numbered by a moving flow", Request("in.png", "out.%04d.png", "flow.mp4"), ""},
      {"--codec on a still",
       with(Request("in.png", "out.png"), [](auto& r) { r.video_options = true; }),
       "--codec and --crf are for a video OUT"},
      {"--codec on a video",
       with(Request("in.png", "out.mkv"), [](auto& r) { r.video_options = true; }), ""},
      {"--fps on a video",
       with(Request("clip.mp4", "out.mkv"),
            [](auto& r) {
              r.fps = Ratio{25, 1};
            }),
       "the video 'clip.mp4' has its own"},
      {"--fps on a still with a video flow",
       with(Request("in.png", "out.mkv", "flow.mov"),
            [](auto& r) {
              // The input is a still and has no rate, but the flow is a video and sets the run's
              // rate, so --fps is refused all the same and the message names the flow, not the
              // input.
              r.fps = Ratio{25, 1};
            }),
       "the video 'flow.mov' has its own"},
      {"--fps on a sequence",
       with(Request("f.%03d.png", "out.mkv"),
            [](auto& r) {
              // Numbered images carry no rate of their own, so here --fps has nothing to
              // contradict.
              r.fps = Ratio{25, 1};
            }),
       ""},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.label);
    std::string message;
    const Refusal got = RefusalOf([&] { CheckRequest(row.request); }, &message);
    if (std::string(row.message).empty()) {
      EXPECT_EQ(got, Refusal::kNone) << message;
    } else {
      // A refusal at this stage has to be a usage error, as no source has been opened. The message
      // is matched by a fragment, so wording around it can change without touching the table.
      EXPECT_EQ(got, Refusal::kUsage);
      EXPECT_NE(message.find(row.message), std::string::npos) << message;
    }
  }
}

TEST(RunPlanTest, ThePlanFollowsTheSources) {
  struct Row {
    const char* label;
    RunRequest request;
    SourceInfo input;
    // Empty when the run has no flow layer; PlanRun then gets a null pointer.
    std::optional<SourceInfo> flow;
    std::int64_t frames;
    Ratio rate;
    Ratio aspect;
    std::int32_t first_number;
    // A flow with frames of its own sets moving_flow, a single image reused for each frame sets
    // still_flow. Both are false without a flow, and no row expects both.
    bool moving_flow, still_flow;
  };
  // These three requests need an option beyond the paths, so they are built before the table. This
  // one stretches a single image over 12 frames: at 30/1 the last frame is at time 11, or 11/30 s.
  RunRequest ramp = Request("in.png", "out.%04d.png");
  ramp.frames = 12;
  RunRequest fps = Request("f.%04d.png", "out.mkv");
  fps.fps = Ratio{25, 1};
  // The source of this row reports 4:3, so the expected 2:1 can only come from the request.
  RunRequest par = Request("clip.mp4", "out.mkv");
  par.pixel_aspect_ratio = Ratio{2, 1};
  const Row rows[] = {
      {"one still",
       Request("in.png", "out.png"),
       Still(),
       std::nullopt,
       1,
       {30, 1},
       {1, 1},
       0,
       false,
       false},
      {"a still over --frames at 30 fps",
       ramp,
       Still(),
       std::nullopt,
       12,
       {30, 1},
       {1, 1},
       0,
       false,
       false},
      {"a sequence keeps its numbers",
       Request("f.%04d.png", "o.%04d.png"),
       Sequence(7, 1001),
       std::nullopt,
       7,
       {30, 1},
       {1, 1},
       1001,
       false,
       false},
      {"a sequence at --fps", fps, Sequence(5), std::nullopt, 5, {25, 1}, {1, 1}, 1, false, false},
      {"a video at its own rate and aspect",
       Request("clip.mp4", "out.mkv"),
       Video(48, {24000, 1001}, {4, 3}),
       std::nullopt,
       48,
       {24000, 1001},
       {4, 3},
       0,
       false,
       false},
      {"--par over the video's aspect",
       par,
       Video(10, {25, 1}, {4, 3}),
       std::nullopt,
       10,
       {25, 1},
       {2, 1},
       0,
       false,
       false},
      {"a still as long as its moving flow",
       Request("in.png", "out.mkv", "flow.mp4"),
       Still(),
       Video(20, {50, 1}),
       20,
       {50, 1},
       {1, 1},
       0,
       true,
       false},
      {"a still flow for every frame",
       Request("clip.mp4", "out.mkv", "mask.png"),
       Video(9),
       Still(),
       9,
       {24000, 1001},
       {1, 1},
       0,
       false,
       true},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.label);
    // The first Machine field is the memory in bytes, here 16 GiB, which has to be enough for each
    // row: a plan that did not fit would throw and end the test.
    const RunPlan plan =
        PlanRun(row.request, row.input, row.flow ? &*row.flow : nullptr, Machine{1ull << 34});
    EXPECT_EQ(plan.frames, row.frames);
    EXPECT_EQ(plan.rate.num, row.rate.num);
    EXPECT_EQ(plan.rate.den, row.rate.den);
    EXPECT_EQ(plan.pixel_aspect.num, row.aspect.num);
    EXPECT_EQ(plan.pixel_aspect.den, row.aspect.den);
    EXPECT_EQ(plan.first_number, row.first_number);
    EXPECT_EQ(plan.moving_flow, row.moving_flow);
    EXPECT_EQ(plan.still_flow, row.still_flow);
    // Frame k at k * den / num seconds; a ramp runs to the last frame's time.
    const FrameTime last = plan.TimeOf(plan.frames - 1);
    // For the 48-frame video at 24000/1001 the last frame is k = 47: time 47 * 1001 = 47047 on a
    // scale of 24000, with a step of 1001, which is about 1.96 s. The product is formed in 64
    // bits, so the expected value cannot overflow.
    EXPECT_EQ(last.time, (plan.frames - 1) * static_cast<std::int64_t>(plan.rate.den));
    EXPECT_EQ(last.step, static_cast<std::int32_t>(plan.rate.den));
    EXPECT_EQ(last.scale, static_cast<std::uint32_t>(plan.rate.num));
    EXPECT_DOUBLE_EQ(plan.last_time, static_cast<double>(last.time) / plan.rate.num);
  }
}

// These requests fail only once they are set against what the sources report. Both parts of the
// answer are checked: sources with too few frames give a run error, while a request that would
// need other options gives a usage error.
TEST(RunPlanTest, SourcesThatCannotGiveTheRunAreRefused) {
  struct Row {
    const char* label;
    RunRequest request;
    SourceInfo input;
    std::optional<SourceInfo> flow;
    Refusal refusal;
    const char* message;
  };
  RunRequest many = Request("clip.mp4", "out.mkv");
  many.frames = 50;
  RunRequest long_run = Request("in.png", "out.%09d.png");
  long_run.frames = 3000000;  // frame k at time k * 1001: past the host's 32-bit time
  // The denominator is what breaks the limit: the last frame is at 2999999 * 1001 = 3002998999,
  // above the 32-bit maximum of 2147483647. At a whole rate such as 30/1 the same frame would be
  // at 2999999 and fit.
  long_run.fps = Ratio{30000, 1001};
  const Row rows[] = {
      {"--frames past the video's end", many, Video(48), std::nullopt, Refusal::kRun,
       "has 48 frames, fewer than --frames 50"},
      {"a flow shorter than the input", Request("clip.mp4", "out.mkv", "flow.mkv"), Video(48),
       Video(40), Refusal::kRun, "flow 'flow.mkv' has 40 frames, fewer than the 48 to render"},
      {"a clip into one still", Request("clip.mp4", "out.png"), Video(3), std::nullopt,
       Refusal::kUsage, "the 3 frames of 'clip.mp4' need a frame-number pattern"},
      {"frames past the host's time range", long_run, Still(), std::nullopt, Refusal::kUsage,
       "run past the host's frame time"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.label);
    std::string message;
    const Refusal got = RefusalOf(
        [&] { PlanRun(row.request, row.input, row.flow ? &*row.flow : nullptr, Machine{}); },
        &message);
    EXPECT_EQ(got, row.refusal) << message;
    EXPECT_NE(message.find(row.message), std::string::npos) << message;
  }
}

TEST(RunPlanTest, PreviewsAndFramesInFlight) {
  RunRequest r = Request("clip.mp4", "out.mkv");
  // The two axes scale independently: 1920 * 1/2 = 960 and 1080 * 1/3 = 360, while full_size keeps
  // the source's width.
  r.downsample_x = {1, 2};
  r.downsample_y = {1, 3};
  r.frames_in_flight = 64;
  const RunPlan asked = PlanRun(r, Video(10), nullptr, Machine{1ull << 34});
  EXPECT_EQ(asked.render_size.width, 960);
  EXPECT_EQ(asked.render_size.height, 360);
  EXPECT_EQ(asked.full_size.width, 1920);
  EXPECT_EQ(asked.in_flight, 10);  // never more than the frames
  r.frames_in_flight = 0;
  // Room beside the rest of the run (program, decoder, encoder) for about four frames in
  // flight, and a tenth to spare: no more than four, and the plan fits.
  r.frames_in_flight = 1;
  // A plan with exactly one frame in flight is the yardstick: its memory.frames is the share of a
  // single frame, and the rest of its total is the fixed cost.
  const RunPlan one = PlanRun(r, Video(10), nullptr, Machine{1ull << 34});
  // Zero leaves the count to the plan, which may then cut it to fit; a count asked for is not cut
  // for memory but refused.
  r.frames_in_flight = 0;
  // Three more frames on top of the one-frame total make four; / 9 * 10 scales that up so that
  // nine tenths of the budget cover it. With a total of 900 and 100 per frame: 1200 / 9 * 10 =
  // 1330, of which 1330 / 10 * 9 = 1197 may be used. Integer division can thus leave the budget a
  // few bytes short of four frames, so the count is bounded rather than exact.
  const std::uint64_t four = (one.memory.Total() + 3 * (one.memory.frames)) / 9 * 10;
  const RunPlan tight = PlanRun(r, Video(10), nullptr, Machine{four});
  EXPECT_GE(tight.in_flight, 1);
  EXPECT_LE(tight.in_flight, 4);
  EXPECT_LE(tight.memory.Total(), four / 10 * 9);
}

// The whole run's memory: what the options leave open is cut to fit (encoders, frames in
// flight, codec threads), else the run is refused before any work with the figures and what
// would fit.
TEST(RunPlanTest, TheWholeRunFitsItsMemoryOrIsRefusedWithTheFigures) {
  SourceInfo uhd = Video(24);
  uhd.width = 3840;
  uhd.height = 2160;
  uhd.codec = "h264";
  RunRequest r = Request("clip.mkv", "out.mp4");
  r.encoder = "libx264";
  const std::uint64_t gib = 1ull << 30;
  const RunPlan roomy = PlanRun(r, uhd, nullptr, Machine{64 * gib});
  EXPECT_EQ(roomy.encoder_threads, 0) << "the library's own choice when nothing binds";
  EXPECT_EQ(roomy.decoder_threads, 0);
  // Nine tenths of 3 GiB is too little for the roomy plan, so the open choices shrink: one frame
  // in flight, and an explicit encoder thread count in place of the 0 that leaves it to the
  // library.
  const RunPlan three = PlanRun(r, uhd, nullptr, Machine{3 * gib});
  EXPECT_LE(three.memory.Total(), 3 * gib / 10 * 9);
  EXPECT_EQ(three.in_flight, 1);
  EXPECT_GT(three.encoder_threads, 0);
  // libx264 alone holds about 1.6 GB for a 4K frame in 4:4:4 on one thread: 2 GiB is short.
  try {
    // The next line is reached only if PlanRun returns, so a plan that was wrongly accepted is
    // reported instead of passing unnoticed.
    PlanRun(r, uhd, nullptr, Machine{2 * gib});
    ADD_FAILURE() << "no refusal";
  } catch (const RunError& e) {
    const std::string text = e.what();
    EXPECT_NE(text.find("needs about "), std::string::npos) << text;
    // The figure is the whole allowance, not the nine tenths a plan may fill, and it counts in
    // units of 2^30 bytes: in decimal units 2 GiB would read 2.1.
    EXPECT_NE(text.find("2.0 GB allowed"), std::string::npos) << text;
    EXPECT_NE(text.find("--downsample 1/2"), std::string::npos) << text;
  }
  // Frames in flight asked for that do not fit: refused, naming a count that does.
  RunRequest seq = Request("clip.mkv", "out.%04d.png");
  seq.frames_in_flight = 12;
  try {
    PlanRun(seq, uhd, nullptr, Machine{2 * gib});
    ADD_FAILURE() << "no refusal";
  } catch (const RunError& e) {
    EXPECT_NE(std::string(e.what()).find("try --frames-in-flight "), std::string::npos) << e.what();
  }
  // The same sources and memory as the refusal above, with the count left open again: now the plan
  // must find one that fits instead of throwing.
  seq.frames_in_flight = 0;
  const RunPlan fitted = PlanRun(seq, uhd, nullptr, Machine{2 * gib});
  EXPECT_LE(fitted.memory.Total(), 2 * gib / 10 * 9);
  EXPECT_GE(fitted.in_flight, 1);
}

// The thread counts from the CPUs the run may use: frames in flight and encoders.
constexpr std::uint64_t kMiB = std::uint64_t{1} << 20;

// The expected value is the smallest of three limits, and at least 1: half the CPUs rounded down,
// the frames that fit in half the memory, and the frames of the run. With 1024 MiB and 100 MiB a
// frame, 512 / 100 gives 5, below the 8 that 16 CPUs allow.
TEST(RunPlanTest, FramesInFlightFromCpusMemoryAndFrames) {
  struct Row {
    const char* label;
    std::uint64_t frame_bytes;
    std::int64_t frames;
    // In bytes; 0 sets no memory limit, which lets the other rows show the CPU and frame limits
    // alone.
    std::uint64_t memory;
    std::int32_t cpus;
    std::int32_t expected;
  };
  const Row rows[] = {
      {"one per two CPUs", 50 * kMiB, 100, 0, 16, 8},
      {"odd count rounds down", 50 * kMiB, 100, 0, 15, 7},
      {"one CPU (taskset -c 0)", 50 * kMiB, 100, 0, 1, 1},
      {"two CPUs", 50 * kMiB, 100, 0, 2, 1},
      {"a quota of 4", 50 * kMiB, 100, 0, 4, 2},
      {"half the memory holds 5", 100 * kMiB, 100, 1024 * kMiB, 16, 5},
      {"memory for none still runs one", 100 * kMiB, 100, 100 * kMiB, 16, 1},
      {"no more than the frames", 50 * kMiB, 3, 0, 16, 3},
      {"a still", 50 * kMiB, 1, 0, 64, 1},
  };
  for (const Row& row : rows) {
    EXPECT_EQ(DefaultFramesInFlight(row.frame_bytes, row.frames, row.memory, row.cpus),
              row.expected)
        << row.label;
  }
}

// The whole plan of a 1080p sequence into a video at a given CPU count.
TEST(RunPlanTest, PlanFollowsTheMachinesCpus) {
  RunRequest request;
  request.input = "in.%04d.png";
  request.output = "out.mkv";
  request.encoder = "ffv1";  // frames that stand alone: several encoders share them
  SourceInfo input;
  input.kind = MediaKind::kSequence;
  input.width = 1920;
  input.height = 1080;
  input.frames = 60;
  struct Row {
    std::int32_t cpus;
    std::int32_t in_flight, encoders;
  };
  // One encoder per 8 CPUs, at most one per frame in flight.
  const Row rows[] = {{1, 1, 1}, {2, 1, 1}, {8, 4, 1}, {9, 4, 2}, {16, 8, 2}, {32, 16, 4}};
  for (const Row& row : rows) {
    // Memory 0 sets no limit, so the CPUs alone decide. The two counts round in opposite
    // directions: 9 CPUs give 9 / 2 = 4 frames in flight but 2 encoders, where 8 CPUs still give
    // 1.
    const RunPlan plan = PlanRun(request, input, nullptr, Machine{0, row.cpus});
    EXPECT_EQ(plan.in_flight, row.in_flight) << row.cpus << " CPUs";
    EXPECT_EQ(plan.encoders, row.encoders) << row.cpus << " CPUs";
  }
  request.frames_in_flight = 3;  // --frames-in-flight wins
  // One CPU would give 1 by default. The requested 3 is kept because the CPU count only shapes the
  // default, and it is below the 60 frames that would cap it.
  EXPECT_EQ(PlanRun(request, input, nullptr, Machine{0, 1}).in_flight, 3);
}

// Codec threads: the library's own count where it fits the CPUs the run may use (it counts the
// affinity mask), the run's CPUs where a quota lowers them.
TEST(RunPlanTest, CodecThreadsFollowAQuota) {
  // The count depends on the machine running the test, so the expectations are relative to it. A
  // result of 0 means the library may choose for itself, which holds whenever the run may use at
  // least as many CPUs as the library counts.
  const int library = av_cpu_count();
  EXPECT_EQ(CodecThreads(library), 0);
  EXPECT_EQ(CodecThreads(library + 8), 0);
  // With a single CPU there is no positive count below the library's, so the quota case cannot be
  // tried.
  if (library > 1) {
    EXPECT_EQ(CodecThreads(1), 1);
    EXPECT_EQ(CodecThreads(library - 1), library - 1);
  }
}

}  // namespace
}  // namespace vadozadi::tools
