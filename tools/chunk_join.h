// SPDX-License-Identifier: MIT
// Lossless chunks of a clip, rendered apart (--range into FFV1), joined into one video: their
// frames decoded in turn and encoded once by the same writer a whole run uses, with the
// input's audio.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "tools/video_writer.h"

namespace vadozadi::tools {

struct JoinRequest {
  std::vector<std::string> chunks;   // in frame order
  std::vector<std::int64_t> frames;  // each chunk's frames, when known: checked
  std::string output;
  VideoOutputOptions video;  // codec, quality, rate and pixel aspect of the whole run
  std::string audio_from;    // the run's input, whose audio the whole run would copy; may be
                             // empty, a still or a sequence (no audio)
  // CheckVideoOutput's for output and video; without it, the writer plans its own.
  std::optional<VideoOutputPlan> plan;
};

struct JoinResult {
  std::int64_t frames = 0;
  std::int64_t copied = 0;  // chunks whose packets were copied, not encoded again
};

// Writes the output atomically (a temporary beside it, renamed when complete). Every chunk must
// have the first one's size and depth. Throws RunError naming the chunk that cannot be read or
// does not fit.
JoinResult JoinChunks(const JoinRequest& request);

}  // namespace vadozadi::tools
