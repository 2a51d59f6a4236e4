// SPDX-License-Identifier: MIT
// Where vadozadi-render's frames come from: a still, an image sequence or a video file.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "hostapi/host_interface.h"
#include "refhost/image.h"
#include "tools/image_reader.h"
#include "tools/media_kind.h"
#include "tools/pending_frame.h"
#include "tools/video_reader.h"

namespace vadozadi::tools {

struct SourceInfo {
  MediaKind kind = MediaKind::kStill;
  std::int32_t width = 0;
  std::int32_t height = 0;
  std::int64_t frames = 1;            // frames the source delivers (a still: 1, repeated for ever)
  std::optional<Ratio> rate;          // a video's frame rate
  std::optional<Ratio> pixel_aspect;  // a video's pixel aspect ratio
  refhost::Depth depth = refhost::Depth::k8;
  std::int32_t first_number = 0;  // a sequence's first frame number
  std::string codec;              // a video's decoder ("h264", "ffv1")
  // A variable-rate video's frame times in time_base from its first frame, and how long its
  // last frame shows; empty for a constant rate (frame k at k / rate).
  std::vector<std::int64_t> times;
  Ratio time_base{1, 1};
  std::int64_t last_duration = 1;
};

class FrameSource {
 public:
  virtual ~FrameSource() = default;
  const SourceInfo& info() const { return info_; }
  // The next frame; a still gives the same image every time. The work that must follow the
  // frames' order (demultiplexing, decoding) is done here, the rest when the frame is made.
  virtual PendingFrame Next() = 0;
  // Makes `frame` (from 0) the one Next gives, before any frame is taken: a run of a range of
  // the frames. A still is the same frame everywhere.
  virtual void Seek(std::int64_t frame) { (void)frame; }
  // The video being read, for its audio; null for stills and sequences.
  virtual VideoReader* video() { return nullptr; }
  // A still's or a sequence's first file's metadata, for outputs that carry it.
  const ImageMetadata& metadata() const { return metadata_; }

 protected:
  SourceInfo info_;
  ImageMetadata metadata_;
};

// Opens path as a sequence when it holds a frame pattern (%d, %04d, ####), as a still when
// OpenImageIO reads its kind of file, else as a video; images are read with `reading` (its
// depth, when given, is the depth of every frame). A sequence starts at `start`, or at the
// lowest frame number found; `wanted` frames (0: every frame up to the last) must follow it
// without a gap, or the open fails naming the first missing file. Throws RunError (files) or
// UsageError.
std::unique_ptr<FrameSource> OpenFrameSource(const std::string& path, const ReadOptions& reading,
                                             std::optional<std::int32_t> start,
                                             std::int64_t wanted);

}  // namespace vadozadi::tools
