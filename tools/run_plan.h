// SPDX-License-Identifier: MIT
// The plan of a run, computed once and without touching a file: what kinds of media go in and
// out, how many frames at what rate and time, at what size, and how many frames in flight.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "refhost/downsample.h"
#include "refhost/image.h"
#include "tools/frame_range.h"
#include "tools/frame_source.h"
#include "tools/media_kind.h"
#include "tools/memory_budget.h"
#include "tools/video_writer.h"

namespace vadozadi::tools {

// What the command line says of the run that the plan needs.
struct RunRequest {
  std::string input, flow, output;  // flow empty: the input is its own flow layer
  std::int32_t frames = 0;          // --frames; 0: every frame of a clip, one of a still
  std::optional<Ratio> fps;         // --fps
  std::optional<Ratio> pixel_aspect_ratio;
  Ratio downsample_x{1, 1}, downsample_y{1, 1};
  std::int32_t frames_in_flight = 0;  // 0: from the cores and the memory
  bool video_options = false;         // --codec, --crf or another encoder option given
  std::optional<FrameRange> range;    // --range, in the job's frame numbers
  std::optional<Chunk> chunk;         // --chunk
  std::string encoder;                // a video output's encoder ("libx264", "ffv1")
  // A video output's container and encoder, as the check before work chose them.
  std::optional<VideoOutputPlan> video_output;
  bool encoder_keeps_frames = false;  // the video's encoder holds frames of its own
  std::int32_t encoder_threads = 0;   // --encoder-threads; 0: the plan's
};

// What the machine offers the run.
struct Machine {
  std::uint64_t memory = 0;  // bytes the process can have (or --memory-limit); 0: unknown
  std::int32_t cpus = 0;     // CPUs the run may use; 0: refhost::UsableCpus()
};

// The media kinds of the request's paths.
struct MediaKinds {
  MediaKind input = MediaKind::kStill;
  std::optional<MediaKind> flow;  // none: the input is the flow layer
  MediaKind output = MediaKind::kStill;
};
MediaKinds KindsOf(const RunRequest& request);

// Refuses, before anything is read, what the command line alone shows is wrong: several
// frames into one still, a frame pattern with nothing to number, video options for a file
// that is no video, --fps where a video has its own rate. Throws UsageError.
void CheckRequest(const RunRequest& request);

// The frames wanted of a flow layer that is a sequence, before it is opened (0: all of it, or
// not a sequence).
std::int64_t FlowFramesWanted(const RunRequest& request, const SourceInfo& input);

// The host's time of a frame: time / scale seconds, frames time_step apart.
struct FrameTime {
  std::int32_t time = 0;
  std::int32_t step = 1;
  std::uint32_t scale = 30;
};

struct RunPlan {
  MediaKinds kinds;
  std::int64_t frames = 1;  // the job's: times, ramps and numbers are the job's
  // The frames this run renders, indices from 0 into the job's: all of them, or a --range or
  // --chunk of them, each rendered as the whole job renders it.
  FrameRange run{0, 0};
  Ratio rate{30, 1};  // frames per second; nominal where `times` are given
  // A variable-rate input's frame times in time_base (empty: frame k at k / rate), and how
  // long the last one shows: the effect's time and the output's timestamps.
  std::vector<std::int64_t> times;
  Ratio time_base{1, 1};
  std::int64_t last_duration = 1;
  Ratio pixel_aspect{1, 1};  // handed to the effect and written into a video
  double last_time = 0;      // seconds from the first frame to the last: a ramp's length
  refhost::Depth depth = refhost::Depth::k8;
  refhost::LayerSize full_size;                  // the input's size
  refhost::LayerSize render_size;                // the output's, after the preview's factors
  Ratio downsample_x{1, 1}, downsample_y{1, 1};  // a preview's factors (1/1: full size)
  std::int32_t first_number = 0;                 // the output file number of frame 0
  std::int32_t in_flight = 1;        // frames rendered at once, each on a host of its own
  std::int32_t encoders = 1;         // video encoders sharing the frames (FFV1)
  std::int32_t decoder_threads = 0;  // each video decoder's threads; 0: the library's choice
  std::int32_t encoder_threads = 0;  // each video encoder's; 0: the cores shared among them
  bool moving_flow = false;          // the flow layer has a frame of its own per frame
  bool still_flow = false;           // the flow layer is one image for every frame
  RunMemory memory;                  // what the run holds at its peak, as planned
  std::optional<VideoOutputPlan> video_output;  // the request's, for the writer

  FrameTime TimeOf(std::int64_t frame) const;
  bool chunk = false;  // --range or --chunk given: the output is a chunk for vadozadi-join
  bool WholeJob() const { return run.first == 0 && run.last == frames - 1; }
  // Bytes one frame in flight holds: the input and its preview copy, the output, the map.
  std::uint64_t FrameBytes() const;
};

// Frames in flight by default: one per two of the `cpus` the run may use (each frame's lookup
// also runs on the shared pool's threads, and decoding and encoding want cores of their own:
// one per core measured slower on 1080p clips), as many as half of `memory` holds (each frame
// taking frame_bytes), at least one, at most `frames`.
std::int32_t DefaultFramesInFlight(std::uint64_t frame_bytes, std::int64_t frames,
                                   std::uint64_t memory, std::int32_t cpus);

// The run's memory at its peak for the plan's frames in flight, encoders and codec threads:
// each frame in flight (FrameBytes, the decoded picture it was converted from, the encoded
// file of a still or sequence frame), the frames read ahead and each video decoder (its
// pools and threads, DecoderBytes), each video encoder (EncoderBytes, its picture and the
// frame it holds), and the program itself.
RunMemory PlannedMemory(const RunPlan& plan, const SourceInfo& input, const SourceInfo* flow,
                        const std::string& encoder);

// The plan from the request and what the sources report. Throws RunError for sources that
// cannot give the frames asked for (a video or flow layer shorter than the run) and
// UsageError for a request they show to be impossible (several frames into one still, a run
// longer than the host's time range).
// Memory: the whole run fits in 90 % of machine.memory. What the options leave open is cut
// until it does, in this order: FFV1 encoders, frames in flight (halved), encoder threads,
// decoder threads (halved, down to one). A run that does not fit even so, or whose
// --frames-in-flight does not, is a RunError with the figures and what would fit.
RunPlan PlanRun(const RunRequest& request, const SourceInfo& input, const SourceInfo* flow,
                const Machine& machine);

// The plan as --print-plan prints it, for a farm that splits the job: the job's frame numbers
// ("first", "last"), the frames this run would render ("run_first", "run_last"), the media
// kinds, the rate and the size, as one JSON object on a line.
std::string PlanJson(const RunPlan& plan);

}  // namespace vadozadi::tools
