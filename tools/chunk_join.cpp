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

JoinResult JoinChunks(const JoinRequest& request) {
  if (request.chunks.empty()) throw UsageError("no chunk to join");
  std::vector<std::unique_ptr<VideoReader>> readers;
  std::int64_t frames = 0;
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
    frames += b.frames;
  }
  std::unique_ptr<VideoReader> audio;
  if (!request.audio_from.empty() &&
      MediaKindOf(request.audio_from, PathRole::kInput) == MediaKind::kVideo) {
    audio = std::make_unique<VideoReader>(request.audio_from, std::nullopt);
  }
  const VideoInfo& first = readers.front()->info();
  VideoOutputOptions video = request.video;
  video.frames = frames;
  video.audio = audio.get();
  // The job's input, as the whole run has it: its pixel family, colour, field order and side
  // data (the chunks are lossless RGB intermediates); without it, the first chunk's.
  video.source = audio ? audio.get() : readers.front().get();
  // A variable-rate input's frames keep their times, as in the whole run.
  if (audio && !audio->info().constant_rate &&
      static_cast<std::int64_t>(audio->info().times.size()) == frames) {
    video.times = audio->info().times;
    video.time_base = audio->info().time_base;
    video.last_duration = audio->info().last_duration;
  }
  const std::uint64_t pixels = static_cast<std::uint64_t>(first.width) * first.height;
  // As many encoders as a whole run has, for chunks that must be encoded again.
  video.encoders =
      DefaultEncoders(std::max(1, refhost::UsableCpus() / 2), pixels, AvailableMemory());
  if (video.threads == 0 && EncoderKeepsFrames(request.output, video.codec)) {
    video.threads = KeptFramesEncoderThreads(refhost::UsableCpus());  // as a whole run has it
  }
  VideoWriter writer(request.output, first.width, first.height, first.depth, video);

  // The audio goes in beside the frames of its time, as a whole run interleaves it.
  std::deque<Packet> sound;
  AVRational sound_base{1, 1};
  std::int64_t sound_start = 0;
  if (audio && audio->audio_stream() != nullptr) {
    audio->ReadRemainingAudio();
    for (Packet& p : audio->TakeAudio()) sound.push_back(std::move(p));
    sound_base = audio->audio_stream()->time_base;
    const AVStream* picture = audio->video_stream();
    if (picture->start_time != AV_NOPTS_VALUE) {
      sound_start = av_rescale_q(picture->start_time, picture->time_base, sound_base);
    }
  }
  const AVRational frame_base{static_cast<int>(video.rate.den), video.rate.num};
  auto audio_until = [&](std::int64_t frame_end) {
    std::vector<Packet> due;
    while (!sound.empty() && (sound.front()->pts == AV_NOPTS_VALUE ||
                              av_compare_ts(sound.front()->pts - sound_start, sound_base, frame_end,
                                            frame_base) < 0)) {
      due.push_back(std::move(sound.front()));
      sound.pop_front();
    }
    if (!due.empty()) writer.WriteAudio(std::move(due));
  };

  std::int64_t written = 0, copied = 0;
  for (std::size_t i = 0; i < readers.size(); ++i) {
    VideoReader& reader = *readers[i];
    const AVStream* stream = reader.video_stream();
    if (writer.TakesEncoded(*stream->codecpar)) {
      // The chunk's packets are the ones the writer's encoder would give: copied, not decoded
      // and encoded again.
      std::int64_t k = 0;
      for (Packet packet; (packet = reader.ReadVideoPacket()); ++k, ++written) {
        audio_until(written);
        writer.WriteEncoded(std::move(packet), stream->time_base);
      }
      if (k != reader.info().frames) {
        throw RunError("chunk '" + request.chunks[i] + "' gave " + std::to_string(k) +
                       " packets for its " + std::to_string(reader.info().frames) + " frames");
      }
      ++copied;
      continue;
    }
    for (std::int64_t k = 0; k < reader.info().frames; ++k) {
      std::shared_ptr<const DecodedFrame> decoded = reader.Decode();
      if (!decoded) {
        throw RunError("chunk '" + request.chunks[i] + "' ended after " + std::to_string(k) +
                       " of its " + std::to_string(reader.info().frames) + " frames");
      }
      audio_until(written);
      writer.Write(reader.Convert(*decoded));
      ++written;
    }
  }
  audio_until(INT64_MAX / 2);
  writer.Finish();
  return {written, copied};
}

}  // namespace vadozadi::tools
