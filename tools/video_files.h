// SPDX-License-Identifier: MIT
// Video files for vadozadi-render through FFmpeg's libraries: frames decoded to the host's
// images and encoded from them, the audio stream carried across unchanged.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "hostapi/host_interface.h"
#include "refhost/image.h"

struct AVPacket;
struct AVStream;

namespace vadozadi::tools {

struct PacketDeleter {
  void operator()(AVPacket* packet) const;
};
using Packet = std::unique_ptr<AVPacket, PacketDeleter>;

// True when the file's extension names a container that FFmpeg writes with a video stream and
// that is not a still-image format (those go through OpenImageIO).
bool IsVideoPath(const std::string& path);

// A picture as the decoder gave it, before its pixels are converted for the host.
struct DecodedFrame;

struct VideoInfo {
  std::int32_t width = 0;
  std::int32_t height = 0;
  std::int64_t frames = 0;  // counted from the video stream's packets
  Ratio rate{30, 1};        // frames per second, num/den
  Ratio pixel_aspect{1, 1};
  refhost::Depth depth = refhost::Depth::k8;  // 16 for sources of more than 8 bits
  bool has_audio = false;
};

class VideoReader {
 public:
  // Opens the first video stream and the best audio stream. `depth`, when given, is the depth
  // frames are handed over at. Throws RunError naming the file.
  VideoReader(const std::string& path, std::optional<refhost::Depth> depth);
  ~VideoReader();
  VideoReader(const VideoReader&) = delete;
  VideoReader& operator=(const VideoReader&) = delete;

  const VideoInfo& info() const;
  // The next frame in presentation order, decoded; null after the last. Frames are decoded in
  // turn on one thread.
  std::shared_ptr<const DecodedFrame> Decode();
  // A decoded frame's pixels as "argb" (8 bits) or "ae16" (16-bit values v * 32768 / 65535
  // rounded to nearest), at the depth asked for; safe on several threads at once.
  refhost::OwnedImage Convert(const DecodedFrame& frame) const;
  // The audio packets demultiplexed so far, in file order.
  std::vector<Packet> TakeAudio();
  // Reads the rest of the file's audio (after the last frame wanted).
  void ReadRemainingAudio();
  // The streams, for a writer that copies the audio (null: no audio).
  const AVStream* audio_stream() const;
  const AVStream* video_stream() const;

  struct Impl;

 private:
  std::unique_ptr<Impl> impl_;
};

struct VideoOutputOptions {
  std::string codec;       // empty: the container's default
  std::optional<int> crf;  // the encoder's constant-quality setting
  Ratio rate{30, 1};       // frames per second
  Ratio pixel_aspect{1, 1};
  std::int64_t frames = 0;             // frames to be written: the audio's end
  const VideoReader* audio = nullptr;  // copy this reader's audio stream, if it has one
  // Frames encoded at once, by encoders of their own, where the codec's frames stand alone
  // (FFV1); other codecs use one encoder and their own threads.
  std::int32_t encoders = 1;
};

// Encoders for a codec whose frames stand alone (FFV1): one per 8 cores (each encodes its
// slices on about 5 threads), at most one per frame in flight, and no more than a quarter of
// `memory` holds: libavcodec's FFV1 encoder keeps a zeroed output buffer of about 160 bytes a
// pixel (330 MB at 1080p).
std::int32_t DefaultEncoders(std::int32_t in_flight, std::uint64_t pixels, std::uint64_t memory);

// Checks, before anything is read or rendered, that the file's container, the codec and its
// options go together; throws UsageError naming what does not.
void CheckVideoOutput(const std::string& path, const VideoOutputOptions& options);

class VideoWriter {
 public:
  // Writes to a temporary file beside path; Finish() renames it into place. Destroyed without
  // Finish(), it removes the temporary file.
  VideoWriter(const std::string& path, std::int32_t width, std::int32_t height,
              refhost::Depth depth, const VideoOutputOptions& options);
  ~VideoWriter();
  VideoWriter(const VideoWriter&) = delete;
  VideoWriter& operator=(const VideoWriter&) = delete;

  // Frame after frame, in order; images of another size or depth than declared are refused.
  // The frame is encoded beside the caller; its packets are written by a later call.
  void Write(refhost::OwnedImage frame);
  // The encoders the frames are shared among.
  std::size_t encoders() const;
  // Audio packets of the reader given at construction, in file order.
  void WriteAudio(std::vector<Packet> packets);
  void Finish();

  struct Impl;

 private:
  std::unique_ptr<Impl> impl_;
};

}  // namespace vadozadi::tools
