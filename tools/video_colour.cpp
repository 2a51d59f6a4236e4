// SPDX-License-Identifier: MIT
// The implied colour of untagged clips: the rule players follow for HD and SD pictures.
#include "tools/video_colour.h"

extern "C" {
#include <libavutil/pixfmt.h>
}

namespace vadozadi::tools {

// Each field is filled on its own, so a 1920x1080 clip tagged only with an SMPTE 170M matrix keeps
// it and gains BT.709 primaries and transfer.
VideoColour ImpliedColour(VideoColour tagged, std::int32_t width, std::int32_t height, bool yuv) {
  // Both limits are exclusive: 1024x576 is still PAL, while 1280x576 is HD by width alone, hence
  // the !hd in `pal`.
  const bool hd = width > 1024 || height > 576;
  const bool pal = !hd && height == 576;
  VideoColour c = tagged;
  if (c.primaries == AVCOL_PRI_UNSPECIFIED) {
    c.primaries = hd ? AVCOL_PRI_BT709 : pal ? AVCOL_PRI_BT470BG : AVCOL_PRI_SMPTE170M;
  }
  if (c.transfer == AVCOL_TRC_UNSPECIFIED) {
    c.transfer = hd || pal ? AVCOL_TRC_BT709 : AVCOL_TRC_SMPTE170M;
  }
  if (c.matrix == AVCOL_SPC_UNSPECIFIED) {
    // RGB is tested first, so picture size never picks a matrix for RGB samples.
    c.matrix = !yuv  ? AVCOL_SPC_RGB
               : hd  ? AVCOL_SPC_BT709
               : pal ? AVCOL_SPC_BT470BG
                     : AVCOL_SPC_SMPTE170M;
  }
  if (c.range == AVCOL_RANGE_UNSPECIFIED) c.range = yuv ? AVCOL_RANGE_MPEG : AVCOL_RANGE_JPEG;
  return c;
}

VideoColour StillColour(std::int32_t width, std::int32_t height) {
  VideoColour c;
  c.primaries = AVCOL_PRI_BT709;
  c.transfer = AVCOL_TRC_IEC61966_2_1;
  // AVCOL_SPC_RGB is 0, distinct from the unspecified 2, so `ImpliedColour` keeps it as a set tag.
  c.matrix = AVCOL_SPC_RGB;
  c.range = AVCOL_RANGE_JPEG;
  return ImpliedColour(c, width, height, false);
}

}  // namespace vadozadi::tools
