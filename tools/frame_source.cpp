// SPDX-License-Identifier: MIT
// Frame sources: a still read once, a numbered image sequence found on disk, a video decoded
// frame by frame.
#include "tools/frame_source.h"

#include <algorithm>
#include <filesystem>
#include <set>
#include <vector>

#include "tools/errors.h"
#include "tools/frame_pattern.h"
#include "tools/image_reader.h"
#include "tools/media_kind.h"
#include "tools/open_file_limit.h"
#include "tools/sequence_files.h"
#include "tools/text.h"

namespace vadozadi::tools {

namespace fs = std::filesystem;
using refhost::Depth;
using refhost::OwnedImage;

namespace {

// Opens a still, an image sequence or a video behind one interface that hands out frames in order
// through Next. The constructors fill in info_ from the first image or the video reader, so size
// and depth are known before any frame is taken. A still is handed out from memory, whereas
// sequence files after the first and the conversion of video frames are deferred to whoever
// completes the PendingFrame. Next and Seek change the position without a lock, so their calls
// must not overlap.
class StillSource : public FrameSource {
 public:
  StillSource(const std::string& path, const ReadOptions& reading) {
    LoadedImage loaded = ReadImage(path, reading);
    metadata_ = std::move(loaded.metadata);
    image_ = std::make_shared<const OwnedImage>(std::move(loaded.image));
    info_.kind = MediaKind::kStill;
    info_.width = image_->width();
    info_.height = image_->height();
    info_.depth = image_->depth();
  }
  // The source keeps its own reference, so the one image can be handed out any number of times.
  PendingFrame Next() override { return PendingFrame::Ready(image_); }

 private:
  std::shared_ptr<const OwnedImage> image_;
};

// Checks the numbering against the directory on construction, then reads the first file at once to
// learn the size and depth; the other files are read only when their frames are completed.
class SequenceSource : public FrameSource {
 public:
  SequenceSource(const std::string& pattern, const ReadOptions& reading,
                 std::optional<std::int32_t> start, std::int64_t wanted)
      : pattern_(pattern), reading_(reading) {
    const std::set<std::int64_t> found = FramesOnDisk(pattern);
    if (found.empty()) {
      throw RunError("cannot read image sequence '" + pattern + "': no file matches it");
    }
    const std::int64_t first = start ? *start : *found.begin();
    if (!found.contains(first)) {
      throw RunError("cannot read image sequence '" + pattern + "': its first frame '" +
                     FramePath(pattern, static_cast<std::int32_t>(first)) + "' does not exist");
    }
    // Counts the unbroken run from `first`, stopping at `wanted` unless that is 0. With files 1,
    // 2, 3 and 5 on disk and `wanted` 0, count becomes 3 and the missing number is 4.
    std::int64_t count = 0;
    while (found.contains(first + count) && (wanted == 0 || count < wanted)) ++count;
    const std::int64_t missing = first + count;
    // Any number past the missing one separates a gap from a sequence that simply ends too early.
    const bool more_after = found.upper_bound(missing) != found.end();
    const std::string missing_file = FramePath(pattern, static_cast<std::int32_t>(missing));
    if (wanted > 0 && count < wanted && !more_after) {
      throw RunError("image sequence '" + pattern + "' has " + std::to_string(count) +
                     " frames from " + std::to_string(first) + ", fewer than the " +
                     std::to_string(wanted) + " asked for: '" + missing_file + "' is missing");
    }
    // A gap beyond the wanted frames does no harm: files 1, 2, 3 and 5 are accepted when 3 frames
    // are wanted, but refused when 4 are wanted or no count is given.
    if ((wanted > 0 && count < wanted) || (wanted == 0 && more_after)) {
      throw RunError("image sequence '" + pattern + "' has a gap: '" + missing_file +
                     "' is missing after " + std::to_string(count) + " frames from " +
                     std::to_string(first));
    }
    next_ = first;
    LoadedImage loaded = ReadImage(FramePath(pattern, static_cast<std::int32_t>(first)), reading);
    metadata_ = std::move(loaded.metadata);
    first_ = std::make_shared<const OwnedImage>(std::move(loaded.image));
    info_.kind = MediaKind::kSequence;
    info_.width = first_->width();
    info_.height = first_->height();
    info_.depth = first_->depth();
    info_.frames = count;
    info_.first_number = static_cast<std::int32_t>(first);
    // Later files are requested at the first frame's depth, whatever depth the caller asked for,
    // to match info_.
    reading_.depth = info_.depth;
    reading_.progress = nullptr;  // the run's progress counts frames after the first
  }

  // `frame` counts from 0 within the sequence: with first number 101, Seek(10) continues at file
  // 111.
  void Seek(std::int64_t frame) override {
    next_ = info_.first_number + frame;
    if (frame > 0) first_ = nullptr;  // read the frame's own file on its thread
  }
  PendingFrame Next() override {
    // The number is fixed when Next is called, so frames may be completed in another order without
    // changing which file each one reads.
    const std::int32_t number = static_cast<std::int32_t>(next_++);
    // Moving first_ out leaves it null, so the loaded image is handed out once and later calls go
    // to the files.
    if (first_) return PendingFrame::Ready(std::move(first_));
    // Read on the frame's own thread, so that the frames in flight are read at once.
    return PendingFrame::Later([path = FramePath(pattern_, number), reading = reading_,
                                width = info_.width, height = info_.height] {
      // The inner lambda limits the hold on the file gate to the read itself; it is released
      // before the size check. The outer one captures copies, so it does not depend on the source
      // still existing.
      LoadedImage loaded = [&] {
        FileGateHold hold(ImageFileGate());
        return ReadImage(path, reading);
      }();
      if (loaded.image.width() != width || loaded.image.height() != height) {
        throw RunError("image '" + path + "' is " + std::to_string(loaded.image.width()) + "x" +
                       std::to_string(loaded.image.height()) + ", the sequence's first frame " +
                       std::to_string(width) + "x" + std::to_string(height));
      }
      return std::move(loaded.image);
    });
  }

 private:
  std::string pattern_;
  ReadOptions reading_;
  std::int64_t next_ = 0;
  std::shared_ptr<const OwnedImage> first_;
};

// Decodes in order on the thread that calls Next and defers only the conversion of each decoded
// frame.
class VideoSource : public FrameSource {
 public:
  VideoSource(const std::string& path, std::optional<Depth> depth,
              VideoReader::DamageReport on_damage)
      : path_(path), reader_(path, depth, std::move(on_damage)) {
    const VideoInfo& v = reader_.info();
    info_.kind = MediaKind::kVideo;
    info_.width = v.width;
    info_.height = v.height;
    info_.frames = v.frames;
    info_.rate = v.rate;
    info_.pixel_aspect = v.pixel_aspect;
    info_.depth = depth.value_or(v.depth);
    info_.codec = v.codec;
    // Times are passed on only for a variable rate; otherwise these fields keep their defaults.
    if (!v.constant_rate) {
      info_.times = v.times;
      info_.time_base = v.time_base;
      info_.last_duration = v.last_duration;
    }
  }
  PendingFrame Next() override {
    // Decoding stays outside the deferred part because each call yields the stream's next frame. A
    // null result here means the video ended before the expected frame.
    std::shared_ptr<const DecodedFrame> decoded = reader_.Decode();
    if (!decoded) {
      throw RunError("video '" + path_ + "' ended after " + std::to_string(read_) + " of " +
                     std::to_string(info_.frames) + " frames");
    }
    ++read_;
    // The closure shares ownership of the decoded frame but holds a plain pointer to the reader,
    // so this source must outlive every frame not yet completed.
    return PendingFrame::Later(
        [reader = &reader_, decoded = std::move(decoded)] { return reader->Convert(*decoded); });
  }
  void Seek(std::int64_t frame) override {
    reader_.Seek(frame);
    // Keeps the count in the early-end message relative to the start of the video, not to the
    // seek.
    read_ = frame;
  }
  VideoReader* video() override { return &reader_; }

 private:
  std::string path_;
  VideoReader reader_;
  std::int64_t read_ = 0;
};

}  // namespace

std::unique_ptr<FrameSource> OpenFrameSource(const std::string& path, const ReadOptions& reading,
                                             std::optional<std::int32_t> start,
                                             std::int64_t wanted) {
  const MediaKind kind = MediaKindOf(path, PathRole::kInput);
  if (kind == MediaKind::kSequence) {
    return std::make_unique<SequenceSource>(path, reading, start, wanted);
  }
  // Sequences have already returned, so a start number given for a still or a video is refused
  // rather than ignored. `wanted` has no effect on those two kinds.
  if (start)
    throw UsageError("--start numbers the frames of an image sequence, not '" + path + "'");
  if (kind == MediaKind::kStill) return std::make_unique<StillSource>(path, reading);
  return std::make_unique<VideoSource>(path, reading.depth, reading.on_damage);
}

}  // namespace vadozadi::tools
