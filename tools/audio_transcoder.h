// SPDX-License-Identifier: MIT
// An input's audio decoded and encoded again in a codec the output's container takes, for the
// containers that cannot hold the input's own (PCM in MP4, AAC in WebM).
#pragma once

#include <memory>
#include <vector>

#include "tools/video_reader.h"

struct AVCodec;
struct AVCodecParameters;
struct AVRational;

namespace vadozadi::tools {

class AudioTranscoder {
 public:
  // Decodes packets of `input` (its time base `input_base`) and encodes them with `encoder`;
  // `global_header` when the container keeps the codec's setup in its header. Throws
  // RunError naming the codecs.
  AudioTranscoder(const AVCodecParameters* input, AVRational input_base, const AVCodec* encoder,
                  bool global_header);
  ~AudioTranscoder();
  AudioTranscoder(const AudioTranscoder&) = delete;
  AudioTranscoder& operator=(const AudioTranscoder&) = delete;

  // The encoded stream's parameters and time base (1 / sample rate), for the output stream.
  const AVCodecParameters* parameters() const;
  AVRational time_base() const;
  // Input packets (times from the picture's start) in, encoded packets out, in order; a null
  // packet ends the stream and gives the rest.
  std::vector<Packet> Transcode(const AVPacket* packet);

  struct Impl;

 private:
  std::unique_ptr<Impl> impl_;
};

}  // namespace vadozadi::tools
