// SPDX-License-Identifier: MIT
// Video files read through libavformat and libavcodec, frames converted by libswscale to
// "argb"/"ae16" host images; the audio packets kept for a writer that copies them.
#include "tools/video_reader.h"

#include <algorithm>
#include <cstring>
#include <deque>
#include <filesystem>
#include <future>
#include <mutex>
#include <system_error>
#include <thread>
#include <utility>

#include "refhost/usable_cpus.h"
#include "tools/errors.h"
#include "tools/libav_support.h"

namespace vadozadi::tools {

namespace fs = std::filesystem;
using refhost::Depth;
using refhost::OwnedImage;

void PacketDeleter::operator()(AVPacket* packet) const { av_packet_free(&packet); }

struct DecodedFrame {
  struct FrameDeleter {
    void operator()(AVFrame* f) const { av_frame_free(&f); }
  };
  std::unique_ptr<AVFrame, FrameDeleter> frame;
  std::int64_t index = 0;  // in presentation order, for messages
};

namespace {

// One conversion of decoded pictures to host pixels; the reader keeps the idle ones, so each
// thread converting at once has its own.
struct Scaler {
  SwsContext* context = nullptr;
  std::vector<std::uint16_t> wide;  // RGBA64 rows of a 16-bit frame
  Scaler() = default;
  Scaler(const Scaler&) = delete;
  Scaler& operator=(const Scaler&) = delete;
  ~Scaler() { sws_freeContext(context); }
};

}  // namespace

struct VideoReader::Impl {
  std::string path;
  AVFormatContext* format = nullptr;
  AVCodecContext* decoder = nullptr;
  AVFrame* frame = nullptr;
  AVPacket* packet = nullptr;
  int video_index = -1;
  int audio_index = -1;
  VideoInfo info;
  std::optional<Depth> depth;
  bool draining = false;
  std::int64_t frames_read = 0;
  // Every frame's presentation time in the stream's time base, in presentation order; empty
  // when a packet has none (frames are then found by decoding from the start).
  std::vector<std::int64_t> frame_times;
  std::shared_ptr<DecodedFrame> ahead;  // the frame a seek decoded, given by the next Decode
  std::mutex audio_mutex;  // frames may be read on another thread than the audio is taken on
  std::vector<Packet> audio;
  mutable std::mutex scalers_mutex;
  mutable std::vector<std::unique_ptr<Scaler>> idle_scalers;

  void KeepAudio() {
    Packet copy(av_packet_clone(packet));
    if (!copy) throw std::bad_alloc();
    std::lock_guard<std::mutex> lock(audio_mutex);
    audio.push_back(std::move(copy));
  }

  ~Impl() {
    av_frame_free(&frame);
    av_packet_free(&packet);
    avcodec_free_context(&decoder);
    avformat_close_input(&format);
  }

  // The next frame out of the decoder, reading packets as it needs; null after the last.
  std::shared_ptr<DecodedFrame> DecodeNext();
  // Moves the demuxer to the key frame at or before `time` and empties the decoder; false
  // when the demuxer cannot seek there.
  bool SeekBefore(std::int64_t time) {
    if (av_seek_frame(format, video_index, time, AVSEEK_FLAG_BACKWARD) < 0) return false;
    avcodec_flush_buffers(decoder);
    draining = false;
    std::lock_guard<std::mutex> lock(audio_mutex);
    audio.clear();  // what was read before the seek is not the audio after it
    return true;
  }

  [[noreturn]] void Fail(const std::string& what, int code) const {
    throw RunError("cannot " + what + " video '" + path + "': " + AvError(code));
  }

  // Reads one packet: video to the decoder, audio kept; false at the end of the file.
  bool ReadPacket() {
    const int r = av_read_frame(format, packet);
    if (r == AVERROR_EOF) return false;
    if (r < 0) Fail("read", r);
    if (packet->stream_index == video_index) {
      const int sent = avcodec_send_packet(decoder, packet);
      av_packet_unref(packet);
      if (sent < 0) Fail("decode", sent);
    } else if (packet->stream_index == audio_index) {
      KeepAudio();
      av_packet_unref(packet);
    } else {
      av_packet_unref(packet);
    }
    return true;
  }

  std::unique_ptr<Scaler> TakeScaler() const {
    std::lock_guard<std::mutex> lock(scalers_mutex);
    if (idle_scalers.empty()) return std::make_unique<Scaler>();
    std::unique_ptr<Scaler> scaler = std::move(idle_scalers.back());
    idle_scalers.pop_back();
    return scaler;
  }
  void ReturnScaler(std::unique_ptr<Scaler> scaler) const {
    std::lock_guard<std::mutex> lock(scalers_mutex);
    idle_scalers.push_back(std::move(scaler));
  }

  void Convert(const DecodedFrame& decoded, Scaler& scaler, OwnedImage& image) const {
    const AVFrame* f = decoded.frame.get();
    const auto source = static_cast<AVPixelFormat>(f->format);
    if (f->width != info.width || f->height != info.height) {
      throw RunError("video '" + path + "' changes size at frame " + std::to_string(decoded.index) +
                     ", from " + std::to_string(info.width) + "x" + std::to_string(info.height) +
                     " to " + std::to_string(f->width) + "x" + std::to_string(f->height));
    }
    const bool wide_frame = info.depth == Depth::k16;
    const AVPixelFormat target = wide_frame ? AV_PIX_FMT_RGBA64 : AV_PIX_FMT_ARGB;
    scaler.context =
        sws_getCachedContext(scaler.context, info.width, info.height, source, info.width,
                             info.height, target, kScaleFlags, nullptr, nullptr, nullptr);
    if (scaler.context == nullptr) {
      throw RunError("cannot convert the pixels of video '" + path + "' (" +
                     av_get_pix_fmt_name(source) + ")");
    }
    if (IsYuv(source)) {
      const int matrix = f->colorspace == AVCOL_SPC_UNSPECIFIED ? SWS_CS_DEFAULT : f->colorspace;
      const int full = f->color_range == AVCOL_RANGE_JPEG || FullRangeYuv(source);
      sws_setColorspaceDetails(scaler.context, sws_getCoefficients(matrix), full,
                               sws_getCoefficients(SWS_CS_DEFAULT), 1, 0, 1 << 16, 1 << 16);
    }
    image = OwnedImage(info.width, info.height, wide_frame ? Depth::k16 : Depth::k8);
    if (!wide_frame) {
      std::uint8_t* planes[4] = {reinterpret_cast<std::uint8_t*>(image.Row(0))};
      const int strides[4] = {image.row_bytes()};
      sws_scale(scaler.context, f->data, f->linesize, 0, info.height, planes, strides);
      return;
    }
    const std::size_t row = static_cast<std::size_t>(info.width) * 4;
    scaler.wide.resize(row * static_cast<std::size_t>(info.height));
    std::uint8_t* planes[4] = {reinterpret_cast<std::uint8_t*>(scaler.wide.data())};
    const int strides[4] = {static_cast<int>(row * 2)};
    sws_scale(scaler.context, f->data, f->linesize, 0, info.height, planes, strides);
    for (std::int32_t y = 0; y < info.height; ++y) {
      const std::uint16_t* rgba = scaler.wide.data() + row * static_cast<std::size_t>(y);
      auto* argb = reinterpret_cast<std::uint16_t*>(image.Row(y));
      for (std::int32_t x = 0; x < info.width; ++x, rgba += 4, argb += 4) {
        const int order[4] = {3, 0, 1, 2};  // host alpha, red, green, blue from file RGBA
        for (int c = 0; c < 4; ++c) {
          const std::uint64_t v = rgba[order[c]];
          argb[c] = static_cast<std::uint16_t>((2 * v * 32768 + 65535) / (2 * 65535));
        }
      }
    }
  }
};

namespace {

// Frames of the stream, by counting its packets in a pass of its own; their presentation times,
// sorted, into `times` (left empty when a packet has none).
std::int64_t CountFrames(const std::string& path, int video_index,
                         std::vector<std::int64_t>& times) {
  bool timed = true;
  AVFormatContext* format = nullptr;
  int r = avformat_open_input(&format, path.c_str(), nullptr, nullptr);
  if (r < 0) throw RunError("cannot read video '" + path + "': " + AvError(r));
  std::int64_t frames = 0;
  AVPacket* packet = av_packet_alloc();
  // A container with a header lists its streams there, in the order the reader numbered them;
  // only one that adds streams as they come (MPEG-TS) needs them probed first, which decodes.
  if ((format->ctx_flags & AVFMTCTX_NOHEADER) == 0 ||
      (r = avformat_find_stream_info(format, nullptr)) >= 0) {
    while ((r = av_read_frame(format, packet)) >= 0) {
      if (packet->stream_index == video_index && (packet->flags & AV_PKT_FLAG_DISCARD) == 0) {
        ++frames;
        timed = timed && packet->pts != AV_NOPTS_VALUE;
        if (timed) times.push_back(packet->pts);
      }
      av_packet_unref(packet);
    }
  }
  av_packet_free(&packet);
  avformat_close_input(&format);
  if (r != AVERROR_EOF) throw RunError("cannot read video '" + path + "': " + AvError(r));
  if (timed) {
    std::sort(times.begin(), times.end());
  } else {
    times.clear();
  }
  return frames;
}

}  // namespace

VideoReader::VideoReader(const std::string& path, std::optional<Depth> depth)
    : impl_(std::make_unique<Impl>()) {
  QuietLibraries();
  Impl& v = *impl_;
  v.path = path;
  v.depth = depth;
  int r = avformat_open_input(&v.format, path.c_str(), nullptr, nullptr);
  if (r < 0) v.Fail("read", r);
  if ((r = avformat_find_stream_info(v.format, nullptr)) < 0) v.Fail("read", r);
  const AVCodec* codec = nullptr;
  v.video_index = av_find_best_stream(v.format, AVMEDIA_TYPE_VIDEO, -1, -1, &codec, 0);
  if (v.video_index < 0) throw RunError("video '" + path + "' has no video stream");
  if (codec == nullptr) throw RunError("video '" + path + "' has a video stream of no known codec");
  const int audio =
      av_find_best_stream(v.format, AVMEDIA_TYPE_AUDIO, -1, v.video_index, nullptr, 0);
  v.audio_index = audio >= 0 ? audio : -1;
  AVStream* stream = v.format->streams[v.video_index];
  v.decoder = avcodec_alloc_context3(codec);
  v.frame = av_frame_alloc();
  v.packet = av_packet_alloc();
  if (v.decoder == nullptr || v.frame == nullptr || v.packet == nullptr) throw std::bad_alloc();
  if ((r = avcodec_parameters_to_context(v.decoder, stream->codecpar)) < 0) v.Fail("decode", r);
  v.decoder->thread_count = CodecThreads(refhost::UsableCpus());
  v.decoder->thread_type = FF_THREAD_FRAME | FF_THREAD_SLICE;
  if ((r = avcodec_open2(v.decoder, codec, nullptr)) < 0) v.Fail("decode", r);

  VideoInfo& info = v.info;
  info.width = v.decoder->width;
  info.height = v.decoder->height;
  if (info.width <= 0 || info.height <= 0) throw RunError("video '" + path + "' has no frame size");
  const AVRational rate = av_guess_frame_rate(v.format, stream, nullptr);
  if (rate.num > 0 && rate.den > 0) info.rate = {rate.num, static_cast<std::uint32_t>(rate.den)};
  const AVRational aspect = av_guess_sample_aspect_ratio(v.format, stream, nullptr);
  if (aspect.num > 0 && aspect.den > 0) {
    info.pixel_aspect = {aspect.num, static_cast<std::uint32_t>(aspect.den)};
  }
  const AVPixFmtDescriptor* pixels = av_pix_fmt_desc_get(v.decoder->pix_fmt);
  info.depth = pixels != nullptr && pixels->comp[0].depth > 8 ? Depth::k16 : Depth::k8;
  info.has_audio = v.audio_index >= 0;
  info.frames = CountFrames(path, v.video_index, v.frame_times);
  if (info.frames == 0) throw RunError("video '" + path + "' has no frames");
}

VideoReader::~VideoReader() = default;

const VideoInfo& VideoReader::info() const { return impl_->info; }

std::shared_ptr<const DecodedFrame> VideoReader::Decode() {
  Impl& v = *impl_;
  if (v.ahead) {
    v.ahead->index = v.frames_read++;
    return std::exchange(v.ahead, nullptr);
  }
  std::shared_ptr<DecodedFrame> decoded = v.DecodeNext();
  if (decoded) decoded->index = v.frames_read++;
  return decoded;
}

std::shared_ptr<DecodedFrame> VideoReader::Impl::DecodeNext() {
  Impl& v = *this;
  for (;;) {
    const int r = avcodec_receive_frame(v.decoder, v.frame);
    if (r == 0) {
      auto decoded = std::make_shared<DecodedFrame>();
      decoded->frame.reset(av_frame_alloc());
      if (!decoded->frame) throw std::bad_alloc();
      av_frame_move_ref(decoded->frame.get(), v.frame);
      return decoded;
    }
    if (r == AVERROR_EOF) return nullptr;
    if (r != AVERROR(EAGAIN)) v.Fail("decode", r);
    if (!v.ReadPacket()) {
      if (v.draining) return nullptr;
      v.draining = true;
      const int flushed = avcodec_send_packet(v.decoder, nullptr);
      if (flushed < 0 && flushed != AVERROR_EOF) v.Fail("decode", flushed);
    }
  }
}

OwnedImage VideoReader::Convert(const DecodedFrame& decoded) const {
  const Impl& v = *impl_;
  std::unique_ptr<Scaler> scaler = v.TakeScaler();
  OwnedImage image;
  v.Convert(decoded, *scaler, image);
  v.ReturnScaler(std::move(scaler));
  if (v.depth && *v.depth != image.depth()) image = refhost::ConvertDepth(image, *v.depth);
  return image;
}

Packet VideoReader::ReadVideoPacket() {
  Impl& v = *impl_;
  for (;;) {
    const int r = av_read_frame(v.format, v.packet);
    if (r == AVERROR_EOF) return nullptr;
    if (r < 0) v.Fail("read", r);
    if (v.packet->stream_index == v.video_index && (v.packet->flags & AV_PKT_FLAG_DISCARD) == 0) {
      Packet packet(av_packet_alloc());
      if (!packet) throw std::bad_alloc();
      av_packet_move_ref(packet.get(), v.packet);
      return packet;
    }
    if (v.packet->stream_index == v.audio_index) v.KeepAudio();
    av_packet_unref(v.packet);
  }
}

void VideoReader::Seek(std::int64_t frame) {
  Impl& v = *impl_;
  const std::string at = "frame " + std::to_string(frame) + " of video '" + v.path + "'";
  if (frame < 0 || frame >= v.info.frames) {
    throw RunError("cannot seek to " + at + ": it has " + std::to_string(v.info.frames) +
                   " frames");
  }
  if (frame == v.frames_read && !v.ahead) return;
  if (v.frame_times.empty()) {
    // No times to check a seek by: decode forward from where the reader is.
    if (frame < v.frames_read || v.ahead) {
      throw RunError("cannot seek back to " + at + ": its frames carry no times");
    }
    for (; v.frames_read < frame; ++v.frames_read) {
      if (!v.DecodeNext()) throw RunError("video '" + v.path + "' ended before " + at);
    }
    return;
  }
  // To the key frame before the frame, then decoding forward to the frame's own time (frames
  // before it in presentation order, which the key frame's group may hold, are dropped). A
  // demuxer whose index is too coarse lands after it: then from the first frame.
  const std::int64_t want = v.frame_times[static_cast<std::size_t>(frame)];
  for (const std::int64_t from : {want, v.frame_times.front()}) {
    if (!v.SeekBefore(from)) continue;
    for (;;) {
      std::shared_ptr<DecodedFrame> decoded = v.DecodeNext();
      if (!decoded) break;
      const std::int64_t time = decoded->frame->best_effort_timestamp;
      if (time == AV_NOPTS_VALUE || time > want) break;
      if (time == want) {
        v.ahead = std::move(decoded);
        v.frames_read = frame;
        return;
      }
    }
  }
  throw RunError("cannot seek to " + at + ": no decoded frame has its time " +
                 std::to_string(want));
}

const AVStream* VideoReader::audio_stream() const {
  return impl_->audio_index >= 0 ? impl_->format->streams[impl_->audio_index] : nullptr;
}

const AVStream* VideoReader::video_stream() const {
  return impl_->format->streams[impl_->video_index];
}

std::vector<Packet> VideoReader::TakeAudio() {
  std::lock_guard<std::mutex> lock(impl_->audio_mutex);
  return std::exchange(impl_->audio, {});
}

void VideoReader::ReadRemainingAudio() {
  Impl& v = *impl_;
  if (v.audio_index < 0) return;
  for (;;) {
    const int r = av_read_frame(v.format, v.packet);
    if (r == AVERROR_EOF) return;
    if (r < 0) v.Fail("read", r);
    if (v.packet->stream_index == v.audio_index) {
      v.KeepAudio();
    }
    av_packet_unref(v.packet);
  }
}

}  // namespace vadozadi::tools
