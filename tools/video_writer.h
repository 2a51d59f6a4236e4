// SPDX-License-Identifier: MIT
// Video files written by vadozadi-render through FFmpeg's libraries: host images encoded, the
// input's audio stream carried across unchanged.
#pragma once

#include <algorithm>
#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "hostapi/host_interface.h"
#include "refhost/image.h"
#include "tools/video_reader.h"

extern "C" {
#include <libavutil/rational.h>
}

struct AVCodecParameters;
struct AVCodec;
struct AVOutputFormat;

namespace vadozadi::tools {

struct VideoOutputOptions {
  std::string codec;       // empty: the container's default; h264, hevc, av1, ...: see FindEncoder
  std::optional<int> crf;  // the encoder's constant-quality setting
  std::string pixel_format;          // --pix-fmt; empty: ChoosePixelFormat's
  std::string preset;                // the encoder's "preset" option
  std::int32_t encoder_threads = 0;  // --encoder-threads; 0: `threads`, the plan's
  std::vector<std::pair<std::string, std::string>> codec_options;  // --codec-opt KEY=VALUE
  bool verbose = false;  // let the encoders' own banners reach stderr
  bool notes = true;     // say in one line what is converted (audio encoded again, cut, ...)
  Ratio rate{30, 1};     // frames per second
  Ratio pixel_aspect{1, 1};
  std::int64_t frames = 0;  // frames to be written
  // A variable-rate input's frame times in time_base (empty: frame k at k / rate), and how long
  // the last frame shows.
  std::vector<std::int64_t> times;
  Ratio time_base{1, 30};
  std::int64_t last_duration = 1;
  // The input video: its pixel format, colour, field order and stream side data are kept.
  const VideoReader* source = nullptr;
  // A chunk of a job (--range, --chunk) for vadozadi-join: the render's RGB, losslessly where
  // the codec takes it, whatever the source's pixel family, so that the joined video is the
  // whole run's in any codec.
  bool intermediate = false;
  const VideoReader* audio = nullptr;  // copy this reader's audio stream, if it has one
  bool cut_audio = false;  // only part of the input is rendered: its audio ends with the picture
  // Frames encoded at once, by encoders of their own, where the codec's frames stand alone
  // (FFV1); other codecs use one encoder and their own threads.
  std::int32_t encoders = 1;
  // Threads of each encoder; 0: the cores shared among the encoders (the library's own choice
  // for one). An encoder that cannot start them opens with half as many, down to one.
  std::int32_t threads = 0;
};

// Encoders for a codec whose frames stand alone (FFV1): one per 8 cores (each encodes its
// slices on about 5 threads), at most one per frame in flight, and no more than a quarter of
// `memory` holds: libavcodec's FFV1 encoder keeps a zeroed output buffer of about 160 bytes a
// pixel (330 MB at 1080p).
// `cpus`: the CPUs the run may use (0: refhost::UsableCpus()).
std::int32_t DefaultEncoders(std::int32_t in_flight, std::uint64_t pixels, std::uint64_t memory,
                             std::int32_t cpus = 0);

// Throws UsageError for frames no FFmpeg codec takes (av_image_check_size: fewer than 2^28
// pixels with a 128-pixel margin each way), naming the limit and what to do instead.
void CheckVideoFrameSize(const std::string& path, std::int32_t width, std::int32_t height);

// The slices FFV1 is written with: 16 (several encoders' threads share them), or the first
// count FFV1 takes for a frame too large or too small for 16 (its limits: at most 8 << 24 bits
// a slice, no more slices across or down than the frame has columns or rows). Throws
// UsageError naming the limit and a codec that fits when no count does.
int Ffv1Slices(const std::string& path, std::int32_t width, std::int32_t height,
               refhost::Depth depth);

// The encoder a --codec name asks for: an encoder's own name, or a codec's as people type it
// (h264, hevc, av1, vp9, prores), mapped to the encoder present that plays widest; null if none.
const AVCodec* FindEncoder(const std::string& name);

// Whether the output's encoder (codec given or the container's) keeps frames of its own in
// flight (a lookahead, frame threads: libx264, libx265, libvpx, SVT-AV1), so that the run's
// frames in flight add to its memory rather than stand in for it.
bool EncoderKeepsFrames(const std::string& path, const std::string& codec);

// Threads of such an encoder by default, of `cpus`: half (libx264's own choice, 1.5 a core,
// holds a picture per thread and, beside the frames in flight, needed more memory at 4K than
// ffmpeg's whole run: bench/clip_memory.sh). A whole run and vadozadi-join use the same, so
// that they encode alike.
inline std::int32_t KeptFramesEncoderThreads(std::int32_t cpus) {
  return std::max(1, (cpus + 1) / 2);
}

// The container and encoder a video output is written with, as CheckVideoOutput found them.
struct VideoOutputPlan {
  const AVOutputFormat* format = nullptr;
  const AVCodec* codec = nullptr;
};

// Checks, before anything is read or rendered, that the file's container, the codec and its
// options go together; throws UsageError naming what does not. The plan holds for a writer of
// the same path and codec settings (codec, crf, preset, pixel format, codec options).
VideoOutputPlan CheckVideoOutput(const std::string& path, const VideoOutputOptions& options);
// The plan's encoder, as FFmpeg names it ("libx264", "ffv1").
std::string EncoderName(const VideoOutputPlan& plan);

class VideoWriter {
 public:
  // Writes to a temporary file beside path; Finish() renames it into place. Destroyed without
  // Finish(), it removes the temporary file.
  VideoWriter(const std::string& path, std::int32_t width, std::int32_t height,
              refhost::Depth depth, const VideoOutputOptions& options);
  // The same, with the container and encoder CheckVideoOutput chose for these options.
  VideoWriter(const std::string& path, std::int32_t width, std::int32_t height,
              refhost::Depth depth, const VideoOutputOptions& options, const VideoOutputPlan& plan);
  ~VideoWriter();
  VideoWriter(const VideoWriter&) = delete;
  VideoWriter& operator=(const VideoWriter&) = delete;

  // Frame after frame, in order; images of another size or depth than declared are refused.
  // The frame is encoded beside the caller; its packets are written by a later call.
  void Write(refhost::OwnedImage frame);
  // Whether a packet another writer encoded into a stream of these parameters is the packet
  // this writer would encode from the same frame: a codec whose frames stand alone (FFV1), set
  // up alike (codec, size, pixel format, the same global header).
  bool TakesEncoded(const AVCodecParameters& stream) const;
  // A frame already encoded so (TakesEncoded), in place of Write: the next frame's packet,
  // its times in `time_base`.
  void WriteEncoded(Packet packet, AVRational time_base);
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
