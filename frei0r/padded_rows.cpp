// SPDX-License-Identifier: MIT
// Telling the user when ffmpeg hands the filter padded rows.
#include "frei0r/padded_rows.h"

#include <dlfcn.h>

namespace vadozadi::frei0r {

std::optional<unsigned> LoadedAvfilterVersion() {
  // MLT and GStreamer hand frei0r filters packed frames of their own, even where their
  // processes carry libavfilter for other work.
  if (dlsym(RTLD_DEFAULT, "mlt_factory_init") != nullptr ||
      dlsym(RTLD_DEFAULT, "gst_init") != nullptr) {
    return std::nullopt;
  }
  using VersionFunction = unsigned (*)();
  void* symbol = dlsym(RTLD_DEFAULT, "avfilter_version");
  if (symbol == nullptr) return std::nullopt;
  return reinterpret_cast<VersionFunction>(symbol)();
}

std::optional<std::string> PaddedRowsWarning(std::optional<unsigned> avfilter_version,
                                             std::int32_t width, std::int32_t height) {
  if (!avfilter_version || *avfilter_version >= kAvfilterPackedRowsVersion ||
      width % kUnpaddedWidthMultiple == 0) {
    return std::nullopt;
  }
  const unsigned v = *avfilter_version;
  const std::string size = std::to_string(width) + ":" + std::to_string(height);
  return "vadozadi: libavfilter " + std::to_string(v >> 16) + "." +
         std::to_string((v >> 8) & 0xFF) + "." + std::to_string(v & 0xFF) +
         " hands frei0r filters padded rows, so a frame " + std::to_string(width) +
         " pixels wide (not a multiple of 16) comes out sheared; keep the size with " +
         "-vf \"pad=ceil(iw/16)*16:ih:0:0,frei0r=...,crop=" + size + ":0:0\"";
}

}  // namespace vadozadi::frei0r
