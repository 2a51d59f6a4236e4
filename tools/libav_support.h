// SPDX-License-Identifier: MIT
// What the video reader and writer share of FFmpeg's libraries: error text, quiet logs, the
// pixel conversion's flags and the YUV range rules, and which file names are videos.
#pragma once

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/opt.h>
#include <libavutil/pixdesc.h>
#include <libswscale/swscale.h>
}

#include <string>

namespace vadozadi::tools {

// The library's text for an error code.
std::string AvError(int code);
// The libraries report through the return codes we turn into messages; their own log lines
// would add a second, unasked-for voice on stderr.
void QuietLibraries();
constexpr int kScaleFlags = SWS_BICUBIC | SWS_ACCURATE_RND | SWS_FULL_CHR_H_INT;
// YUV formats whose samples span the full range whatever the frame says (the "J" formats).
bool FullRangeYuv(AVPixelFormat format);
bool IsYuv(AVPixelFormat format);
// The muxer the file name asks for; null when none.
const AVOutputFormat* OutputFormatOf(const std::string& path);

// A codec's thread count for the CPUs the run may use (`cpus`): 0, the library's own choice,
// when that already fits (libavutil counts the affinity mask but not a cgroup CPU quota), else
// `cpus`.
int CodecThreads(int cpus);

// True when the file's extension names a container that FFmpeg writes with a video stream and
// that is not a still-image format (those go through OpenImageIO).
bool IsVideoPath(const std::string& path);

}  // namespace vadozadi::tools
