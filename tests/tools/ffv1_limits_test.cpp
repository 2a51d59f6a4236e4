// SPDX-License-Identifier: MIT
// FFV1's size and depth limits as the writer knows them, held against libavcodec's own FFV1
// encoder: the slice count chosen opens it for frames 16 slices cannot hold (8K at 16 bits,
// 12000 x 12000 at 8) and for frames under 4 pixels on a side. Opening allocates no frame,
// so the sizes cost nothing.
#include <gtest/gtest.h>

#include <string>

#include "tools/errors.h"
#include "tools/libav_support.h"
#include "tools/video_writer.h"

namespace vadozadi::tools {
namespace {

using refhost::Depth;

// Opens libavcodec's FFV1 encoder as the writer does (version 3, every frame a key frame), in
// the pixel format the writer's ARGB or RGBA64 frames get; the open's return code.
int OpenFfv1(int width, int height, Depth depth, int slices) {
  const AVCodec* codec = avcodec_find_encoder(AV_CODEC_ID_FFV1);
  AVCodecContext* e = avcodec_alloc_context3(codec);
  const AVPixelFormat source = depth == Depth::k8 ? AV_PIX_FMT_ARGB : AV_PIX_FMT_RGBA64;
  e->pix_fmt = avcodec_find_best_pix_fmt_of_list(codec->pix_fmts, source, 1, nullptr);
  e->width = width;
  e->height = height;
  e->time_base = AVRational{1, 25};
  e->gop_size = 1;
  e->thread_count = 1;
  AVDictionary* settings = nullptr;
  av_dict_set(&settings, "level", "3", 0);
  av_dict_set_int(&settings, "slices", slices, 0);
  const int r = avcodec_open2(e, codec, &settings);
  av_dict_free(&settings);
  avcodec_free_context(&e);
  return r;
}

TEST(Ffv1LimitsTest, ChosenSlicesOpenTheEncoderWhere16DoNot) {
  QuietLibraries();
  struct Row {
    int width, height;
    Depth depth;
    bool sixteen_fit;  // the writer's usual 16 slices
  };
  const Row rows[] = {
      {1920, 1080, Depth::k8, true},   {3840, 2160, Depth::k16, true},
      {7680, 4320, Depth::k16, false}, {12000, 12000, Depth::k8, false},
      {3, 3, Depth::k8, false},        {1, 1, Depth::k8, false},
      {2, 7, Depth::k16, false},       {4, 4, Depth::k8, true},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(std::to_string(row.width) + "x" + std::to_string(row.height));
    EXPECT_EQ(OpenFfv1(row.width, row.height, row.depth, 16) >= 0, row.sixteen_fit);
    const int slices = Ffv1Slices("out.mkv", row.width, row.height, row.depth);
    if (row.sixteen_fit) {
      EXPECT_EQ(slices, 16) << "frames 16 slices hold keep them";
    }
    EXPECT_GE(OpenFfv1(row.width, row.height, row.depth, slices), 0) << slices << " slices";
  }
}

// 16384 x 16384, the largest input, is beyond every FFmpeg codec (the library's picture-size
// check): refused with the limit named, not opened to fail.
TEST(Ffv1LimitsTest, FramesNoCodecTakesAreRefusedNamingTheLimit) {
  QuietLibraries();
  EXPECT_LT(OpenFfv1(16384, 16384, Depth::k16, 256), 0);
  try {
    Ffv1Slices("out.mkv", 16384, 16384, Depth::k16);
    ADD_FAILURE() << "no refusal";
  } catch (const UsageError& e) {
    EXPECT_NE(std::string(e.what()).find("2^28 pixels"), std::string::npos) << e.what();
  }
  EXPECT_NO_THROW(CheckVideoFrameSize("out.mp4", 12000, 12000));
}

}  // namespace
}  // namespace vadozadi::tools
