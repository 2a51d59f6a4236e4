// SPDX-License-Identifier: MIT
// Video files read for vadozadi-render through FFmpeg's libraries: frames decoded to the
// host's images, the audio packets kept for the writer.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "hostapi/host_interface.h"
#include "refhost/image.h"
#include "tools/video_colour.h"

struct AVPacket;
struct AVStream;

namespace vadozadi::tools {

struct PacketDeleter {
  void operator()(AVPacket* packet) const;
};
using Packet = std::unique_ptr<AVPacket, PacketDeleter>;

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
  std::string codec;      // the decoder's name
  int pixel_format = -1;  // the decoder's AVPixelFormat
  VideoColour colour;     // the stream's tags, untagged fields as ImpliedColour has them
  int field_order = 0;    // AVFieldOrder: 1 progressive, 2..5 interlaced, 0 unknown
  // The frames' presentation times in time_base, the first at `start`, in order, and how long
  // the last one shows (from its packet, else the nominal rate's frame).
  Ratio time_base{1, 30};
  std::int64_t start = 0;
  std::vector<std::int64_t> times;
  std::int64_t last_duration = 1;
  // True when every time is k / rate (within the container's rounding of it): the clip has a
  // constant rate, and its frames are timed by the rate. Else the times are the frames' own.
  bool constant_rate = true;
};

class VideoReader {
 public:
  // Told of damage in one line, the run going on; null: damage is a RunError.
  using DamageReport = std::function<void(const std::string& line)>;

  // Opens the first video stream and the best audio stream. `depth`, when given, is the depth
  // frames are handed over at. Throws RunError naming the file. The whole file is read once
  // here, so a cut file (packets the container's index or duration promises but that are not
  // there) or a packet the demuxer marks corrupt is damage before any frame is decoded; a
  // frame the decoder reports or flags as damaged is damage when it is decoded. Each names
  // the frame or time and the cause.
  VideoReader(const std::string& path, std::optional<refhost::Depth> depth,
              DamageReport on_damage = nullptr);
  ~VideoReader();
  VideoReader(const VideoReader&) = delete;
  VideoReader& operator=(const VideoReader&) = delete;

  const VideoInfo& info() const;
  // Opens the decoder again with `threads` threads (0: the library's choice), before the first
  // frame is decoded. A decoder that cannot start them opens with half as many, down to one:
  // the frames are the same. Throws RunError when not even one will do.
  void UseDecoderThreads(int threads);
  // The threads the decoder runs on (after the library's choice for 0).
  int decoder_threads() const;
  // The next frame in presentation order, decoded; null after the last. Frames are decoded in
  // turn on one thread.
  std::shared_ptr<const DecodedFrame> Decode();
  // The next packet of the video stream in file order, not decoded (audio packets met are
  // kept); null at the end. Not to be mixed with Decode.
  Packet ReadVideoPacket();
  // Makes `frame` (from 0, in presentation order) the next one Decode gives: the demuxer
  // moves to the key frame before it and decodes forward to the frame of its presentation
  // time, so the frame is the one a decode from the start gives. Throws RunError when the
  // frame cannot be found by its time.
  void Seek(std::int64_t frame);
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

}  // namespace vadozadi::tools
