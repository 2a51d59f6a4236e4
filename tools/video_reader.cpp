// SPDX-License-Identifier: MIT
// Video files read through libavformat and libavcodec, frames converted by libswscale to
// "argb"/"ae16" host images; the audio packets kept for a writer that copies them.
#include "tools/video_reader.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <filesystem>
#include <functional>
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
  VideoReader::DamageReport on_damage;
  LibraryErrors errors;           // the decoder's error lines
  std::uint64_t errors_seen = 0;  // of them, those already reported
  LibraryErrors demuxer_errors;   // the demuxer's (a cut file shows in the first pass)
  // The times of the packets the decoder holds: a frame-threaded decoder logs a packet's
  // damage while the next ones are being sent, so the damage is somewhere among them.
  std::deque<std::int64_t> in_decoder;
  int failed_receives = 0;  // decode errors in a row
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

  // Damage at `where` ("frame 12 (0.480 s)", "the audio packet at 1.200 s"): the end of the
  // run, or one line when the damage is to be gone past.
  void Damage(const std::string& where, const std::string& cause) const {
    const std::string line = "video '" + path + "': " + where + " is damaged: " + cause;
    if (!on_damage) throw RunError(line + " (--ignore-damage renders it as it is)");
    on_damage(line);
  }
  std::string TimeText(std::int64_t ts, AVRational base) const {
    char text[48];
    std::snprintf(text, sizeof text, "%.3f s", ts == AV_NOPTS_VALUE ? 0.0 : ts * av_q2d(base));
    return text;
  }
  std::string FrameText(std::int64_t index) const {
    char text[64];
    std::snprintf(text, sizeof text, "frame %lld (%.3f s)", static_cast<long long>(index),
                  static_cast<double>(index) * info.rate.den / info.rate.num);
    return text;
  }
  // The packets the decoder holds, by time: "the video at 0.958 s" or "the video between
  // 0.833 s and 0.958 s".
  std::string PacketsText() const {
    const AVRational base = format->streams[video_index]->time_base;
    if (in_decoder.empty()) return "the video at its end";
    const auto [low, high] = std::minmax_element(in_decoder.begin(), in_decoder.end());
    if (*low == *high) return "the video at " + TimeText(*low, base);
    return "the video between " + TimeText(*low, base) + " and " + TimeText(*high, base);
  }
  // The library's error lines since the last look; empty when there were none.
  std::string NewErrors() {
    const std::uint64_t now = errors.count();
    if (now == errors_seen) return {};
    errors_seen = now;
    return errors.last();
  }

  const AVCodec* codec = nullptr;

  // The decoder on `threads` threads (0: the library's choice), or on half as many when they
  // cannot be started (a process limit), down to one.
  void OpenDecoder(int threads) {
    for (;;) {
      avcodec_free_context(&decoder);
      decoder = avcodec_alloc_context3(codec);
      if (decoder == nullptr) throw std::bad_alloc();
      int r = avcodec_parameters_to_context(decoder, format->streams[video_index]->codecpar);
      if (r < 0) Fail("decode", r);
      decoder->thread_count = threads;
      decoder->thread_type = FF_THREAD_FRAME | FF_THREAD_SLICE;
      // Checksums checked where the codec has them (FFV1's slice CRCs); damage the decoder
      // conceals still comes out as a frame, flagged, and as an error line.
      decoder->err_recognition |= AV_EF_CRCCHECK;
      errors.Watch(decoder);
      r = avcodec_open2(decoder, codec, nullptr);
      if (r >= 0) break;
      if (threads == 1) Fail("decode", r);
      threads = threads == 0 ? std::max(1, LibraryThreads() / 2) : threads / 2;
    }
    errors_seen = errors.count();
  }
  static int LibraryThreads() { return std::min(16, refhost::UsableCpus() + 1); }

  // Reads one packet: video to the decoder, audio kept; false at the end of the file.
  bool ReadPacket() {
    const int r = av_read_frame(format, packet);
    if (r == AVERROR_EOF) return false;
    if (r < 0) Fail("read", r);
    if (packet->stream_index == video_index) {
      const std::string at =
          "the video packet at " + TimeText(packet->pts, format->streams[video_index]->time_base);
      const bool corrupt = (packet->flags & AV_PKT_FLAG_CORRUPT) != 0;
      in_decoder.push_back(packet->pts);
      while (in_decoder.size() > static_cast<std::size_t>(std::max(1, decoder->thread_count))) {
        in_decoder.pop_front();
      }
      const int sent = avcodec_send_packet(decoder, packet);
      av_packet_unref(packet);
      if (corrupt) Damage(at, "the file marks it corrupt");
      if (sent < 0 && sent != AVERROR(EAGAIN)) Damage(at, AvError(sent));
      if (const std::string logged = NewErrors(); !logged.empty()) {
        Damage(PacketsText(), logged);
      }
    } else if (packet->stream_index == audio_index) {
      if ((packet->flags & AV_PKT_FLAG_CORRUPT) != 0) {
        Damage(
            "the audio packet at " + TimeText(packet->pts, format->streams[audio_index]->time_base),
            "the file marks it corrupt");
      }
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
      // The frame's own tags, else the stream's (or what its size implies).
      const int matrix =
          f->colorspace == AVCOL_SPC_UNSPECIFIED ? info.colour.matrix : int(f->colorspace);
      const int range =
          f->color_range == AVCOL_RANGE_UNSPECIFIED ? info.colour.range : int(f->color_range);
      const int full = range == AVCOL_RANGE_JPEG || FullRangeYuv(source);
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

// What a pass over every packet finds: the video stream's frames and their times, and for each
// stream the
// packets and where the last one ends, to be held against what the container promises.
struct FileScan {
  std::int64_t frames = 0;
  struct Stream {
    std::int64_t packets = 0;
    std::int64_t end = AV_NOPTS_VALUE;  // in the stream's time base
    std::int64_t longest = 0;           // the longest packet's duration
  };
  std::vector<Stream> streams;
  std::vector<std::string> damage;  // "the audio packet at 1.200 s" and its cause, in order
  // The video frames' presentation times, sorted; empty when a packet has none.
  std::vector<std::int64_t> times;
  std::int64_t last_pts = 0, last_duration = 0;  // the latest frame's time and duration
};

FileScan ScanFile(const std::string& path, int video_index, LibraryErrors& errors) {
  AVFormatContext* format = avformat_alloc_context();
  if (format == nullptr) throw std::bad_alloc();
  errors.Watch(format);
  int r = avformat_open_input(&format, path.c_str(), nullptr, nullptr);
  if (r < 0) throw RunError("cannot read video '" + path + "': " + AvError(r));
  FileScan scan;
  bool timed = true;
  AVPacket* packet = av_packet_alloc();
  // A container with a header lists its streams there, in the order the reader numbered them;
  // only one that adds streams as they come (MPEG-TS) needs them probed first, which decodes.
  if ((format->ctx_flags & AVFMTCTX_NOHEADER) == 0 ||
      (r = avformat_find_stream_info(format, nullptr)) >= 0) {
    while ((r = av_read_frame(format, packet)) >= 0) {
      const auto index = static_cast<std::size_t>(packet->stream_index);
      if (scan.streams.size() <= index) scan.streams.resize(index + 1);
      FileScan::Stream& stream = scan.streams[index];
      ++stream.packets;
      if (packet->pts != AV_NOPTS_VALUE) {
        const std::int64_t end = packet->pts + std::max<std::int64_t>(packet->duration, 0);
        stream.end = stream.end == AV_NOPTS_VALUE ? end : std::max(stream.end, end);
      }
      stream.longest = std::max(stream.longest, packet->duration);
      if ((packet->flags & AV_PKT_FLAG_CORRUPT) != 0 && scan.damage.size() < 16) {
        char at[96];
        std::snprintf(at, sizeof at, "the %s packet at %.3f s",
                      packet->stream_index == video_index ? "video" : "audio",
                      packet->pts == AV_NOPTS_VALUE
                          ? 0.0
                          : packet->pts * av_q2d(format->streams[index]->time_base));
        scan.damage.push_back(std::string(at) + " is damaged: it is cut short");
      }
      if (packet->stream_index == video_index && (packet->flags & AV_PKT_FLAG_DISCARD) == 0) {
        ++scan.frames;
        timed = timed && packet->pts != AV_NOPTS_VALUE;
        if (timed) scan.times.push_back(packet->pts);
        if (timed && (scan.times.size() == 1 || packet->pts >= scan.last_pts)) {
          scan.last_pts = packet->pts;
          scan.last_duration = packet->duration;
        }
      }
      av_packet_unref(packet);
    }
  }
  if (r == AVERROR_EOF && format->pb != nullptr && format->pb->error < 0) r = format->pb->error;
  av_packet_free(&packet);
  avformat_close_input(&format);
  if (r != AVERROR_EOF) throw RunError("cannot read video '" + path + "': " + AvError(r));
  if (timed) {
    std::sort(scan.times.begin(), scan.times.end());
  } else {
    scan.times.clear();
  }
  return scan;
}

// Damage the scan shows against the opened file's promises: fewer packets than a stream's
// sample index lists (MP4, MOV), or an end short of the container's duration by more than half a
// packet (a cut Matroska file). Durations guessed from the bit rate promise nothing.
std::vector<std::string> CutDamage(const AVFormatContext* format, const FileScan& scan,
                                   int video_index, int audio_index) {
  std::vector<std::string> damage = scan.damage;
  // The MOV family indexes every sample; other containers' counts are header fields that
  // muxers may set one off (AVI's counts a frame more than it holds), so one is let pass.
  const std::int64_t leeway = std::strncmp(format->iformat->name, "mov,", 4) == 0 ? 0 : 1;
  double end = 0, slack = 0.002;
  bool ended = false;
  for (unsigned i = 0; i < format->nb_streams; ++i) {
    const AVStream* stream = format->streams[i];
    const FileScan::Stream seen = i < scan.streams.size() ? scan.streams[i] : FileScan::Stream{};
    const char* kind = static_cast<int>(i) == video_index   ? "video"
                       : static_cast<int>(i) == audio_index ? "audio"
                                                            : nullptr;
    // PCM in a MOV file is indexed by the sample, and read a block of samples a packet.
    const bool counts_samples = av_get_exact_bits_per_sample(stream->codecpar->codec_id) > 0 &&
                                static_cast<int>(i) == audio_index;
    if (kind != nullptr && !counts_samples && stream->nb_frames > 0 &&
        seen.packets + leeway < stream->nb_frames) {
      damage.push_back("the file is cut: its " + std::string(kind) + " stream holds " +
                       std::to_string(seen.packets) + " of the " +
                       std::to_string(stream->nb_frames) + " packets its index lists");
    }
    if (seen.end != AV_NOPTS_VALUE) {
      end = std::max(end, seen.end * av_q2d(stream->time_base));
      // Packets without durations end where the next begins: the last one's own length is
      // unknown, so a frame and a half (a tenth of a second for other streams) is allowed.
      const double rate = av_q2d(stream->avg_frame_rate);
      const double unknown = rate > 0 ? 1.5 / rate : 0.1;
      slack = std::max(slack,
                       seen.longest > 0 ? 0.5 * seen.longest * av_q2d(stream->time_base) : unknown);
      ended = true;
    }
  }
  if (ended && format->duration > 0 &&
      format->duration_estimation_method != AVFMT_DURATION_FROM_BITRATE) {
    const double start =
        format->start_time == AV_NOPTS_VALUE ? 0.0 : format->start_time / double(AV_TIME_BASE);
    const double promised = start + format->duration / double(AV_TIME_BASE);
    if (end < promised - slack) {
      char text[128];
      std::snprintf(text, sizeof text, "the file is cut: it ends at %.3f s of its %.3f s", end,
                    promised);
      damage.push_back(text);
    }
  }
  return damage;
}

// The frames' times into `info`, and whether they are those of its nominal rate.
void TakeTimes(const FileScan& scan, AVRational time_base, VideoInfo& info) {
  info.time_base = {time_base.num, static_cast<std::uint32_t>(time_base.den)};
  const AVRational frame = {static_cast<int>(info.rate.den), info.rate.num};
  const std::int64_t nominal = std::max<std::int64_t>(1, av_rescale_q(1, frame, time_base));
  info.last_duration = nominal;
  if (scan.times.empty() || static_cast<std::int64_t>(scan.times.size()) != scan.frames) return;
  info.start = scan.times.front();
  info.times.reserve(scan.times.size());
  for (std::size_t k = 0; k < scan.times.size(); ++k) {
    const std::int64_t t = scan.times[k] - info.start;
    info.times.push_back(t);
    const std::int64_t expected = av_rescale_q(static_cast<std::int64_t>(k), frame, time_base);
    if (std::abs(t - expected) > 1) info.constant_rate = false;
  }
  if (scan.last_duration > 0) info.last_duration = scan.last_duration;
  if (std::adjacent_find(info.times.begin(), info.times.end(), std::greater_equal<>()) !=
      info.times.end()) {
    info.times.clear();  // times that do not increase cannot time frames: the rate does
    info.constant_rate = true;
  }
}

}  // namespace

VideoReader::VideoReader(const std::string& path, std::optional<Depth> depth,
                         DamageReport on_damage)
    : impl_(std::make_unique<Impl>()) {
  QuietLibraries();
  Impl& v = *impl_;
  v.path = path;
  v.depth = depth;
  v.on_damage = std::move(on_damage);
  v.format = avformat_alloc_context();
  if (v.format == nullptr) throw std::bad_alloc();
  v.demuxer_errors.Watch(v.format);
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
  v.frame = av_frame_alloc();
  v.packet = av_packet_alloc();
  if (v.frame == nullptr || v.packet == nullptr) throw std::bad_alloc();
  v.codec = codec;
  v.OpenDecoder(CodecThreads(refhost::UsableCpus()));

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
  info.codec = codec->name;
  LibraryErrors scan_errors;
  const FileScan scan = ScanFile(path, v.video_index, scan_errors);
  info.frames = scan.frames;
  v.frame_times = scan.times;
  info.pixel_format = v.decoder->pix_fmt;
  const AVCodecParameters* par = stream->codecpar;
  info.colour =
      ImpliedColour({par->color_primaries, par->color_trc, par->color_space, par->color_range},
                    info.width, info.height, IsYuv(v.decoder->pix_fmt));
  info.field_order = par->field_order;
  TakeTimes(scan, stream->time_base, info);
  if (info.frames == 0) throw RunError("video '" + path + "' has no frames");
  std::vector<std::string> damage_found = CutDamage(v.format, scan, v.video_index, v.audio_index);
  if (scan_errors.count() > 0) damage_found.push_back("the file is damaged: " + scan_errors.last());
  for (const std::string& damage : damage_found) {
    const std::string line = "video '" + path + "': " + damage;
    if (!v.on_damage) throw RunError(line + " (--ignore-damage renders what is there)");
    v.on_damage(line);
  }
  v.errors_seen = v.errors.count();
}

VideoReader::~VideoReader() = default;

const VideoInfo& VideoReader::info() const { return impl_->info; }

void VideoReader::UseDecoderThreads(int threads) {
  if (impl_->frames_read > 0 || impl_->draining) return;
  impl_->OpenDecoder(threads);
}

int VideoReader::decoder_threads() const { return impl_->decoder->thread_count; }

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
      const AVFrame* f = decoded->frame.get();
      const std::string logged = v.NewErrors();
      if ((f->flags & AV_FRAME_FLAG_CORRUPT) != 0 || f->decode_error_flags != 0) {
        v.Damage(v.FrameText(v.frames_read), !logged.empty() ? logged
                                             : (f->flags & AV_FRAME_FLAG_CORRUPT) != 0
                                                 ? std::string("the decoder marks it corrupt")
                                                 : "the decoder concealed errors in it (flags " +
                                                       std::to_string(f->decode_error_flags) + ")");
      } else if (!logged.empty()) {
        v.Damage(v.PacketsText(), logged);
      }
      return decoded;
    }
    if (r == AVERROR_EOF) return nullptr;
    if (r != AVERROR(EAGAIN)) {
      v.Damage(v.FrameText(v.frames_read), AvError(r));
      if (++v.failed_receives > 64) v.Fail("decode", r);  // a decoder that gives no more
      continue;
    }
    v.failed_receives = 0;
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
      if ((v.packet->flags & AV_PKT_FLAG_CORRUPT) != 0) {
        v.Damage("the audio packet at " +
                     v.TimeText(v.packet->pts, v.format->streams[v.audio_index]->time_base),
                 "the file marks it corrupt");
      }
      v.KeepAudio();
    }
    av_packet_unref(v.packet);
  }
}

}  // namespace vadozadi::tools
