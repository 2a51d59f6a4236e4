// SPDX-License-Identifier: MIT
// Audio decoded, resampled to the encoder's sample format and frame size, encoded again.
#include "tools/audio_transcoder.h"

extern "C" {
#include <libavutil/audio_fifo.h>
#include <libswresample/swresample.h>
}

#include <new>
#include <string>

#include "tools/errors.h"
#include "tools/libav_support.h"

namespace vadozadi::tools {

// Turns compressed audio packets into packets of another codec through a chain of libav objects
// that Impl owns. Transcode sends a packet to the decoder, Drain resamples the decoded frames into
// the FIFO, Encode cuts the FIFO into frames of the encoder's size, and Receive collects what
// comes out. The FIFO is there because decoder and encoder frames can differ in length, so a call
// may return no packets. The constructor opens both codecs before it builds the resampler and the
// FIFO, which take their formats from them. A last call with a null packet empties each stage in
// turn.
struct AudioTranscoder::Impl {
  AVCodecContext* decoder = nullptr;
  AVCodecContext* encoder = nullptr;
  AVCodecParameters* parameters = nullptr;
  SwrContext* resampler = nullptr;
  AVAudioFifo* fifo = nullptr;
  AVFrame* decoded = nullptr;
  AVRational input_base{1, 1};
  std::int64_t next_pts = AV_NOPTS_VALUE;  // in the encoder's time base
  std::string what;                        // "pcm_s16le audio to aac", for messages

  // Each of these calls accepts null, so a constructor that throws halfway still frees what it had
  // made.
  ~Impl() {
    av_frame_free(&decoded);
    av_audio_fifo_free(fifo);
    swr_free(&resampler);
    avcodec_parameters_free(&parameters);
    avcodec_free_context(&encoder);
    avcodec_free_context(&decoder);
  }
  [[noreturn]] void Fail(const std::string& step, int code) const {
    throw RunError("cannot " + step + " the " + what + ": " + AvError(code));
  }

  // Encodes what the FIFO holds in whole encoder frames (or all of it, at the end).
  void Encode(bool end, std::vector<Packet>& out) {
    const int size = encoder->frame_size > 0 ? encoder->frame_size : 1024;
    // With 2500 samples queued and a size of 1024, two frames go out and 452 samples wait; at the
    // end those 452 leave as a short last frame.
    while (av_audio_fifo_size(fifo) >= size || (end && av_audio_fifo_size(fifo) > 0)) {
      const int n = std::min(size, av_audio_fifo_size(fifo));
      AVFrame* frame = av_frame_alloc();
      if (frame == nullptr) throw std::bad_alloc();
      frame->nb_samples = n;
      frame->format = encoder->sample_fmt;
      frame->sample_rate = encoder->sample_rate;
      int r = av_channel_layout_copy(&frame->ch_layout, &encoder->ch_layout);
      if (r >= 0) r = av_frame_get_buffer(frame, 0);
      if (r >= 0) r = av_audio_fifo_read(fifo, reinterpret_cast<void**>(frame->data), n);
      frame->pts = next_pts;
      // The encoder's time base is one sample, so the sample count is also the step in time.
      next_pts += n;
      if (r >= 0) r = avcodec_send_frame(encoder, frame);
      av_frame_free(&frame);
      if (r < 0) Fail("encode", r);
      Receive(out);
    }
    if (end) {
      // A null frame makes the encoder give up its delayed packets; AVERROR_EOF means it was
      // already told to.
      const int r = avcodec_send_frame(encoder, nullptr);
      if (r < 0 && r != AVERROR_EOF) Fail("encode", r);
      Receive(out);
    }
  }
  void Receive(std::vector<Packet>& out) {
    for (;;) {
      Packet packet(av_packet_alloc());
      if (!packet) throw std::bad_alloc();
      const int r = avcodec_receive_packet(encoder, packet.get());
      // Neither is a failure: the encoder wants more input, or it has been emptied.
      if (r == AVERROR(EAGAIN) || r == AVERROR_EOF) return;
      if (r < 0) Fail("encode", r);
      out.push_back(std::move(packet));
    }
  }
  // The decoder's frames so far, resampled into the FIFO.
  void Drain() {
    for (;;) {
      int r = avcodec_receive_frame(decoder, decoded);
      if (r == AVERROR(EAGAIN) || r == AVERROR_EOF) return;
      if (r < 0) Fail("decode", r);
      // Only the first decoded frame sets the clock; after that Encode counts samples. A pts of
      // 500 in a 1/1000 base becomes 24000 at 48000 Hz.
      if (next_pts == AV_NOPTS_VALUE) {
        next_pts = decoded->pts == AV_NOPTS_VALUE
                       ? 0
                       : av_rescale_q(decoded->pts, input_base, encoder->time_base);
      }
      // An upper bound that includes samples the resampler still holds from earlier frames, so the
      // output fits.
      const int room = swr_get_out_samples(resampler, decoded->nb_samples);
      std::uint8_t** planes = nullptr;
      r = av_samples_alloc_array_and_samples(&planes, nullptr, encoder->ch_layout.nb_channels, room,
                                             encoder->sample_fmt, 0);
      if (r < 0) Fail("resample", r);
      const int got = swr_convert(resampler, planes, room,
                                  const_cast<const std::uint8_t**>(decoded->extended_data),
                                  decoded->nb_samples);
      if (got > 0) r = av_audio_fifo_write(fifo, reinterpret_cast<void**>(planes), got);
      // planes[0] is the single sample buffer and planes the array of pointers into it; both go
      // before the checks below can throw.
      av_freep(&planes[0]);
      av_freep(&planes);
      av_frame_unref(decoded);
      if (got < 0) Fail("resample", got);
      if (r < 0) Fail("resample", r);
    }
  }
};

AudioTranscoder::AudioTranscoder(const AVCodecParameters* input, AVRational input_base,
                                 const AVCodec* encoder, bool global_header)
    : impl_(std::make_unique<Impl>()) {
  Impl& t = *impl_;
  t.input_base = input_base;
  // Set before the first step that can fail, since the error messages use it.
  t.what = std::string(avcodec_get_name(input->codec_id)) + " audio to " + encoder->name;
  const AVCodec* decoder = avcodec_find_decoder(input->codec_id);
  if (decoder == nullptr) throw RunError("cannot decode the " + t.what + ": no decoder");
  t.decoder = avcodec_alloc_context3(decoder);
  t.encoder = avcodec_alloc_context3(encoder);
  t.decoded = av_frame_alloc();
  t.parameters = avcodec_parameters_alloc();
  if (t.decoder == nullptr || t.encoder == nullptr || t.decoded == nullptr ||
      t.parameters == nullptr) {
    throw std::bad_alloc();
  }
  int r = avcodec_parameters_to_context(t.decoder, input);
  if (r >= 0) r = avcodec_open2(t.decoder, decoder, nullptr);
  if (r < 0) t.Fail("decode", r);
  // The input's rate and channels where the encoder takes them, else its first.
  AVCodecContext* e = t.encoder;
  e->sample_rate = t.decoder->sample_rate;
  if (encoder->supported_samplerates != nullptr) {
    int best = encoder->supported_samplerates[0];
    // A zero ends the list. With 48000 and 24000 listed, 24000 input keeps its rate and 44100
    // becomes 48000.
    for (const int* rate = encoder->supported_samplerates; *rate != 0; ++rate) {
      if (*rate == t.decoder->sample_rate) best = *rate;
    }
    e->sample_rate = best;
  }
  e->sample_fmt = encoder->sample_fmts != nullptr ? encoder->sample_fmts[0] : t.decoder->sample_fmt;
  r = av_channel_layout_copy(&e->ch_layout, &t.decoder->ch_layout);
  if (r < 0) t.Fail("encode", r);
  // Only a channel count is known here, so the default layout for that count is used: 2 channels
  // become stereo.
  if (e->ch_layout.order == AV_CHANNEL_ORDER_UNSPEC) {
    const int channels = e->ch_layout.nb_channels;
    av_channel_layout_uninit(&e->ch_layout);
    av_channel_layout_default(&e->ch_layout, channels);
  }
  e->time_base = AVRational{1, e->sample_rate};
  // Must be set before avcodec_open2, which creates the setup data that is then copied into
  // parameters.
  if (global_header) e->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
  if ((r = avcodec_open2(e, encoder, nullptr)) < 0) t.Fail("encode", r);
  if ((r = avcodec_parameters_from_context(t.parameters, e)) < 0) t.Fail("encode", r);
  AVChannelLayout in_layout{};
  r = av_channel_layout_copy(&in_layout, &t.decoder->ch_layout);
  // The same substitution as for the encoder, on a copy, so both ends of the resampler name the
  // same channels.
  if (r >= 0 && in_layout.order == AV_CHANNEL_ORDER_UNSPEC) {
    const int channels = in_layout.nb_channels;
    av_channel_layout_uninit(&in_layout);
    av_channel_layout_default(&in_layout, channels);
  }
  if (r >= 0) {
    r = swr_alloc_set_opts2(&t.resampler, &e->ch_layout, e->sample_fmt, e->sample_rate, &in_layout,
                            t.decoder->sample_fmt, t.decoder->sample_rate, 0, nullptr);
  }
  av_channel_layout_uninit(&in_layout);
  if (r >= 0) r = swr_init(t.resampler);
  if (r < 0) t.Fail("resample", r);
  // 4096 is a starting capacity; writing more makes the FIFO grow.
  t.fifo = av_audio_fifo_alloc(e->sample_fmt, e->ch_layout.nb_channels, 4096);
  if (t.fifo == nullptr) throw std::bad_alloc();
}

// Defined here because unique_ptr needs Impl complete to delete it.
AudioTranscoder::~AudioTranscoder() = default;

const AVCodecParameters* AudioTranscoder::parameters() const { return impl_->parameters; }

AVRational AudioTranscoder::time_base() const { return impl_->encoder->time_base; }

std::vector<Packet> AudioTranscoder::Transcode(const AVPacket* packet) {
  Impl& t = *impl_;
  std::vector<Packet> out;
  const int r = avcodec_send_packet(t.decoder, packet);
  if (r < 0 && !(packet == nullptr && r == AVERROR_EOF)) t.Fail("decode", r);
  t.Drain();
  if (packet == nullptr) {
    // What the resampler still holds, then the rest of the FIFO.
    for (;;) {
      std::uint8_t** planes = nullptr;
      const int room = 4096;
      if (av_samples_alloc_array_and_samples(&planes, nullptr, t.encoder->ch_layout.nb_channels,
                                             room, t.encoder->sample_fmt, 0) < 0) {
        throw std::bad_alloc();
      }
      // Null input asks for the tail held back by the resampler; 0 samples means that it is empty.
      const int got = swr_convert(t.resampler, planes, room, nullptr, 0);
      if (got > 0) av_audio_fifo_write(t.fifo, reinterpret_cast<void**>(planes), got);
      av_freep(&planes[0]);
      av_freep(&planes);
      if (got <= 0) break;
    }
  }
  t.Encode(packet == nullptr, out);
  return out;
}

}  // namespace vadozadi::tools
