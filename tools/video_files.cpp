// SPDX-License-Identifier: MIT
// Video files through libavformat, libavcodec and libswscale: decoding to "argb"/"ae16" host
// images, encoding from them, and the input's audio packets copied into the output unchanged.
#include "tools/video_files.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/opt.h>
#include <libavutil/pixdesc.h>
#include <libswscale/swscale.h>
}

#include <algorithm>
#include <cstring>
#include <deque>
#include <filesystem>
#include <future>
#include <mutex>
#include <system_error>
#include <thread>
#include <utility>

#include "tools/image_files.h"
#include "tools/render_cli.h"
#include "tools/safe_output.h"

namespace vadozadi::tools {

namespace fs = std::filesystem;
using refhost::Depth;
using refhost::OwnedImage;

void PacketDeleter::operator()(AVPacket* packet) const { av_packet_free(&packet); }

namespace {

std::string AvError(int code) {
  char text[AV_ERROR_MAX_STRING_SIZE] = {};
  av_strerror(code, text, sizeof text);
  return Lower(text);
}

// The libraries report through the return codes we turn into messages; their own log lines
// would add a second, unasked-for voice on stderr.
void QuietLibraries() { av_log_set_level(AV_LOG_QUIET); }

constexpr int kScaleFlags = SWS_BICUBIC | SWS_ACCURATE_RND | SWS_FULL_CHR_H_INT;

bool FullRangeYuv(AVPixelFormat format) {
  switch (format) {
    case AV_PIX_FMT_YUVJ420P:
    case AV_PIX_FMT_YUVJ422P:
    case AV_PIX_FMT_YUVJ444P:
    case AV_PIX_FMT_YUVJ440P:
    case AV_PIX_FMT_YUVJ411P:
      return true;
    default:
      return false;
  }
}

bool IsYuv(AVPixelFormat format) {
  const AVPixFmtDescriptor* d = av_pix_fmt_desc_get(format);
  return d != nullptr && (d->flags & AV_PIX_FMT_FLAG_RGB) == 0 && d->nb_components >= 3;
}

const AVOutputFormat* OutputFormatOf(const std::string& path) {
  QuietLibraries();
  return av_guess_format(nullptr, fs::path(path).filename().string().c_str(), nullptr);
}

}  // namespace

bool IsVideoPath(const std::string& path) {
  const AVOutputFormat* format = OutputFormatOf(path);
  if (format == nullptr || format->video_codec == AV_CODEC_ID_NONE) return false;
  // The image muxers ("image2", "apng", ...) write stills: those are OpenImageIO's.
  return (format->flags & AVFMT_NOFILE) == 0 && std::strncmp(format->name, "image2", 6) != 0 &&
         std::strcmp(format->name, "apng") != 0 && std::strcmp(format->name, "gif") != 0;
}

// ---------------------------------------------------------------------------------------
// Reading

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

// Frames of the stream, by counting its packets in a pass of its own.
std::int64_t CountFrames(const std::string& path, int video_index) {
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
      }
      av_packet_unref(packet);
    }
  }
  av_packet_free(&packet);
  avformat_close_input(&format);
  if (r != AVERROR_EOF) throw RunError("cannot read video '" + path + "': " + AvError(r));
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
  v.decoder->thread_count = 0;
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
  info.frames = CountFrames(path, v.video_index);
  if (info.frames == 0) throw RunError("video '" + path + "' has no frames");
}

VideoReader::~VideoReader() = default;

const VideoInfo& VideoReader::info() const { return impl_->info; }

std::shared_ptr<const DecodedFrame> VideoReader::Decode() {
  Impl& v = *impl_;
  for (;;) {
    const int r = avcodec_receive_frame(v.decoder, v.frame);
    if (r == 0) {
      auto decoded = std::make_shared<DecodedFrame>();
      decoded->frame.reset(av_frame_alloc());
      if (!decoded->frame) throw std::bad_alloc();
      av_frame_move_ref(decoded->frame.get(), v.frame);
      decoded->index = v.frames_read++;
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

// ---------------------------------------------------------------------------------------
// Writing

namespace {

struct OutputPlan {
  const AVOutputFormat* format = nullptr;
  const AVCodec* codec = nullptr;
  const AVStream* audio = nullptr;  // the reader's audio stream to copy
  const AVStream* video = nullptr;  // the reader's video stream, for the audio's offset
};

// Whether the container takes a video stream of the codec (and the audio stream), by setting a
// muxer up in memory as the real output will be: "" when it does, else the library's reason.
// The muxers' own checks are the authority; their codec lists miss tags they accept.
std::string TryContainer(const AVOutputFormat* format, AVCodecID video,
                         const AVCodecParameters* audio) {
  AVFormatContext* context = nullptr;
  int r = avformat_alloc_output_context2(&context, format, nullptr, nullptr);
  if (r < 0) return AvError(r);
  AVStream* stream = avformat_new_stream(context, nullptr);
  if (stream == nullptr) {
    avformat_free_context(context);
    throw std::bad_alloc();
  }
  stream->codecpar->codec_type = AVMEDIA_TYPE_VIDEO;
  stream->codecpar->codec_id = video;
  stream->codecpar->width = 16;
  stream->codecpar->height = 16;
  stream->time_base = AVRational{1, 25};
  if (audio != nullptr) {
    AVStream* sound = avformat_new_stream(context, nullptr);
    if (sound == nullptr || avcodec_parameters_copy(sound->codecpar, audio) < 0) {
      avformat_free_context(context);
      throw std::bad_alloc();
    }
    sound->codecpar->codec_tag = 0;
  }
  r = avio_open_dyn_buf(&context->pb);
  if (r >= 0) r = avformat_init_output(context, nullptr);
  if (context->pb != nullptr) {
    std::uint8_t* bytes = nullptr;
    avio_close_dyn_buf(context->pb, &bytes);
    av_free(bytes);
    context->pb = nullptr;
  }
  avformat_free_context(context);
  return r < 0 ? AvError(r) : std::string();
}

OutputPlan PlanOutput(const std::string& path, const VideoOutputOptions& options) {
  OutputPlan plan;
  plan.format = OutputFormatOf(path);
  if (plan.format == nullptr || !IsVideoPath(path)) {
    throw UsageError("cannot tell a video format from the name '" + path + "'");
  }
  const std::string container = plan.format->name;
  if (options.codec.empty()) {
    plan.codec = avcodec_find_encoder(plan.format->video_codec);
    if (plan.codec == nullptr) {
      throw UsageError("no encoder for the default codec of '" + container +
                       "': choose one with --codec NAME");
    }
  } else {
    plan.codec = avcodec_find_encoder_by_name(options.codec.c_str());
    if (plan.codec == nullptr) {
      throw UsageError("unknown codec '" + options.codec + "' (see ffmpeg -encoders)");
    }
    if (plan.codec->type != AVMEDIA_TYPE_VIDEO) {
      throw UsageError("codec '" + options.codec + "' is not a video codec");
    }
  }
  if (const std::string why = TryContainer(plan.format, plan.codec->id, nullptr); !why.empty()) {
    throw UsageError("the " + container + " container cannot hold codec '" + plan.codec->name +
                     "': " + why);
  }
  if (options.crf) {
    const AVClass* type = plan.codec->priv_class;
    const AVOption* crf =
        type == nullptr ? nullptr : av_opt_find(&type, "crf", nullptr, 0, AV_OPT_SEARCH_FAKE_OBJ);
    if (crf == nullptr) {
      throw UsageError("codec '" + std::string(plan.codec->name) + "' takes no --crf");
    }
    if (*options.crf < crf->min || *options.crf > crf->max) {
      throw UsageError("--crf for codec '" + std::string(plan.codec->name) + "' is " +
                       FormatNumber(crf->min) + ".." + FormatNumber(crf->max) + ", not " +
                       std::to_string(*options.crf));
    }
  }
  if (options.audio != nullptr && options.audio->audio_stream() != nullptr) {
    plan.audio = options.audio->audio_stream();
    plan.video = options.audio->video_stream();
    const std::string why = TryContainer(plan.format, plan.codec->id, plan.audio->codecpar);
    if (!why.empty()) {
      throw UsageError("the " + container + " container cannot hold the input's " +
                       avcodec_get_name(plan.audio->codecpar->codec_id) + " audio (" + why +
                       "): add --no-audio or choose another container");
    }
  }
  return plan;
}

}  // namespace

// One encoder with its pixel conversion and its frame. A clip is encoded on one slot, or, for
// a codec whose frames each stand alone, on several at once, a frame each, the packets muxed
// in frame order on the caller's thread.
struct EncodeSlot {
  AVCodecContext* encoder = nullptr;
  SwsContext* scaler = nullptr;
  AVFrame* frame = nullptr;
  std::vector<std::uint16_t> wide;  // RGBA64 rows of a 16-bit frame
  EncodeSlot() = default;
  EncodeSlot(const EncodeSlot&) = delete;
  EncodeSlot& operator=(const EncodeSlot&) = delete;
  ~EncodeSlot() {
    sws_freeContext(scaler);
    av_frame_free(&frame);
    avcodec_free_context(&encoder);
  }
};

struct VideoWriter::Impl {
  std::string path;
  std::unique_ptr<SafeOutput> file;
  AVFormatContext* format = nullptr;
  std::vector<std::unique_ptr<EncodeSlot>> slots;
  AVStream* video = nullptr;
  AVStream* audio = nullptr;
  AVRational audio_in{1, 1};
  std::int64_t audio_offset = 0;  // the input video's start, in the input audio's time base
  std::int64_t frames = 0;
  std::int32_t width = 0, height = 0;
  Depth depth = Depth::k8;
  std::int64_t next_pts = 0;
  bool finished = false;

  struct Pending {
    std::size_t slot = 0;
    std::shared_ptr<std::packaged_task<std::vector<Packet>()>> encode;
    std::future<std::vector<Packet>> packets;
    std::thread worker;  // not joinable: the encode waits for the caller
  };
  std::deque<Pending> pending;  // oldest first
  std::vector<std::size_t> free_slots;

  ~Impl() {
    for (Pending& p : pending) {
      if (p.worker.joinable()) p.worker.join();
    }
    slots.clear();
    if (format != nullptr) {
      if (format->pb != nullptr) avio_closep(&format->pb);
      avformat_free_context(format);
    }
  }

  [[noreturn]] void Fail(const std::string& what, int code) const {
    throw RunError("cannot " + what + " video '" + path + "': " + AvError(code));
  }

  // The frame into the slot's codec pixels, then through its encoder; runs on the frame's
  // thread and touches only the slot. A null image drains the encoder.
  std::vector<Packet> Encode(EncodeSlot& slot, const OwnedImage* image, std::int64_t pts) const {
    if (image != nullptr) {
      int r = av_frame_make_writable(slot.frame);
      if (r < 0) Fail("write", r);
      const std::uint8_t* planes[4] = {};
      int strides[4] = {};
      if (depth == Depth::k8) {
        planes[0] = reinterpret_cast<const std::uint8_t*>(image->Row(0));
        strides[0] = image->row_bytes();
      } else {
        // Host 16-bit values h become (h * 65535 + 16384) / 32768, as in 16-bit image files.
        const OwnedImage converted =
            image->depth() == Depth::k16 ? OwnedImage() : refhost::ConvertDepth(*image, Depth::k16);
        const OwnedImage& wide = image->depth() == Depth::k16 ? *image : converted;
        const std::size_t row = static_cast<std::size_t>(width) * 4;
        slot.wide.resize(row * static_cast<std::size_t>(height));
        for (std::int32_t y = 0; y < height; ++y) {
          const auto* argb = reinterpret_cast<const std::uint16_t*>(wide.Row(y));
          std::uint16_t* rgba = slot.wide.data() + row * static_cast<std::size_t>(y);
          for (std::int32_t x = 0; x < width; ++x, argb += 4, rgba += 4) {
            const int order[4] = {1, 2, 3, 0};  // file RGBA from host ARGB
            for (int c = 0; c < 4; ++c) {
              const std::uint64_t h = argb[order[c]];
              rgba[c] =
                  static_cast<std::uint16_t>(h >= 32768 ? 65535 : (h * 65535 + 16384) / 32768);
            }
          }
        }
        planes[0] = reinterpret_cast<const std::uint8_t*>(slot.wide.data());
        strides[0] = static_cast<int>(row * 2);
      }
      sws_scale(slot.scaler, planes, strides, 0, height, slot.frame->data, slot.frame->linesize);
      slot.frame->pts = pts;
    }
    int r = avcodec_send_frame(slot.encoder, image != nullptr ? slot.frame : nullptr);
    if (r < 0) Fail("encode", r);
    std::vector<Packet> out;
    for (;;) {
      Packet packet(av_packet_alloc());
      if (!packet) throw std::bad_alloc();
      r = avcodec_receive_packet(slot.encoder, packet.get());
      if (r == AVERROR(EAGAIN) || r == AVERROR_EOF) return out;
      if (r < 0) Fail("encode", r);
      out.push_back(std::move(packet));
    }
  }

  void Mux(std::vector<Packet> packets) {
    const AVCodecContext* encoder = slots.front()->encoder;
    for (Packet& packet : packets) {
      packet->stream_index = video->index;
      av_packet_rescale_ts(packet.get(), encoder->time_base, video->time_base);
      const int r = av_interleaved_write_frame(format, packet.get());
      if (r < 0) Fail("write", r);
    }
  }

  // Waits for the oldest frame's encode and muxes its packets.
  void MuxOldest() {
    Pending oldest = std::move(pending.front());
    pending.pop_front();
    if (oldest.worker.joinable()) {
      oldest.worker.join();
    } else {
      (*oldest.encode)();
    }
    free_slots.push_back(oldest.slot);
    std::vector<Packet> packets = oldest.packets.get();
    // Several slots at once only for codecs that give each frame its packet straight away:
    // frame order is then packet order.
    if (slots.size() > 1 && packets.size() != 1) {
      throw RunError("cannot encode video '" + path + "': the encoder gave " +
                     std::to_string(packets.size()) + " packets for one frame");
    }
    Mux(std::move(packets));
  }
};

namespace {

// FFV1 frames that are all key frames stand alone, so several encoders set up alike can each
// encode some of them: a stream of their packets is the stream one encoder would write.
bool FramesStandAlone(const AVCodec* codec) { return codec->id == AV_CODEC_ID_FFV1; }

}  // namespace

std::int32_t DefaultEncoders(std::int32_t in_flight, std::uint64_t pixels, std::uint64_t memory) {
  const auto cores = static_cast<std::int32_t>(std::max(1u, std::thread::hardware_concurrency()));
  std::int32_t count = std::min((cores + 7) / 8, std::max(1, in_flight));
  const std::uint64_t each = std::max<std::uint64_t>(pixels, 1) * 160;
  if (memory > 0) {
    count = static_cast<std::int32_t>(std::min<std::uint64_t>(count, memory / 4 / each));
  }
  return std::max(1, count);
}

void CheckVideoOutput(const std::string& path, const VideoOutputOptions& options) {
  PlanOutput(path, options);
}

VideoWriter::VideoWriter(const std::string& path, std::int32_t width, std::int32_t height,
                         Depth depth, const VideoOutputOptions& options)
    : impl_(std::make_unique<Impl>()) {
  Impl& w = *impl_;
  const OutputPlan plan = PlanOutput(path, options);
  w.path = path;
  w.width = width;
  w.height = height;
  w.depth = depth;
  w.frames = options.frames;
  int r = avformat_alloc_output_context2(&w.format, plan.format, nullptr, nullptr);
  if (r < 0) w.Fail("write", r);
  // Frames reach the encoder as ARGB (8 bits) or RGBA64; the codec's nearest format takes them.
  const AVPixelFormat source = depth == Depth::k8 ? AV_PIX_FMT_ARGB : AV_PIX_FMT_RGBA64;
  const AVPixelFormat chosen =
      plan.codec->pix_fmts == nullptr
          ? source
          : avcodec_find_best_pix_fmt_of_list(plan.codec->pix_fmts, source, 1, nullptr);
  const bool alone = FramesStandAlone(plan.codec);
  const std::int32_t cores =
      static_cast<std::int32_t>(std::max(1u, std::thread::hardware_concurrency()));
  const std::int32_t count = alone ? std::max(1, options.encoders) : 1;
  auto open_slot = [&](int threads) {
    auto slot = std::make_unique<EncodeSlot>();
    slot->encoder = avcodec_alloc_context3(plan.codec);
    slot->frame = av_frame_alloc();
    if (slot->encoder == nullptr || slot->frame == nullptr) throw std::bad_alloc();
    AVCodecContext* e = slot->encoder;
    e->pix_fmt = chosen;
    e->width = width;
    e->height = height;
    e->time_base = AVRational{static_cast<int>(options.rate.den), options.rate.num};
    e->framerate = AVRational{options.rate.num, static_cast<int>(options.rate.den)};
    e->sample_aspect_ratio =
        AVRational{options.pixel_aspect.num, static_cast<int>(options.pixel_aspect.den)};
    e->thread_count = threads;
    if ((plan.format->flags & AVFMT_GLOBALHEADER) != 0) e->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
    AVDictionary* settings = nullptr;
    if (options.crf) av_dict_set_int(&settings, "crf", *options.crf, 0);
    if (plan.codec->id == AV_CODEC_ID_FFV1) {
      // FFV1's default (version 1, one slice, contexts carried from frame to frame) encodes
      // on one thread and was most of a clip's run. Version 3 with 16 slices encodes the
      // slices on the codec's threads and, with every frame a key frame (as archives write
      // it: each frame decodes on its own), whole frames on several encoders at once. Still
      // lossless; about 1 % larger.
      av_dict_set(&settings, "level", "3", 0);
      av_dict_set(&settings, "slices", "16", 0);
      e->gop_size = 1;
    }
    r = avcodec_open2(e, plan.codec, &settings);
    av_dict_free(&settings);
    if (r < 0) {
      throw RunError("cannot open codec '" + std::string(plan.codec->name) + "' for video '" +
                     path + "': " + AvError(r));
    }
    slot->frame->format = chosen;
    slot->frame->width = width;
    slot->frame->height = height;
    if ((r = av_frame_get_buffer(slot->frame, 0)) < 0) w.Fail("write", r);
    slot->scaler = sws_getContext(width, height, source, width, height, chosen, kScaleFlags,
                                  nullptr, nullptr, nullptr);
    if (slot->scaler == nullptr) {
      throw RunError(std::string("cannot convert pixels to ") + av_get_pix_fmt_name(chosen) +
                     " for video '" + path + "'");
    }
    return slot;
  };
  // The cores go to the slots' encoders: the codec's own threads split them.
  const int threads = count > 1 ? std::max(1, cores / count) : 0;
  w.slots.push_back(open_slot(threads));
  for (std::int32_t i = 1; i < count; ++i) {
    std::unique_ptr<EncodeSlot> slot = open_slot(threads);
    // Encoders set up alike describe the stream alike; should one not, one encoder writes it.
    const AVCodecContext* a = w.slots.front()->encoder;
    const AVCodecContext* b = slot->encoder;
    if (a->extradata_size != b->extradata_size ||
        (a->extradata_size > 0 &&
         std::memcmp(a->extradata, b->extradata, a->extradata_size) != 0)) {
      break;
    }
    w.slots.push_back(std::move(slot));
  }
  for (std::size_t i = w.slots.size(); i-- > 0;) w.free_slots.push_back(i);
  const AVCodecContext* encoder = w.slots.front()->encoder;
  w.video = avformat_new_stream(w.format, nullptr);
  if (w.video == nullptr) throw std::bad_alloc();
  if ((r = avcodec_parameters_from_context(w.video->codecpar, encoder)) < 0) w.Fail("write", r);
  w.video->time_base = encoder->time_base;
  w.video->avg_frame_rate = encoder->framerate;
  w.video->sample_aspect_ratio = encoder->sample_aspect_ratio;
  if (plan.audio != nullptr) {
    w.audio = avformat_new_stream(w.format, nullptr);
    if (w.audio == nullptr) throw std::bad_alloc();
    if ((r = avcodec_parameters_copy(w.audio->codecpar, plan.audio->codecpar)) < 0) {
      w.Fail("write", r);
    }
    w.audio->codecpar->codec_tag = 0;
    w.audio->time_base = plan.audio->time_base;
    w.audio_in = plan.audio->time_base;
  }
  w.file = std::make_unique<SafeOutput>(path, "video");
  if ((r = avio_open(&w.format->pb, w.file->temporary().c_str(), AVIO_FLAG_WRITE)) < 0) {
    w.Fail("write", r);
  }
  if ((r = avformat_write_header(w.format, nullptr)) < 0) w.Fail("write", r);
  if (w.audio != nullptr && plan.video->start_time != AV_NOPTS_VALUE) {
    w.audio_offset = av_rescale_q(plan.video->start_time, plan.video->time_base, w.audio_in);
  }
}

VideoWriter::~VideoWriter() = default;

std::size_t VideoWriter::encoders() const { return impl_->slots.size(); }

void VideoWriter::Write(OwnedImage image) {
  Impl& w = *impl_;
  if (image.width() != w.width || image.height() != w.height) {
    throw RunError("frame of " + std::to_string(image.width()) + "x" +
                   std::to_string(image.height()) + " for video '" + w.path + "' of " +
                   std::to_string(w.width) + "x" + std::to_string(w.height));
  }
  if (w.depth == Depth::k8 && image.depth() != Depth::k8) {
    throw RunError("an 8-bit video takes 8-bit frames");
  }
  if (w.free_slots.empty()) w.MuxOldest();
  Impl::Pending pending;
  pending.slot = w.free_slots.back();
  EncodeSlot* slot = w.slots[pending.slot].get();
  const std::int64_t pts = w.next_pts++;
  pending.encode = std::make_shared<std::packaged_task<std::vector<Packet>()>>(
      [&w, slot, pts, frame = std::move(image)] { return w.Encode(*slot, &frame, pts); });
  pending.packets = pending.encode->get_future();
  // With one slot the encode still runs beside the caller, which goes on rendering; a machine
  // out of threads encodes on the caller's thread when the packets are taken.
  try {
    pending.worker = std::thread([encode = pending.encode] { (*encode)(); });
  } catch (const std::system_error&) {
  } catch (const std::bad_alloc&) {
  }
  w.free_slots.pop_back();
  w.pending.push_back(std::move(pending));
}

void VideoWriter::WriteAudio(std::vector<Packet> packets) {
  Impl& w = *impl_;
  if (w.audio == nullptr) return;
  for (Packet& p : packets) {
    // Times from the input video's first frame; audio from the end of the last frame written
    // on is not carried: the output ends with its video.
    if (p->pts != AV_NOPTS_VALUE) p->pts -= w.audio_offset;
    if (p->dts != AV_NOPTS_VALUE) p->dts -= w.audio_offset;
    if (p->pts != AV_NOPTS_VALUE &&
        av_compare_ts(p->pts, w.audio_in, w.frames, w.slots.front()->encoder->time_base) >= 0) {
      continue;
    }
    av_packet_rescale_ts(p.get(), w.audio_in, w.audio->time_base);
    p->stream_index = w.audio->index;
    p->pos = -1;
    const int r = av_interleaved_write_frame(w.format, p.get());
    if (r < 0) w.Fail("write", r);
  }
}

void VideoWriter::Finish() {
  Impl& w = *impl_;
  while (!w.pending.empty()) w.MuxOldest();
  for (const std::unique_ptr<EncodeSlot>& slot : w.slots) w.Mux(w.Encode(*slot, nullptr, 0));
  int r = av_write_trailer(w.format);
  if (r < 0) w.Fail("write", r);
  if ((r = avio_closep(&w.format->pb)) < 0) w.Fail("write", r);
  w.file->Commit();
  w.finished = true;
}

}  // namespace vadozadi::tools
