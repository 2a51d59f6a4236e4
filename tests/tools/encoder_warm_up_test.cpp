// SPDX-License-Identifier: MIT
// The FFV1 encoders' warm-up frame leaves no trace: every packet of a clip the writer made is
// byte for byte what a fresh, never-used encoder with the same settings makes of that frame.
#include "tools/video_writer.h"

#include <gtest/gtest.h>
#include <unistd.h>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
}

#include <filesystem>
#include <string>
#include <vector>

#include "tests/e2e/e2e_support.h"

namespace vadozadi::tools {
namespace {

namespace fs = std::filesystem;
using refhost::Depth;
using refhost::OwnedImage;

constexpr std::int32_t kWidth = 96, kHeight = 64, kFrames = 5;

// Each stored packet, and what a fresh encoder (FFV1 version 3, 16 slices, every frame a key
// frame, as the writer sets it up) makes of the frame the packet decodes to. FFV1 is
// lossless, so the decoded frame is the very frame the writer's encoder was given.
struct Compared {
  std::vector<std::string> stored, fresh;
};

Compared StoredAndFresh(const fs::path& path) {
  Compared c;
  AVFormatContext* format = nullptr;
  if (avformat_open_input(&format, path.c_str(), nullptr, nullptr) < 0) return c;
  if (avformat_find_stream_info(format, nullptr) < 0) return c;
  const AVStream* stream = format->streams[0];
  const AVCodec* ffv1 = avcodec_find_decoder(AV_CODEC_ID_FFV1);
  AVCodecContext* decoder = avcodec_alloc_context3(ffv1);
  avcodec_parameters_to_context(decoder, stream->codecpar);
  avcodec_open2(decoder, ffv1, nullptr);
  AVPacket* packet = av_packet_alloc();
  AVFrame* frame = av_frame_alloc();
  while (av_read_frame(format, packet) >= 0) {
    c.stored.emplace_back(reinterpret_cast<const char*>(packet->data),
                          static_cast<std::size_t>(packet->size));
    avcodec_send_packet(decoder, packet);
    av_packet_unref(packet);
    if (avcodec_receive_frame(decoder, frame) < 0) break;
    const AVCodec* encoder_codec = avcodec_find_encoder(AV_CODEC_ID_FFV1);
    AVCodecContext* encoder = avcodec_alloc_context3(encoder_codec);
    encoder->pix_fmt = static_cast<AVPixelFormat>(frame->format);
    encoder->width = frame->width;
    encoder->height = frame->height;
    encoder->time_base = stream->time_base;
    encoder->gop_size = 1;
    AVDictionary* settings = nullptr;
    av_dict_set(&settings, "level", "3", 0);
    av_dict_set(&settings, "slices", "16", 0);
    avcodec_open2(encoder, encoder_codec, &settings);
    av_dict_free(&settings);
    frame->pts = 0;
    frame->pict_type = AV_PICTURE_TYPE_NONE;
    AVPacket* fresh = av_packet_alloc();
    if (avcodec_send_frame(encoder, frame) == 0 && avcodec_receive_packet(encoder, fresh) == 0) {
      c.fresh.emplace_back(reinterpret_cast<const char*>(fresh->data),
                           static_cast<std::size_t>(fresh->size));
    }
    av_packet_free(&fresh);
    avcodec_free_context(&encoder);
    av_frame_unref(frame);
  }
  av_frame_free(&frame);
  av_packet_free(&packet);
  avcodec_free_context(&decoder);
  avformat_close_input(&format);
  return c;
}

TEST(EncoderWarmUpTest, PacketsAreThoseOfFreshEncoders) {
  const fs::path dir =
      fs::temp_directory_path() / ("vadozadi_encoder_warm_up_" + std::to_string(getpid()));
  fs::create_directories(dir);
  static constexpr e2e::Pattern kPatterns[] = {e2e::Pattern::kPhoto, e2e::Pattern::kRamp,
                                               e2e::Pattern::kChecker, e2e::Pattern::kRings};
  for (const std::int32_t encoders : {1, 2}) {
    SCOPED_TRACE(std::to_string(encoders) + " encoders");
    const fs::path path = dir / "clip.mkv";
    VideoOutputOptions options;
    options.codec = "ffv1";
    options.frames = kFrames;
    options.encoders = encoders;
    {
      VideoWriter writer(path.string(), kWidth, kHeight, Depth::k8, options);
      for (std::int32_t k = 0; k < kFrames; ++k) {
        writer.Write(e2e::MakeImage(kPatterns[k % 4], kWidth, kHeight, Depth::k8));
      }
      writer.Finish();
    }
    const Compared c = StoredAndFresh(path);
    ASSERT_EQ(c.stored.size(), static_cast<std::size_t>(kFrames));
    ASSERT_EQ(c.fresh.size(), c.stored.size());
    for (std::size_t k = 0; k < c.stored.size(); ++k) {
      EXPECT_TRUE(c.stored[k] == c.fresh[k]) << "packet " << k;
    }
  }
  fs::remove_all(dir);
}

}  // namespace
}  // namespace vadozadi::tools
