// SPDX-License-Identifier: MIT
// Joining rendered chunks into one video.
#include "tools/chunk_join.h"

#include <deque>
#include <memory>
#include <optional>
#include <thread>

#include "refhost/usable_cpus.h"
#include "tools/errors.h"
#include "tools/libav_support.h"
#include "tools/media_kind.h"
#include "tools/memory_budget.h"

namespace vadozadi::tools {
namespace {

// The chunks, opened in order, each checked against the first one's size and depth and its
// range's frames.
std::vector<std::unique_ptr<VideoReader>> OpenChunks(const JoinRequest& request) {
  std::vector<std::unique_ptr<VideoReader>> readers;
  for (const std::string& chunk : request.chunks) {
    readers.push_back(std::make_unique<VideoReader>(chunk, std::nullopt));
    const VideoInfo& a = readers.front()->info();
    const VideoInfo& b = readers.back()->info();
    if (b.width != a.width || b.height != a.height || b.depth != a.depth) {
      throw RunError("chunk '" + chunk + "' is " + std::to_string(b.width) + "x" +
                     std::to_string(b.height) + " at another size or depth than '" +
                     request.chunks.front() + "' (" + std::to_string(a.width) + "x" +
                     std::to_string(a.height) + ")");
    }
    const std::size_t i = readers.size() - 1;
    if (i < request.frames.size() && b.frames != request.frames[i]) {
      throw RunError("chunk '" + chunk + "' has " + std::to_string(b.frames) + " frames, not the " +
                     std::to_string(request.frames[i]) + " of its range");
    }
  }
  return readers;
}

// The output's options as the whole run has them: its frames, audio, source and encoders.
VideoOutputOptions WholeRunOptions(const JoinRequest& request, std::int64_t frames,
                                   const VideoReader* audio, const VideoReader& first_chunk) {
  VideoOutputOptions video = request.video;
  video.frames = frames;
  video.audio = audio;
  // The job's input, as the whole run has it: its pixel family, colour, field order and side
  // data (the chunks are lossless RGB intermediates); without it, the first chunk's.
  video.source = audio != nullptr ? audio : &first_chunk;
  // A variable-rate input's frames keep their times, as in the whole run.
  if (audio != nullptr && !audio->info().constant_rate &&
      static_cast<std::int64_t>(audio->info().times.size()) == frames) {
    video.times = audio->info().times;
    video.time_base = audio->info().time_base;
    video.last_duration = audio->info().last_duration;
  }
  const VideoInfo& first = first_chunk.info();
  const std::uint64_t pixels = static_cast<std::uint64_t>(first.width) * first.height;
  // As many encoders as a whole run has, for chunks that must be encoded again.
  video.encoders =
      DefaultEncoders(std::max(1, refhost::UsableCpus() / 2), pixels, AvailableMemory());
  if (video.threads == 0 && EncoderKeepsFrames(request.output, video.codec)) {
    video.threads = KeptFramesEncoderThreads(refhost::UsableCpus());  // as a whole run has it
  }
  return video;
}

// The input's audio, handed to the writer beside the frames of its time, as a whole run
// interleaves it.
class AudioBeside {
 public:
  AudioBeside(VideoReader* audio, VideoWriter& writer, Ratio rate)
      : writer_(writer), frame_base_{static_cast<int>(rate.den), rate.num} {
    if (audio == nullptr || audio->audio_stream() == nullptr) return;
    audio->ReadRemainingAudio();
    for (Packet& p : audio->TakeAudio()) sound_.push_back(std::move(p));
    sound_base_ = audio->audio_stream()->time_base;
    const AVStream* picture = audio->video_stream();
    if (picture->start_time != AV_NOPTS_VALUE) {
      sound_start_ = av_rescale_q(picture->start_time, picture->time_base, sound_base_);
    }
  }

  // Writes the packets that start before frame `frame_end`.
  void WriteUntil(std::int64_t frame_end) {
    std::vector<Packet> due;
    while (!sound_.empty() && (sound_.front()->pts == AV_NOPTS_VALUE ||
                               av_compare_ts(sound_.front()->pts - sound_start_, sound_base_,
                                             frame_end, frame_base_) < 0)) {
      due.push_back(std::move(sound_.front()));
      sound_.pop_front();
    }
    if (!due.empty()) writer_.WriteAudio(std::move(due));
  }

 private:
  VideoWriter& writer_;
  const AVRational frame_base_;
  std::deque<Packet> sound_;
  AVRational sound_base_{1, 1};
  std::int64_t sound_start_ = 0;
};

// The chunk's packets are the ones the writer's encoder would give: copied, not decoded and
// encoded again. Returns the frames written.
std::int64_t CopyChunk(VideoReader& reader, const std::string& chunk, VideoWriter& writer,
                       AudioBeside& audio, std::int64_t written) {
  const AVStream* stream = reader.video_stream();
  std::int64_t k = 0;
  for (Packet packet; (packet = reader.ReadVideoPacket()); ++k) {
    audio.WriteUntil(written + k);
    writer.WriteEncoded(std::move(packet), stream->time_base);
  }
  if (k != reader.info().frames) {
    throw RunError("chunk '" + chunk + "' gave " + std::to_string(k) + " packets for its " +
                   std::to_string(reader.info().frames) + " frames");
  }
  return k;
}

// The chunk's frames decoded and encoded again. Returns the frames written.
std::int64_t EncodeChunk(VideoReader& reader, const std::string& chunk, VideoWriter& writer,
                         AudioBeside& audio, std::int64_t written) {
  for (std::int64_t k = 0; k < reader.info().frames; ++k) {
    std::shared_ptr<const DecodedFrame> decoded = reader.Decode();
    if (!decoded) {
      throw RunError("chunk '" + chunk + "' ended after " + std::to_string(k) + " of its " +
                     std::to_string(reader.info().frames) + " frames");
    }
    audio.WriteUntil(written + k);
    writer.Write(reader.Convert(*decoded));
  }
  return reader.info().frames;
}

}  // namespace

JoinResult JoinChunks(const JoinRequest& request) {
  if (request.chunks.empty()) throw UsageError("no chunk to join");
  const std::vector<std::unique_ptr<VideoReader>> readers = OpenChunks(request);
  std::int64_t frames = 0;
  for (const std::unique_ptr<VideoReader>& reader : readers) frames += reader->info().frames;
  std::unique_ptr<VideoReader> audio;
  if (!request.audio_from.empty() &&
      MediaKindOf(request.audio_from, PathRole::kInput) == MediaKind::kVideo) {
    audio = std::make_unique<VideoReader>(request.audio_from, std::nullopt);
  }
  const VideoInfo& first = readers.front()->info();
  const VideoOutputOptions video = WholeRunOptions(request, frames, audio.get(), *readers.front());
  VideoWriter writer =
      request.plan ? VideoWriter(request.output, first.width, first.height, first.depth, video,
                                 *request.plan)
                   : VideoWriter(request.output, first.width, first.height, first.depth, video);
  AudioBeside sound(audio.get(), writer, video.rate);
  std::int64_t written = 0, copied = 0;
  for (std::size_t i = 0; i < readers.size(); ++i) {
    VideoReader& reader = *readers[i];
    if (writer.TakesEncoded(*reader.video_stream()->codecpar)) {
      written += CopyChunk(reader, request.chunks[i], writer, sound, written);
      ++copied;
    } else {
      written += EncodeChunk(reader, request.chunks[i], writer, sound, written);
    }
  }
  sound.WriteUntil(INT64_MAX / 2);
  writer.Finish();
  return {written, copied};
}

}  // namespace vadozadi::tools
