// SPDX-License-Identifier: MIT
// Where rendered frames go: one still, numbered image files, or a video. Every sink writes a
// frame in two steps, so that nothing is in place before its turn: written uncommitted (a
// temporary file beside its target, or the video's encoders), then committed in frame order.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "refhost/image.h"
#include "tools/image_writer.h"
#include "tools/run_plan.h"
#include "tools/safe_output.h"
#include "tools/video_writer.h"

namespace vadozadi::tools {

class FrameSink {
 public:
  virtual ~FrameSink() = default;
  // True when WriteUncommitted is safe on the frames' render threads, several at once; else it
  // runs on the loop's thread, in frame order.
  virtual bool WritesOnRenderThreads() const { return false; }
  // Writes the frame where no one sees it yet. Returns what Commit puts in place: a temporary
  // file, or null where the sink puts everything in place at Finish (a video).
  virtual std::unique_ptr<SafeOutput> WriteUncommitted(std::int64_t frame,
                                                       refhost::OwnedImage image) = 0;
  // In frame order: the frame's file renamed over its target.
  void Commit(std::unique_ptr<SafeOutput> written) {
    if (written) written->Commit();
  }
  // After the last frame's commit: a video completed and renamed into place.
  virtual void Finish() {}
  // The file a frame ends up in, for messages.
  virtual std::string PathOf(std::int64_t frame) const = 0;
};

struct SinkOptions {
  std::string output;  // the path, with a frame pattern for a sequence
  WriteOptions writing;
  VideoOutputOptions video;  // for a video; rate, aspect, frames and encoders come from the plan
  VideoReader* audio = nullptr;         // a video whose audio is copied into a video output
  const VideoReader* source = nullptr;  // the input video, whose picture description is kept
  std::int64_t source_frames = 0;       // the input's frames: fewer rendered cut its audio
};

// The sink for the plan's output kind. A video's file is opened (to a temporary) here.
std::unique_ptr<FrameSink> MakeFrameSink(const RunPlan& plan, SinkOptions options);

}  // namespace vadozadi::tools
