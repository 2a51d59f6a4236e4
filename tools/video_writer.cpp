// SPDX-License-Identifier: MIT
// Video files written through libavcodec and libavformat from host images, the input's audio
// packets copied into the output unchanged.
#include "tools/video_writer.h"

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
#include "tools/safe_output.h"
#include "tools/text.h"

namespace vadozadi::tools {

namespace fs = std::filesystem;
using refhost::Depth;
using refhost::OwnedImage;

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
  std::thread warm_up;              // see WarmUp; joined before the slot's first frame
  EncodeSlot() = default;
  EncodeSlot(const EncodeSlot&) = delete;
  EncodeSlot& operator=(const EncodeSlot&) = delete;
  // Called on the thread that is about to use the slot: one frame at a time uses a slot.
  void Ready() {
    if (warm_up.joinable()) warm_up.join();
  }
  // libavcodec 59's FFV1 encoder spends 0.2 to 0.4 s (1080p) on its first frame, touching its
  // output buffer for the first time. A blank frame encoded and thrown away on a thread of the
  // slot's own, while the input's first frames are read and rendered, takes that off the run's
  // path. Only for codecs whose every frame stands alone (FFV1 with every frame a key frame): the
  // packets that follow are byte for byte those of a fresh encoder. A failure here is left to
  // the first real frame to report.
  void StartWarmUp() {
    try {
      warm_up = std::thread([this] {
        if (av_frame_make_writable(frame) < 0) return;
        for (AVBufferRef* buffer : frame->buf) {
          if (buffer != nullptr) std::memset(buffer->data, 0, buffer->size);
        }
        frame->pts = -1;
        if (avcodec_send_frame(encoder, frame) < 0) return;
        AVPacket* packet = av_packet_alloc();
        while (packet != nullptr && avcodec_receive_packet(encoder, packet) == 0) {
          av_packet_unref(packet);
        }
        av_packet_free(&packet);
      });
    } catch (const std::system_error&) {
      // no thread: the first frame pays, as it would without the warm-up
    }
  }
  ~EncodeSlot() {
    Ready();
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

// Slice counts FFV1 takes (h x v slices, h from v to 2v - 1), 16 first: the one chosen for
// speed (docs/speed.md), then more for larger frames, then fewer for frames too small to cut
// into 16.
constexpr int kFfv1Slices[] = {16,  20,  25,  30,  36,  42,  49,  56,  64,  72,  81,
                               90,  100, 110, 121, 132, 144, 156, 169, 182, 196, 210,
                               225, 240, 256, 12,  9,   6,   4,   2,   1};

}  // namespace

// FFV1's own limits (libavcodec's ffv1enc): each slice at most 8 << 24 bits of (depth + 1)
// bits a value over its four planes, no more slices across than the frame has columns (and
// rows down). The first slice count of kFfv1Slices that fits.
void CheckVideoFrameSize(const std::string& path, std::int32_t width, std::int32_t height) {
  if (av_image_check_size(static_cast<unsigned>(width), static_cast<unsigned>(height), 0, nullptr) <
      0) {
    throw UsageError("video '" + path + "' cannot hold " + std::to_string(width) + "x" +
                     std::to_string(height) +
                     " frames: FFmpeg's codecs take frames of fewer than 2^28 pixels with a "
                     "128-pixel margin each way; write an image sequence, or use "
                     "--downsample 1/2");
  }
}

int Ffv1Slices(const std::string& path, std::int32_t width, std::int32_t height, Depth depth) {
  CheckVideoFrameSize(path, width, height);
  const std::int64_t bits = (depth == Depth::k8 ? 8 : 16) + 1;
  for (const int count : kFfv1Slices) {
    int v = 1;
    while ((v + 1) * (v + 1) <= count) ++v;
    for (; v >= 1; --v) {
      if (count % v != 0) continue;
      const int h = count / v;
      if (h < v || h >= 2 * v || h > width || v > height) continue;
      const std::int64_t slice_w = (width + h - 1) / h, slice_h = (height + v - 1) / v;
      if (slice_w * slice_h * bits * 4 <= (std::int64_t{8} << 24)) return count;
    }
  }
  throw UsageError("codec 'ffv1' cannot hold " + std::to_string(width) + "x" +
                   std::to_string(height) + " frames at " + (depth == Depth::k8 ? "8" : "16") +
                   " bits for video '" + path +
                   "': each of its at most 256 slices holds 8 << 24 bits; use --codec png, or "
                   "--downsample 1/2");
}

std::int32_t DefaultEncoders(std::int32_t in_flight, std::uint64_t pixels, std::uint64_t memory,
                             std::int32_t cpus) {
  const std::int32_t cores = cpus > 0 ? cpus : refhost::UsableCpus();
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

std::string VideoEncoderName(const std::string& path, const VideoOutputOptions& options) {
  return PlanOutput(path, options).codec->name;
}

VideoWriter::VideoWriter(const std::string& path, std::int32_t width, std::int32_t height,
                         Depth depth, const VideoOutputOptions& options)
    : impl_(std::make_unique<Impl>()) {
  Impl& w = *impl_;
  const OutputPlan plan = PlanOutput(path, options);
  CheckVideoFrameSize(path, width, height);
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
  const std::int32_t cores = refhost::UsableCpus();
  const std::int32_t count = alone ? std::max(1, options.encoders) : 1;
  int slices = kFfv1Slices[0];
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
      av_dict_set_int(&settings, "slices", slices, 0);
      e->gop_size = 1;
    }
    r = avcodec_open2(e, plan.codec, &settings);
    av_dict_free(&settings);
    if (r < 0) {
      const std::string why = "cannot open codec '" + std::string(plan.codec->name) +
                              "' for video '" + path + "': " + AvError(r);
      if (threads == 1) throw RunError(why);
      return std::unique_ptr<EncodeSlot>();  // opened again on fewer threads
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
  // The cores go to the slots' encoders: the codec's own threads split them. An encoder whose
  // threads cannot be started (a process limit) is opened on half as many, down to one; the
  // other slots then take as many.
  int threads = options.threads > 0 ? options.threads
                : count > 1         ? std::max(1, cores / count)
                                    : CodecThreads(cores);
  auto open_fitting = [&] {
    if (plan.codec->id == AV_CODEC_ID_FFV1) slices = Ffv1Slices(path, width, height, depth);
    for (;;) {
      std::unique_ptr<EncodeSlot> slot = open_slot(threads);
      if (slot) return slot;
      threads = threads == 0 ? std::max(1, cores * 3 / 4) : std::max(1, threads / 2);
    }
  };
  w.slots.push_back(open_fitting());
  for (std::int32_t i = 1; i < count; ++i) {
    std::unique_ptr<EncodeSlot> slot;
    try {
      slot = open_slot(threads);
    } catch (const RunError&) {
    }
    if (!slot) break;  // fewer encoders share the frames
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
  if (alone) {
    for (const std::unique_ptr<EncodeSlot>& slot : w.slots) slot->StartWarmUp();
  }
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

bool VideoWriter::TakesEncoded(const AVCodecParameters& stream) const {
  const AVCodecContext* e = impl_->slots.front()->encoder;
  if (!FramesStandAlone(e->codec) || stream.codec_id != e->codec_id ||
      stream.format != e->pix_fmt || stream.width != e->width || stream.height != e->height ||
      stream.extradata_size < e->extradata_size) {
    return false;
  }
  // The same global header; Matroska's reader hands it back with a zero byte after it.
  const auto own = static_cast<std::size_t>(e->extradata_size);
  const auto theirs = static_cast<std::size_t>(stream.extradata_size);
  return (own == 0 || std::memcmp(stream.extradata, e->extradata, own) == 0) &&
         std::all_of(stream.extradata + own, stream.extradata + theirs,
                     [](std::uint8_t b) { return b == 0; });
}

void VideoWriter::WriteEncoded(Packet packet, AVRational time_base) {
  Impl& w = *impl_;
  while (!w.pending.empty()) w.MuxOldest();
  const AVRational own = w.slots.front()->encoder->time_base;
  packet->pts = packet->dts = w.next_pts++;
  packet->duration = packet->duration > 0 ? av_rescale_q(packet->duration, time_base, own) : 0;
  packet->pos = -1;
  std::vector<Packet> one;
  one.push_back(std::move(packet));
  w.Mux(std::move(one));
}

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
      [&w, slot, pts, frame = std::move(image)] {
        slot->Ready();
        return w.Encode(*slot, &frame, pts);
      });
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
  for (const std::unique_ptr<EncodeSlot>& slot : w.slots) {
    slot->Ready();
    w.Mux(w.Encode(*slot, nullptr, 0));
  }
  int r = av_write_trailer(w.format);
  if (r < 0) w.Fail("write", r);
  if ((r = avio_closep(&w.format->pb)) < 0) w.Fail("write", r);
  w.file->Commit();
  w.finished = true;
}

}  // namespace vadozadi::tools
