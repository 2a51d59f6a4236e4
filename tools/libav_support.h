// SPDX-License-Identifier: MIT
// What the video reader and writer share of FFmpeg's libraries: error text, quiet logs, the
// pixel conversion's flags and the YUV range rules, and which file names are videos.
#pragma once

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/display.h>
#include <libavutil/imgutils.h>
#include <libavutil/opt.h>
#include <libavutil/pixdesc.h>
#include <libswscale/swscale.h>
}

#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>

namespace vadozadi::tools {

// The library's text for an error code.
std::string AvError(int code);
// The libraries report through the return codes we turn into messages; their own log lines
// would add a second, unasked-for voice on stderr. Their error lines are not dropped, though:
// those of a watched context are counted by its LibraryErrors.
void QuietLibraries();

// The error lines the libraries log for the decoder and demuxer contexts that point their
// `opaque` at this (the decoder's thread copies carry it too): damage a decoder conceals
// shows only there. Safe on the decoder's threads.
class LibraryErrors {
 public:
  void Watch(AVCodecContext* context) { context->opaque = this; }
  void Watch(AVFormatContext* context) { context->opaque = this; }
  std::uint64_t count() const { return count_.load(); }
  std::string last() const;  // the last line, lowercase, without its newline
  void Note(const std::string& line);

 private:
  std::atomic<std::uint64_t> count_{0};
  mutable std::mutex mutex_;
  std::string last_;
  std::string pending_;  // a line not yet ended
};
// The last error line the libraries logged on this thread, watched context or not ("" if
// none), and forgets it: the encoder's own words for a failed open.
std::string TakeLibraryError();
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
