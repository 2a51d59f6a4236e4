// SPDX-License-Identifier: MIT
// The three frame sinks: a still, a sequence and a video.
#include "tools/frame_sink.h"

#include <algorithm>
#include <utility>

#include "refhost/usable_cpus.h"
#include "tools/frame_pattern.h"
#include "tools/open_file_limit.h"

namespace vadozadi::tools {

namespace {

// One image, written on the loop's thread so that its write can report progress.
class StillSink final : public FrameSink {
 public:
  explicit StillSink(SinkOptions options) : options_(std::move(options)) {}
  std::unique_ptr<SafeOutput> WriteUncommitted(std::int64_t, refhost::OwnedImage image) override {
    return WriteImageUncommitted(options_.output, image, options_.writing);
  }
  std::string PathOf(std::int64_t) const override { return options_.output; }

 private:
  SinkOptions options_;
};

// Numbered files, each written on its frame's render thread, put in place in frame order: a
// failure leaves the frames before it, and no temporary file behind.
class SequenceSink final : public FrameSink {
 public:
  SequenceSink(SinkOptions options, std::int32_t first_number, std::int32_t in_flight)
      : options_(std::move(options)), first_number_(first_number) {
    options_.writing.progress = nullptr;  // the run's progress counts frames
    // The frames in flight already share the CPUs: a frame's PNG bands get its part of them.
    if (options_.writing.threads == 0) {
      options_.writing.threads = std::max(1, refhost::UsableCpus() / std::max(1, in_flight));
    }
  }
  bool WritesOnRenderThreads() const override { return true; }
  // A frame written ahead of its turn is sealed (synced and closed): it waits for its commit
  // holding no descriptor, and no more frames are written at once than the descriptor limit
  // leaves room for (the temporary and a library's second look at it).
  std::unique_ptr<SafeOutput> WriteUncommitted(std::int64_t frame,
                                               refhost::OwnedImage image) override {
    FileGateHold hold(ImageFileGate());
    std::unique_ptr<SafeOutput> written =
        WriteImageUncommitted(PathOf(frame), image, options_.writing);
    written->Seal();
    return written;
  }
  std::string PathOf(std::int64_t frame) const override {
    return FramePath(options_.output, first_number_ + static_cast<std::int32_t>(frame));
  }

 private:
  SinkOptions options_;
  std::int32_t first_number_;
};

// A video: frames handed to the encoders in order, the input's audio interleaved as far as it
// has been read, the file renamed into place after the last frame.
class VideoSink final : public FrameSink {
 public:
  VideoSink(const RunPlan& plan, SinkOptions options) : options_(std::move(options)) {
    VideoOutputOptions video = options_.video;
    video.rate = plan.rate;
    video.pixel_aspect = plan.pixel_aspect;
    video.frames = plan.run.size();
    video.encoders = plan.encoders;
    video.audio = options_.audio;
    video.source = options_.source;
    // A range of the job is written at the nominal rate, as the farm's assembly joins it.
    if (!plan.chunk) video.times = plan.times;
    video.intermediate = plan.chunk;
    video.time_base = plan.time_base;
    video.last_duration = plan.last_duration;
    video.cut_audio = options_.source_frames > plan.frames;
    writer_ = plan.video_output
                  ? std::make_unique<VideoWriter>(options_.output, plan.render_size.width,
                                                  plan.render_size.height, plan.depth, video,
                                                  *plan.video_output)
                  : std::make_unique<VideoWriter>(options_.output, plan.render_size.width,
                                                  plan.render_size.height, plan.depth, video);
  }
  std::unique_ptr<SafeOutput> WriteUncommitted(std::int64_t, refhost::OwnedImage image) override {
    if (options_.audio != nullptr) writer_->WriteAudio(options_.audio->TakeAudio());
    writer_->Write(std::move(image));
    return nullptr;
  }
  void Finish() override {
    if (options_.audio != nullptr) {
      options_.audio->ReadRemainingAudio();
      writer_->WriteAudio(options_.audio->TakeAudio());
    }
    writer_->Finish();
  }
  std::string PathOf(std::int64_t) const override { return options_.output; }

 private:
  SinkOptions options_;
  std::unique_ptr<VideoWriter> writer_;
};

}  // namespace

std::unique_ptr<FrameSink> MakeFrameSink(const RunPlan& plan, SinkOptions options) {
  switch (plan.kinds.output) {
    case MediaKind::kSequence:
      options.audio = nullptr;
      return std::make_unique<SequenceSink>(std::move(options), plan.first_number, plan.in_flight);
    case MediaKind::kVideo:
      return std::make_unique<VideoSink>(plan, std::move(options));
    case MediaKind::kStill:
      break;
  }
  options.audio = nullptr;
  return std::make_unique<StillSink>(std::move(options));
}

}  // namespace vadozadi::tools
