// SPDX-License-Identifier: MIT
// Video files written through libavcodec and libavformat from host images: the input's pixel
// family, colour tags, field order, side data and frame times kept, its audio packets copied.
#include "tools/video_writer.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <deque>
#include <filesystem>
#include <future>
#include <mutex>
#include <system_error>
#include <thread>
#include <utility>

#include "refhost/usable_cpus.h"
#include "tools/audio_transcoder.h"
#include "tools/errors.h"
#include "tools/libav_support.h"
#include "tools/quiet_stderr.h"
#include "tools/safe_output.h"
#include "tools/text.h"
#include "tools/video_colour.h"

namespace vadozadi::tools {

namespace fs = std::filesystem;
using refhost::Depth;
using refhost::OwnedImage;

namespace {

// The input's audio stream the output carries, and how.
struct AudioPlan {
  const AVStream* audio = nullptr;  // the reader's audio stream to copy
  const AVStream* video = nullptr;  // the reader's video stream, for the audio's offset
  // The container's audio encoder, where it cannot hold the input's audio as it is.
  const AVCodec* encoder = nullptr;
  std::string refusal;  // the muxer's reason
};

// The encoder of the container's own audio codec, if it is present and the container takes
// its stream.
const AVCodec* ContainerAudioEncoder(const AVOutputFormat* format);

// Whether the container takes a video stream of the codec, or an audio stream of the input's,
// by setting a muxer up in memory as the real output will be: "" when it does, else the
// library's reason. The muxers' own checks are the authority; their codec lists miss tags
// they accept. Some check audio only when the header is written (Matroska's WebM rules), which
// an encoder's video stream cannot be yet (it has no extradata), so the two are tried apart.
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
  if (audio == nullptr) {
    stream->codecpar->codec_type = AVMEDIA_TYPE_VIDEO;
    stream->codecpar->codec_id = video;
    stream->codecpar->width = 16;
    stream->codecpar->height = 16;
    stream->time_base = AVRational{1, 25};
  } else {
    if (avcodec_parameters_copy(stream->codecpar, audio) < 0) {
      avformat_free_context(context);
      throw std::bad_alloc();
    }
    stream->codecpar->codec_tag = 0;
  }
  r = avio_open_dyn_buf(&context->pb);
  if (r >= 0) {
    r = audio == nullptr ? avformat_init_output(context, nullptr)
                         : avformat_write_header(context, nullptr);
  }
  if (context->pb != nullptr) {
    std::uint8_t* bytes = nullptr;
    avio_close_dyn_buf(context->pb, &bytes);
    av_free(bytes);
    context->pb = nullptr;
  }
  avformat_free_context(context);
  return r < 0 ? AvError(r) : std::string();
}

// The encoders a codec's common name maps to, widest played first; hardware encoders are left
// out (they fail without their device).
struct CodecAlias {
  const char* name;
  std::vector<const char*> encoders;
};
const std::vector<CodecAlias>& CodecAliases() {
  static const std::vector<CodecAlias> aliases = {
      {"h264", {"libx264"}},
      {"avc", {"libx264"}},
      {"x264", {"libx264"}},
      {"hevc", {"libx265"}},
      {"h265", {"libx265"}},
      {"x265", {"libx265"}},
      {"av1", {"libsvtav1", "libaom-av1", "librav1e"}},
      {"vp9", {"libvpx-vp9"}},
      {"vp8", {"libvpx"}},
      {"prores", {"prores_ks", "prores"}},
  };
  return aliases;
}

const AVOption* FindOption(const AVCodec* codec, const std::string& key) {
  const AVClass* type = codec->priv_class;
  return type == nullptr ? nullptr
                         : av_opt_find(&type, key.c_str(), nullptr, 0, AV_OPT_SEARCH_FAKE_OBJ);
}

// Where an encoder takes a wider range than the library it wraps: x264 and x265 clamp a CRF
// above 51 to 51 without a word.
struct Range {
  double min, max;
};
std::optional<Range> RealRange(const AVCodec* codec, const std::string& key) {
  const std::string name = codec->name;
  if (key == "crf" && (name == "libx264" || name == "libx264rgb" || name == "libx265")) {
    return Range{0, 51};
  }
  return std::nullopt;
}

// Refuses an encoder option the encoder does not have or whose value it does not take, naming
// the range; the value is set on a context of the codec as the real encoder will get it.
void CheckOption(const AVCodec* codec, const std::string& key, const std::string& value,
                 const std::string& what) {
  const std::string name = codec->name;
  AVCodecContext* context = avcodec_alloc_context3(codec);
  if (context == nullptr) throw std::bad_alloc();
  const int r = av_opt_set(context, key.c_str(), value.c_str(), AV_OPT_SEARCH_CHILDREN);
  double number = 0;
  const bool numeric =
      r >= 0 && av_opt_get_double(context, key.c_str(), AV_OPT_SEARCH_CHILDREN, &number) >= 0;
  const AVClass* type = avcodec_get_class();
  const AVOption* option = FindOption(codec, key);
  if (option == nullptr) {
    option = av_opt_find(&type, key.c_str(), nullptr, 0, AV_OPT_SEARCH_FAKE_OBJ);
  }
  avcodec_free_context(&context);
  if (r == AVERROR_OPTION_NOT_FOUND || option == nullptr) {
    throw UsageError(what + ": codec '" + name + "' has no option '" + key + "'");
  }
  std::optional<Range> range = RealRange(codec, key);
  const bool ranged = option->type != AV_OPT_TYPE_STRING && option->type != AV_OPT_TYPE_FLAGS &&
                      option->type != AV_OPT_TYPE_DICT && option->type != AV_OPT_TYPE_BINARY &&
                      option->unit == nullptr;
  if (!range && ranged) range = Range{option->min, option->max};
  const std::string range_text =
      range ? " (" + FormatNumber(range->min) + ".." + FormatNumber(range->max) + ")" : "";
  if (r < 0) {
    throw UsageError(what + ": codec '" + name + "' refuses " + key + "=" + value + range_text +
                     ": " + AvError(r));
  }
  if (range && numeric && (number < range->min || number > range->max)) {
    throw UsageError(what + ": " + key + " for codec '" + name + "' is " +
                     FormatNumber(range->min) + ".." + FormatNumber(range->max) + ", not " + value);
  }
}

bool Takes(const AVCodec* codec, AVPixelFormat format) {
  if (codec->pix_fmts == nullptr) return true;
  for (const AVPixelFormat* f = codec->pix_fmts; *f != AV_PIX_FMT_NONE; ++f) {
    if (*f == format) return true;
  }
  return false;
}

std::string PixelFormatList(const AVCodec* codec) {
  std::string list;
  for (const AVPixelFormat* f = codec->pix_fmts; f != nullptr && *f != AV_PIX_FMT_NONE; ++f) {
    list += (list.empty() ? "" : ", ") + std::string(av_get_pix_fmt_name(*f));
  }
  return list.empty() ? "any" : list;
}

// Codecs whose files are made to be played (phones, browsers): 4:2:0 unless asked otherwise.
bool DeliveryCodec(const AVCodec* codec) {
  return codec->id == AV_CODEC_ID_H264 || codec->id == AV_CODEC_ID_HEVC ||
         codec->id == AV_CODEC_ID_VP9 || codec->id == AV_CODEC_ID_AV1 ||
         codec->id == AV_CODEC_ID_VP8;
}

bool HasAlpha(AVPixelFormat format) {
  const AVPixFmtDescriptor* d = av_pix_fmt_desc_get(format);
  return d != nullptr && (d->flags & AV_PIX_FMT_FLAG_ALPHA) != 0;
}

int BitDepth(AVPixelFormat format) {
  const AVPixFmtDescriptor* d = av_pix_fmt_desc_get(format);
  return d == nullptr ? 8 : d->comp[0].depth;
}

// The pixel format written: --pix-fmt; for a delivery codec 4:2:0 (8 bits for H.264, whose
// 10-bit profile few players decode; the input's depth for the others); else the codec's
// format nearest the input's (a still's or sequence's: RGBA at its depth).
AVPixelFormat ChoosePixelFormat(const AVCodec* codec, const VideoOutputOptions& options,
                                AVPixelFormat source) {
  if (!options.pixel_format.empty()) return av_get_pix_fmt(options.pixel_format.c_str());
  if (DeliveryCodec(codec)) {
    const bool deep = BitDepth(source) > 8 && codec->id != AV_CODEC_ID_H264;
    if (deep && Takes(codec, AV_PIX_FMT_YUV420P10)) return AV_PIX_FMT_YUV420P10;
    if (Takes(codec, AV_PIX_FMT_YUV420P)) return AV_PIX_FMT_YUV420P;
  }
  if (codec->pix_fmts == nullptr) return source;
  return avcodec_find_best_pix_fmt_of_list(codec->pix_fmts, source, HasAlpha(source) ? 1 : 0,
                                           nullptr);
}

// Muxers of the QuickTime family put their index first on request, so that a file plays (and
// streams) before it has all arrived.
bool TakesFastStart(const AVOutputFormat* format) {
  for (const char* name : {"mp4", "mov", "ipod", "3gp", "3g2", "f4v", "psp"}) {
    if (std::strcmp(format->name, name) == 0) return true;
  }
  return false;
}

// Stream side data that describes the picture, not the coding: kept from input to output.
constexpr AVPacketSideDataType kPictureSideData[] = {
    AV_PKT_DATA_DISPLAYMATRIX,       AV_PKT_DATA_STEREO3D,
    AV_PKT_DATA_SPHERICAL,           AV_PKT_DATA_MASTERING_DISPLAY_METADATA,
    AV_PKT_DATA_CONTENT_LIGHT_LEVEL, AV_PKT_DATA_ICC_PROFILE,
};

bool Interlaced(int field_order) {
  return field_order == AV_FIELD_TT || field_order == AV_FIELD_BB || field_order == AV_FIELD_TB ||
         field_order == AV_FIELD_BT;
}

// --codec's encoder, or the container's default one.
const AVCodec* ChooseVideoEncoder(const AVOutputFormat* format, const VideoOutputOptions& options) {
  if (options.codec.empty()) {
    const AVCodec* codec = avcodec_find_encoder(format->video_codec);
    if (codec == nullptr) {
      throw UsageError("no encoder for the default codec of '" + std::string(format->name) +
                       "': choose one with --codec NAME");
    }
    return codec;
  }
  const AVCodec* codec = FindEncoder(options.codec);
  if (codec == nullptr) {
    throw UsageError("unknown codec '" + options.codec +
                     "' (h264, hevc, av1, vp9, prores, ffv1, or an encoder of ffmpeg -encoders)");
  }
  if (codec->type != AVMEDIA_TYPE_VIDEO) {
    throw UsageError("codec '" + options.codec + "' is not a video codec");
  }
  return codec;
}

void CheckContainerTakesCodec(const AVOutputFormat* format, const AVCodec* codec) {
  const std::string container = format->name;
  // WebM's codec rule is checked only as its header is written, too late for a refusal before
  // work; its list (unlike Matroska's, which misses codecs it takes) is the whole rule.
  if (container == "webm" && avformat_query_codec(format, codec->id, FF_COMPLIANCE_NORMAL) == 0) {
    throw UsageError(
        "the " + container + " container cannot hold codec '" + codec->name + "'" +
        (format->video_codec != AV_CODEC_ID_NONE
             ? std::string(" (its codec: ") + avcodec_get_name(format->video_codec) + ")"
             : ""));
  }
  if (const std::string why = TryContainer(format, codec->id, nullptr); !why.empty()) {
    throw UsageError("the " + container + " container cannot hold codec '" + codec->name +
                     "': " + why);
  }
}

// --crf, --codec-opt, --preset and --pix-fmt, each against what the encoder has.
void CheckEncoderSettings(const AVCodec* codec, const VideoOutputOptions& options) {
  if (options.crf) CheckOption(codec, "crf", std::to_string(*options.crf), "--crf");
  for (const auto& [key, value] : options.codec_options) {
    CheckOption(codec, key, value, "--codec-opt " + key + "=" + value);
  }
  if (!options.preset.empty() && FindOption(codec, "preset") == nullptr) {
    throw UsageError("codec '" + std::string(codec->name) + "' takes no --preset");
  }
  if (!options.pixel_format.empty()) {
    const AVPixelFormat wanted = av_get_pix_fmt(options.pixel_format.c_str());
    if (wanted == AV_PIX_FMT_NONE) {
      throw UsageError("unknown pixel format '" + options.pixel_format +
                       "' (see ffmpeg -pix_fmts)");
    }
    if (!Takes(codec, wanted)) {
      throw UsageError("codec '" + std::string(codec->name) + "' cannot take --pix-fmt " +
                       options.pixel_format + "; it takes " + PixelFormatList(codec));
    }
  }
}

// The container and encoder of the path and options, checked to go together.
VideoOutputPlan PlanVideoOutput(const std::string& path, const VideoOutputOptions& options) {
  VideoOutputPlan plan;
  plan.format = OutputFormatOf(path);
  if (plan.format == nullptr || !IsVideoPath(path)) {
    throw UsageError("cannot tell a video format from the name '" + path + "'");
  }
  plan.codec = ChooseVideoEncoder(plan.format, options);
  CheckContainerTakesCodec(plan.format, plan.codec);
  CheckEncoderSettings(plan.codec, options);
  return plan;
}

// options.audio's audio stream, copied where the container takes it, else encoded again in the
// container's own codec; refused when neither can be.
AudioPlan PlanAudio(const VideoOutputPlan& output, const VideoOutputOptions& options) {
  AudioPlan plan;
  if (options.audio == nullptr || options.audio->audio_stream() == nullptr) return plan;
  plan.audio = options.audio->audio_stream();
  plan.video = options.audio->video_stream();
  const AVOutputFormat* format = output.format;
  const std::string why = TryContainer(format, output.codec->id, plan.audio->codecpar);
  if (!why.empty()) plan.encoder = ContainerAudioEncoder(format);
  plan.refusal = why;
  if (!why.empty() && plan.encoder == nullptr) {
    const std::string takes =
        format->audio_codec != AV_CODEC_ID_NONE
            ? std::string(", it takes ") + avcodec_get_name(format->audio_codec) + " audio"
            : "";
    throw UsageError("the " + std::string(format->name) + " container cannot hold the input's " +
                     avcodec_get_name(plan.audio->codecpar->codec_id) + " audio (" + why + takes +
                     ") and has no encoder for its own here: add --no-audio, or choose a "
                     "container that takes it (.mkv takes most)");
  }
  return plan;
}

const AVCodec* ContainerAudioEncoder(const AVOutputFormat* format) {
  if (format->audio_codec == AV_CODEC_ID_NONE) return nullptr;
  const AVCodec* encoder = avcodec_find_encoder(format->audio_codec);
  if (encoder == nullptr || (encoder->capabilities & AV_CODEC_CAP_EXPERIMENTAL) != 0) {
    return nullptr;
  }
  AVCodecParameters* probe = avcodec_parameters_alloc();
  if (probe == nullptr) throw std::bad_alloc();
  probe->codec_type = AVMEDIA_TYPE_AUDIO;
  probe->codec_id = format->audio_codec;
  probe->sample_rate = 48000;
  av_channel_layout_default(&probe->ch_layout, 2);
  const bool takes = TryContainer(format, AV_CODEC_ID_NONE, probe).empty();
  avcodec_parameters_free(&probe);
  return takes ? encoder : nullptr;
}

bool WaitsForAFrame(const AVCodec* codec) {
  return codec != nullptr && std::strcmp(codec->name, "libsvtav1") == 0;
}

// SVT-AV1 waits for the end of its stream when closed, and for ever at an end without a frame:
// an encoder closed before it had a frame gets one black frame and the end, its packets dropped.
void EndUnusedEncoder(AVCodecContext* e) {
  AVFrame* frame = av_frame_alloc();
  AVPacket* packet = av_packet_alloc();
  if (frame != nullptr && packet != nullptr) {
    frame->format = e->pix_fmt;
    frame->width = e->width;
    frame->height = e->height;
    if (av_frame_get_buffer(frame, 0) >= 0) {
      for (int i = 0; i < AV_NUM_DATA_POINTERS && frame->buf[i] != nullptr; ++i) {
        std::memset(frame->buf[i]->data, 0, frame->buf[i]->size);
      }
      frame->pts = 0;
      avcodec_send_frame(e, frame);
    }
    avcodec_send_frame(e, nullptr);
    while (avcodec_receive_packet(e, packet) >= 0) av_packet_unref(packet);
  }
  av_packet_free(&packet);
  av_frame_free(&frame);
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
  bool quiet = true;                // x265 prints its summary when closed
  bool opened = false, sent = false;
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
    std::optional<QuietStderr> muted;
    if (quiet) muted.emplace();
    if (opened && !sent && WaitsForAFrame(encoder->codec)) EndUnusedEncoder(encoder);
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
  std::vector<std::int64_t> times;  // the frames' pts in the encoder's time base; empty: k
  std::int64_t last_duration = 1;
  bool interlaced = false, top_first = true;
  bool quiet = true;
  bool notes = true;
  std::int64_t audio_end = -1;      // with cut_audio: the picture's end, in the encoder's time base
  std::int64_t audio_left_out = 0;  // in the input audio's time base
  std::unique_ptr<AudioTranscoder> transcoder;  // audio the container cannot hold as it is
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
      slot.frame->interlaced_frame = interlaced ? 1 : 0;
      slot.frame->top_field_first = interlaced && top_first ? 1 : 0;
    }
    std::optional<QuietStderr> muted;
    if (quiet) muted.emplace();
    int r = avcodec_send_frame(slot.encoder, image != nullptr ? slot.frame : nullptr);
    slot.sent = true;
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
      packet->duration = DurationOf(packet->pts);
      av_packet_rescale_ts(packet.get(), encoder->time_base, video->time_base);
      const int r = av_interleaved_write_frame(format, packet.get());
      if (r < 0) Fail("write", r);
    }
  }

  void MuxAudio(std::vector<Packet> packets, AVRational from) {
    for (Packet& p : packets) {
      av_packet_rescale_ts(p.get(), from, audio->time_base);
      p->stream_index = audio->index;
      p->pos = -1;
      const int r = av_interleaved_write_frame(format, p.get());
      if (r < 0) Fail("write", r);
    }
  }

  // How long the frame at pts shows, in the encoder's time base: to the next frame's time.
  std::int64_t DurationOf(std::int64_t pts) const {
    if (times.empty()) return 1;
    const auto at = std::lower_bound(times.begin(), times.end(), pts);
    if (at == times.end() || *at != pts) return 0;  // not a frame's time: the muxer's guess
    return at + 1 == times.end() ? last_duration : *(at + 1) - *at;
  }
  std::int64_t PtsOf(std::int64_t frame) const {
    return times.empty() ? frame : times[static_cast<std::size_t>(frame)];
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

const AVCodec* FindEncoder(const std::string& name) {
  const std::string lower = Lower(name);
  for (const CodecAlias& alias : CodecAliases()) {
    if (lower != alias.name) continue;
    for (const char* encoder : alias.encoders) {
      if (const AVCodec* codec = avcodec_find_encoder_by_name(encoder)) return codec;
    }
  }
  return avcodec_find_encoder_by_name(name.c_str());
}

namespace {

bool KeepsFrames(const AVCodec* codec) {
  return (codec->capabilities & AV_CODEC_CAP_DELAY) != 0 && !FramesStandAlone(codec);
}

}  // namespace

bool EncoderKeepsFrames(const std::string& path, const std::string& codec) {
  const AVOutputFormat* format = OutputFormatOf(path);
  if (format == nullptr) return false;
  const AVCodec* encoder =
      codec.empty() ? avcodec_find_encoder(format->video_codec) : FindEncoder(codec);
  return encoder != nullptr && KeepsFrames(encoder);
}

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

namespace {

// Some settings the encoder judges only when it opens (a preset's name, option pairs that do
// not go together): opens one on a small picture and gives its own words.
void TryOpeningEncoder(const AVCodec* codec, const VideoOutputOptions& options) {
  AVCodecContext* e = avcodec_alloc_context3(codec);
  if (e == nullptr) throw std::bad_alloc();
  e->pix_fmt = !options.pixel_format.empty() ? av_get_pix_fmt(options.pixel_format.c_str())
               : Takes(codec, AV_PIX_FMT_YUV420P) || codec->pix_fmts == nullptr
                   ? AV_PIX_FMT_YUV420P
                   : codec->pix_fmts[0];
  e->width = 64;
  e->height = 64;
  e->time_base = AVRational{1, 25};
  e->framerate = AVRational{25, 1};
  AVDictionary* settings = nullptr;
  if (options.crf) av_dict_set_int(&settings, "crf", *options.crf, 0);
  if (!options.preset.empty()) av_dict_set(&settings, "preset", options.preset.c_str(), 0);
  for (const auto& [key, value] : options.codec_options) {
    av_dict_set(&settings, key.c_str(), value.c_str(), 0);
  }
  int r = 0;
  {
    QuietStderr muted;
    TakeLibraryError();
    r = avcodec_open2(e, codec, &settings);
    if (r >= 0 && WaitsForAFrame(codec)) EndUnusedEncoder(e);
    avcodec_free_context(&e);
  }
  av_dict_free(&settings);
  if (r < 0) {
    const std::string said = TakeLibraryError();
    std::string given = options.preset.empty() ? "" : " --preset " + options.preset;
    for (const auto& [key, value] : options.codec_options)
      given += " --codec-opt " + key + "=" + value;
    throw UsageError("codec '" + std::string(codec->name) + "' refuses" + given + ": " +
                     (said.empty() ? AvError(r) : said));
  }
}

}  // namespace

std::string EncoderName(const VideoOutputPlan& plan) { return plan.codec->name; }

VideoOutputPlan CheckVideoOutput(const std::string& path, const VideoOutputOptions& options) {
  const VideoOutputPlan plan = PlanVideoOutput(path, options);
  PlanAudio(plan, options);
  if (!options.preset.empty() || !options.codec_options.empty() || options.crf) {
    TryOpeningEncoder(plan.codec, options);
  }
  return plan;
}

namespace {

// What every encoder slot of a writer is opened with.
struct EncoderSetup {
  const AVCodec* codec = nullptr;
  const AVOutputFormat* format = nullptr;
  const VideoOutputOptions* options = nullptr;
  AVPixelFormat source = AV_PIX_FMT_NONE;  // the frames' pixels as they reach the slot
  AVPixelFormat chosen = AV_PIX_FMT_NONE;  // the pixels written
  bool yuv = false;
  VideoColour colour;
  int field_order = AV_FIELD_UNKNOWN;
  AVRational time_base{1, 1};
  int slices = kFfv1Slices[0];  // FFV1's
};

// The input's colour, kept; its RGB-to-YUV matrix (or the one its size implies) converts.
VideoColour OutputColour(const VideoInfo* input, std::int32_t width, std::int32_t height,
                         AVPixelFormat chosen) {
  const bool yuv = IsYuv(chosen);
  VideoColour colour = input != nullptr ? input->colour : StillColour(width, height);
  if (yuv && colour.matrix == AVCOL_SPC_RGB) {
    colour.matrix = AVCOL_SPC_UNSPECIFIED;  // RGB in: the matrix and range of its size
    colour.range = AVCOL_RANGE_UNSPECIFIED;
  }
  colour = ImpliedColour(colour, width, height, yuv);
  if (!yuv) {
    colour.matrix = AVCOL_SPC_RGB;
    colour.range = AVCOL_RANGE_JPEG;
  } else if (FullRangeYuv(chosen)) {
    colour.range = AVCOL_RANGE_JPEG;
  }
  return colour;
}

EncoderSetup PlanEncoders(const VideoWriter::Impl& w, const VideoOutputPlan& plan,
                          const VideoOutputOptions& options) {
  EncoderSetup s;
  s.codec = plan.codec;
  s.format = plan.format;
  s.options = &options;
  // Frames reach the encoder as ARGB (8 bits) or RGBA64; the pixels are written in the input's
  // family (its pixel format where the codec takes it) unless --pix-fmt or the codec says
  // otherwise.
  s.source = w.depth == Depth::k8 ? AV_PIX_FMT_ARGB : AV_PIX_FMT_RGBA64;
  const VideoInfo* input = options.source != nullptr ? &options.source->info() : nullptr;
  AVPixelFormat family = s.source;
  if (input != nullptr && input->pixel_format >= 0 && !options.intermediate) {
    family = static_cast<AVPixelFormat>(input->pixel_format);
  }
  s.chosen = ChoosePixelFormat(plan.codec, options, family);
  s.yuv = IsYuv(s.chosen);
  s.colour = OutputColour(input, w.width, w.height, s.chosen);
  s.field_order = input != nullptr ? input->field_order : AV_FIELD_UNKNOWN;
  s.time_base = !options.times.empty()
                    ? AVRational{options.time_base.num, static_cast<int>(options.time_base.den)}
                    : AVRational{static_cast<int>(options.rate.den), options.rate.num};
  return s;
}

void ConfigureEncoder(AVCodecContext* e, const VideoWriter::Impl& w, const EncoderSetup& s,
                      int threads) {
  const VideoOutputOptions& options = *s.options;
  e->pix_fmt = s.chosen;
  e->width = w.width;
  e->height = w.height;
  e->time_base = s.time_base;
  e->framerate = AVRational{options.rate.num, static_cast<int>(options.rate.den)};
  e->sample_aspect_ratio =
      AVRational{options.pixel_aspect.num, static_cast<int>(options.pixel_aspect.den)};
  e->color_primaries = static_cast<AVColorPrimaries>(s.colour.primaries);
  e->color_trc = static_cast<AVColorTransferCharacteristic>(s.colour.transfer);
  e->colorspace = static_cast<AVColorSpace>(s.colour.matrix);
  e->color_range = static_cast<AVColorRange>(s.colour.range);
  e->field_order = static_cast<AVFieldOrder>(s.field_order);
  if (w.interlaced) e->flags |= AV_CODEC_FLAG_INTERLACED_DCT | AV_CODEC_FLAG_INTERLACED_ME;
  e->thread_count = threads;
  if ((s.format->flags & AVFMT_GLOBALHEADER) != 0) e->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
  if (s.codec->id == AV_CODEC_ID_FFV1)
    e->gop_size = 1;  // every frame a key frame: see EncoderSettings
}

// The encoder's private options: --crf, --preset, FFV1's slices, --codec-opt.
AVDictionary* EncoderSettings(const EncoderSetup& s) {
  const VideoOutputOptions& options = *s.options;
  AVDictionary* settings = nullptr;
  if (options.crf) av_dict_set_int(&settings, "crf", *options.crf, 0);
  if (!options.preset.empty()) av_dict_set(&settings, "preset", options.preset.c_str(), 0);
  if (s.codec->id == AV_CODEC_ID_FFV1) {
    // FFV1's default (version 1, one slice, contexts carried from frame to frame) encodes
    // on one thread and was most of a clip's run. Version 3 with 16 slices encodes the
    // slices on the codec's threads and, with every frame a key frame (as archives write
    // it: each frame decodes on its own), whole frames on several encoders at once. Still
    // lossless; about 1 % larger.
    av_dict_set(&settings, "level", "3", 0);
    av_dict_set_int(&settings, "slices", s.slices, 0);
  }
  for (const auto& [key, value] : options.codec_options) {
    av_dict_set(&settings, key.c_str(), value.c_str(), 0);
  }
  return settings;
}

// The slot's frame, in the encoder's pixels and colour, and the conversion into it.
void PrepareSlotFrame(EncodeSlot& slot, const VideoWriter::Impl& w, const EncoderSetup& s) {
  const AVCodecContext* e = slot.encoder;
  slot.frame->format = s.chosen;
  slot.frame->width = w.width;
  slot.frame->height = w.height;
  // Some encoders (ProRes) write the colour into each frame's header from the frame.
  slot.frame->color_primaries = e->color_primaries;
  slot.frame->color_trc = e->color_trc;
  slot.frame->colorspace = e->colorspace;
  slot.frame->color_range = e->color_range;
  if (const int r = av_frame_get_buffer(slot.frame, 0); r < 0) w.Fail("write", r);
  slot.scaler = sws_getContext(w.width, w.height, s.source, w.width, w.height, s.chosen,
                               kScaleFlags, nullptr, nullptr, nullptr);
  if (slot.scaler == nullptr) {
    throw RunError(std::string("cannot convert pixels to ") + av_get_pix_fmt_name(s.chosen) +
                   " for video '" + w.path + "'");
  }
  if (s.yuv) {
    const int* matrix = sws_getCoefficients(s.colour.matrix);
    sws_setColorspaceDetails(slot.scaler, matrix, 1, matrix,
                             s.colour.range == AVCOL_RANGE_JPEG ? 1 : 0, 0, 1 << 16, 1 << 16);
  }
}

// An encoder slot on `threads` threads; null where the encoder would not open on more than one
// (it is tried again on fewer).
std::unique_ptr<EncodeSlot> OpenSlot(const VideoWriter::Impl& w, const EncoderSetup& s,
                                     int threads) {
  auto slot = std::make_unique<EncodeSlot>();
  slot->quiet = w.quiet;
  slot->encoder = avcodec_alloc_context3(s.codec);
  slot->frame = av_frame_alloc();
  if (slot->encoder == nullptr || slot->frame == nullptr) throw std::bad_alloc();
  AVCodecContext* e = slot->encoder;
  ConfigureEncoder(e, w, s, threads);
  AVDictionary* settings = EncoderSettings(s);
  int r = 0;
  {
    std::optional<QuietStderr> muted;  // x265 and SVT-AV1 print banners of their own
    if (w.quiet) muted.emplace();
    r = avcodec_open2(e, s.codec, &settings);
  }
  const AVDictionaryEntry* unused = av_dict_get(settings, "", nullptr, AV_DICT_IGNORE_SUFFIX);
  const std::string unused_key = unused != nullptr ? unused->key : "";
  av_dict_free(&settings);
  if (r < 0) {
    const std::string said = TakeLibraryError();
    const std::string why = "cannot open codec '" + std::string(s.codec->name) + "' for video '" +
                            w.path + "': " + AvError(r) + (said.empty() ? "" : " (" + said + ")");
    if (threads == 1) throw RunError(why);
    return std::unique_ptr<EncodeSlot>();  // opened again on fewer threads
  }
  slot->opened = true;
  if (!unused_key.empty()) {
    throw RunError("codec '" + std::string(s.codec->name) + "' did not take the option '" +
                   unused_key + "'");
  }
  PrepareSlotFrame(*slot, w, s);
  return slot;
}

// The first slot, on `threads` threads or, where they cannot be started (a process limit), on
// half as many, down to one; `threads` ends as the count it opened on.
std::unique_ptr<EncodeSlot> OpenFirstSlot(const VideoWriter::Impl& w, const EncoderSetup& s,
                                          int& threads, std::int32_t cores) {
  for (;;) {
    std::unique_ptr<EncodeSlot> slot = OpenSlot(w, s, threads);
    if (slot) return slot;
    threads = threads == 0 ? std::max(1, cores * 3 / 4) : std::max(1, threads / 2);
  }
}

// Encoders set up alike describe the stream alike; should one not, one encoder writes it.
bool DescribeStreamAlike(const AVCodecContext* a, const AVCodecContext* b) {
  return a->extradata_size == b->extradata_size &&
         (a->extradata_size <= 0 ||
          std::memcmp(a->extradata, b->extradata, a->extradata_size) == 0);
}

// The cores go to the slots' encoders: the codec's own threads split them. The slots after the
// first take as many threads as it opened on; those that do not open leave fewer encoders to
// share the frames.
void OpenSlots(VideoWriter::Impl& w, EncoderSetup& s) {
  const VideoOutputOptions& options = *s.options;
  const bool alone = FramesStandAlone(s.codec);
  const std::int32_t cores = refhost::UsableCpus();
  const std::int32_t count = alone ? std::max(1, options.encoders) : 1;
  int threads = options.encoder_threads > 0 ? options.encoder_threads
                : options.threads > 0       ? options.threads
                : count > 1                 ? std::max(1, cores / count)
                                            : CodecThreads(cores);
  if (s.codec->id == AV_CODEC_ID_FFV1) s.slices = Ffv1Slices(w.path, w.width, w.height, w.depth);
  w.slots.push_back(OpenFirstSlot(w, s, threads, cores));
  for (std::int32_t i = 1; i < count; ++i) {
    std::unique_ptr<EncodeSlot> slot;
    try {
      slot = OpenSlot(w, s, threads);
    } catch (const RunError&) {
    }
    if (!slot || !DescribeStreamAlike(w.slots.front()->encoder, slot->encoder)) break;
    w.slots.push_back(std::move(slot));
  }
  for (std::size_t i = w.slots.size(); i-- > 0;) w.free_slots.push_back(i);
  if (alone) {
    for (const std::unique_ptr<EncodeSlot>& slot : w.slots) slot->StartWarmUp();
  }
}

// Rotation (a phone's portrait clip), stereo layout, HDR mastering: the picture as shown.
void CopyPictureSideData(AVStream* video, const AVOutputFormat* format,
                         const VideoOutputOptions& options) {
  const AVStream* from = options.source->video_stream();
  for (const AVPacketSideDataType type : kPictureSideData) {
    std::size_t size = 0;
    const std::uint8_t* data = av_stream_get_side_data(from, type, &size);
    if (data == nullptr) continue;
    std::uint8_t* copy = av_stream_new_side_data(video, type, size);
    if (copy == nullptr) throw std::bad_alloc();
    std::memcpy(copy, data, size);
    // Of this FFmpeg's muxers only the QuickTime family writes a rotation.
    if (type == AV_PKT_DATA_DISPLAYMATRIX && size >= 9 * sizeof(std::int32_t) &&
        !TakesFastStart(format)) {
      const double degrees = av_display_rotation_get(reinterpret_cast<const std::int32_t*>(data));
      if (options.notes && std::isfinite(degrees) && std::lround(degrees) % 360 != 0) {
        SayOnStderr("vadozadi-render: the " + std::string(format->name) +
                    " container does not keep the input's rotation (" + FormatNumber(-degrees) +
                    " degrees): the output shows the frames as "
                    "stored; write .mp4 or .mov to keep it");
      }
    }
  }
}

void AddVideoStream(VideoWriter::Impl& w, const AVOutputFormat* format,
                    const VideoOutputOptions& options) {
  const AVCodecContext* encoder = w.slots.front()->encoder;
  w.video = avformat_new_stream(w.format, nullptr);
  if (w.video == nullptr) throw std::bad_alloc();
  if (const int r = avcodec_parameters_from_context(w.video->codecpar, encoder); r < 0) {
    w.Fail("write", r);
  }
  w.video->time_base = encoder->time_base;
  w.video->avg_frame_rate = encoder->framerate;
  w.video->sample_aspect_ratio = encoder->sample_aspect_ratio;
  if (options.source != nullptr) CopyPictureSideData(w.video, format, options);
}

// The input's audio stream, as it is or, where the container cannot hold it, encoded again.
void AddAudioStream(VideoWriter::Impl& w, const AudioPlan& plan, const AVOutputFormat* format,
                    const VideoOutputOptions& options) {
  if (plan.audio == nullptr) return;
  w.audio = avformat_new_stream(w.format, nullptr);
  if (w.audio == nullptr) throw std::bad_alloc();
  const AVCodecParameters* audio = plan.audio->codecpar;
  if (plan.encoder != nullptr) {
    w.transcoder =
        std::make_unique<AudioTranscoder>(plan.audio->codecpar, plan.audio->time_base, plan.encoder,
                                          (format->flags & AVFMT_GLOBALHEADER) != 0);
    audio = w.transcoder->parameters();
    if (options.notes)
      SayOnStderr("vadozadi-render: the " + std::string(format->name) +
                  " container cannot hold the input's " +
                  avcodec_get_name(plan.audio->codecpar->codec_id) + " audio (" + plan.refusal +
                  "): it is encoded again as " + plan.encoder->name +
                  " (--no-audio leaves it out; .mkv keeps it as it is)");
  }
  if (const int r = avcodec_parameters_copy(w.audio->codecpar, audio); r < 0) w.Fail("write", r);
  w.audio->codecpar->codec_tag = 0;
  w.audio->time_base = w.transcoder ? w.transcoder->time_base() : plan.audio->time_base;
  w.audio_in = plan.audio->time_base;
}

// Opens the temporary file and writes the container's header into it.
void OpenFileAndWriteHeader(VideoWriter::Impl& w, const AVOutputFormat* format) {
  w.file = std::make_unique<SafeOutput>(w.path, "video");
  // The muxer reopens its file by name to move the index to the front (+faststart).
  av_freep(&w.format->url);
  w.format->url = av_strdup(w.file->temporary().c_str());
  if (w.format->url == nullptr) throw std::bad_alloc();
  int r = avio_open(&w.format->pb, w.file->temporary().c_str(), AVIO_FLAG_WRITE);
  if (r < 0) w.Fail("write", r);
  AVDictionary* muxing = nullptr;
  if (TakesFastStart(format)) av_dict_set(&muxing, "movflags", "+faststart", 0);
  r = avformat_write_header(w.format, &muxing);
  av_dict_free(&muxing);
  if (r < 0) w.Fail("write", r);
}

// The input video's start in the input audio's time base `audio_in`.
std::int64_t AudioOffset(const AudioPlan& plan, const VideoReader& reader, AVRational audio_in) {
  const VideoInfo& info = reader.info();
  if (!info.times.empty() || plan.video->start_time == AV_NOPTS_VALUE) {
    const AVRational video_base{info.time_base.num, static_cast<int>(info.time_base.den)};
    return av_rescale_q(info.start, video_base, audio_in);
  }
  return av_rescale_q(plan.video->start_time, plan.video->time_base, audio_in);
}

}  // namespace

VideoWriter::VideoWriter(const std::string& path, std::int32_t width, std::int32_t height,
                         Depth depth, const VideoOutputOptions& options)
    : VideoWriter(path, width, height, depth, options, PlanVideoOutput(path, options)) {}

VideoWriter::VideoWriter(const std::string& path, std::int32_t width, std::int32_t height,
                         Depth depth, const VideoOutputOptions& options,
                         const VideoOutputPlan& plan)
    : impl_(std::make_unique<Impl>()) {
  Impl& w = *impl_;
  const AudioPlan audio = PlanAudio(plan, options);
  CheckVideoFrameSize(path, width, height);
  w.path = path;
  w.width = width;
  w.height = height;
  w.depth = depth;
  w.frames = options.frames;
  w.quiet = !options.verbose;
  w.notes = options.notes;
  const int r = avformat_alloc_output_context2(&w.format, plan.format, nullptr, nullptr);
  if (r < 0) w.Fail("write", r);
  EncoderSetup setup = PlanEncoders(w, plan, options);
  w.interlaced = Interlaced(setup.field_order);
  w.top_first =
      setup.field_order == AV_FIELD_TT || setup.field_order == AV_FIELD_BT;  // shown first
  if (!options.times.empty()) {
    w.times = options.times;
    w.last_duration = std::max<std::int64_t>(1, options.last_duration);
  }
  OpenSlots(w, setup);
  AddVideoStream(w, plan.format, options);
  AddAudioStream(w, audio, plan.format, options);
  if (options.cut_audio && options.frames > 0) {
    w.audio_end = w.PtsOf(options.frames - 1) + w.DurationOf(w.PtsOf(options.frames - 1));
  }
  OpenFileAndWriteHeader(w, plan.format);
  if (w.audio != nullptr) w.audio_offset = AudioOffset(audio, *options.audio, w.audio_in);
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
  packet->pts = packet->dts = w.PtsOf(w.next_pts++);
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
  const std::int64_t pts = w.PtsOf(w.next_pts++);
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
  const AVRational picture = w.slots.front()->encoder->time_base;
  for (Packet& p : packets) {
    // Times from the input video's first frame. All the audio is kept, longer than the picture
    // or not, unless only part of the picture is rendered.
    if (p->pts != AV_NOPTS_VALUE) p->pts -= w.audio_offset;
    if (p->dts != AV_NOPTS_VALUE) p->dts -= w.audio_offset;
    if (w.audio_end >= 0 && p->pts != AV_NOPTS_VALUE &&
        av_compare_ts(p->pts, w.audio_in, w.audio_end, picture) >= 0) {
      w.audio_left_out += std::max<std::int64_t>(p->duration, 0);
      continue;
    }
    if (w.transcoder) {
      w.MuxAudio(w.transcoder->Transcode(p.get()), w.transcoder->time_base());
      continue;
    }
    std::vector<Packet> one;
    one.push_back(std::move(p));
    w.MuxAudio(std::move(one), w.audio_in);
  }
}

void VideoWriter::Finish() {
  Impl& w = *impl_;
  while (!w.pending.empty()) w.MuxOldest();
  for (const std::unique_ptr<EncodeSlot>& slot : w.slots) {
    slot->Ready();
    w.Mux(w.Encode(*slot, nullptr, 0));
  }
  if (w.transcoder) w.MuxAudio(w.transcoder->Transcode(nullptr), w.transcoder->time_base());
  int r = av_write_trailer(w.format);
  if (r >= 0 && w.audio_left_out > 0 && w.notes) {
    const double end = static_cast<double>(w.audio_end) * w.slots.front()->encoder->time_base.num /
                       w.slots.front()->encoder->time_base.den;
    const double left = static_cast<double>(w.audio_left_out) * w.audio_in.num / w.audio_in.den;
    SayOnStderr("vadozadi-render: the audio ends with the frames rendered, at " +
                FormatNumber(end) + " s: " + FormatNumber(left) +
                " s of the input's audio left out");
  }
  if (r < 0) w.Fail("write", r);
  if ((r = avio_closep(&w.format->pb)) < 0) w.Fail("write", r);
  w.file->Commit();
  w.finished = true;
}

}  // namespace vadozadi::tools
