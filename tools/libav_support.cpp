// SPDX-License-Identifier: MIT
// What the video reader and writer share of FFmpeg's libraries.
#include "tools/libav_support.h"

#include <cstdarg>
#include <cstdio>
extern "C" {
#include <libavutil/cpu.h>
}

#include <cstring>
#include <filesystem>
#include <utility>

#include "tools/text.h"

namespace vadozadi::tools {

namespace fs = std::filesystem;

// Turns FFmpeg's return codes, log lines and format tables into answers for the callers. Logging
// goes through one process-wide callback: it drops lines less severe than an error, keeps the
// latest one in a thread-local string and hands it to the LibraryErrors that the logging context
// points at, if any. TakeLibraryError therefore has to run on the thread that logged. The
// remaining functions are lookups by pixel format, file name or CPU count.
std::string AvError(int code) {
  char text[AV_ERROR_MAX_STRING_SIZE] = {};
  av_strerror(code, text, sizeof text);
  return Lower(text);
}

namespace {

// A logging context starts with a pointer to its AVClass, so the class is compared before the
// cast. Whatever sits in `opaque` of a codec or format context is taken as a LibraryErrors, so
// nothing else may be stored there.
LibraryErrors* WatcherOf(void* context) {
  if (context == nullptr) return nullptr;
  const AVClass* type = *static_cast<const AVClass**>(context);
  if (type == avcodec_get_class()) {
    return static_cast<LibraryErrors*>(static_cast<AVCodecContext*>(context)->opaque);
  }
  if (type == avformat_get_class()) {
    return static_cast<LibraryErrors*>(static_cast<AVFormatContext*>(context)->opaque);
  }
  return nullptr;
}

thread_local std::string last_error;  // this thread's last error line, for TakeLibraryError

extern "C" void NoteLibraryLine(void* context, int level, const char* format, va_list args) {
  if (level > AV_LOG_ERROR) return;
  LibraryErrors* watcher = WatcherOf(context);
  char line[256];
  va_list copy;
  va_copy(copy, args);
  std::vsnprintf(line, sizeof line, format, copy);
  va_end(copy);
  // Strings may throw, and an exception must not unwind into the C library that called this.
  try {
    std::string text = line;
    while (!text.empty() && (text.back() == '\n' || text.back() == '.')) text.pop_back();
    if (!text.empty()) last_error = std::move(text);
    if (watcher != nullptr) watcher->Note(line);
  } catch (...) {  // out of memory for the text: the count alone
  }
}

}  // namespace

void LibraryErrors::Note(const std::string& part) {
  // A line may come in several calls; it counts once it ends.
  std::lock_guard<std::mutex> lock(mutex_);
  pending_ += part;
  if (pending_.empty() || pending_.back() != '\n') return;
  std::string text = Lower(pending_);
  pending_.clear();
  while (!text.empty() && (text.back() == '\n' || text.back() == ' ')) text.pop_back();
  last_ = std::move(text);
  // Raised after last_ is set, so a reader who sees the new count finds that line, or a later one,
  // in last().
  count_.fetch_add(1);
}

std::string LibraryErrors::last() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return last_;
}

void QuietLibraries() {
  av_log_set_level(AV_LOG_ERROR);
  // Replaces the default callback, which is what prints to stderr.
  av_log_set_callback(NoteLibraryLine);
}

std::string TakeLibraryError() { return std::exchange(last_error, {}); }

bool FullRangeYuv(AVPixelFormat format) {
  switch (format) {
    case AV_PIX_FMT_YUVJ420P:
    case AV_PIX_FMT_YUVJ422P:
    case AV_PIX_FMT_YUVJ444P:
    case AV_PIX_FMT_YUVJ440P:
    case AV_PIX_FMT_YUVJ411P:
      return true;
    default:
      return false;
  }
}

bool IsYuv(AVPixelFormat format) {
  const AVPixFmtDescriptor* d = av_pix_fmt_desc_get(format);
  // Three components at least, so grey formats are not YUV here.
  return d != nullptr && (d->flags & AV_PIX_FMT_FLAG_RGB) == 0 && d->nb_components >= 3;
}

const AVOutputFormat* OutputFormatOf(const std::string& path) {
  QuietLibraries();
  return av_guess_format(nullptr, fs::path(path).filename().string().c_str(), nullptr);
}

// With 8 CPUs counted by libavutil, 4 gives 4, while 8 or 16 gives 0.
int CodecThreads(int cpus) { return cpus < av_cpu_count() ? cpus : 0; }

bool IsVideoPath(const std::string& path) {
  const AVOutputFormat* format = OutputFormatOf(path);
  // Audio-only muxers name no default video codec.
  if (format == nullptr || format->video_codec == AV_CODEC_ID_NONE) return false;
  // The image muxers ("image2", "apng", ...) write stills: those are OpenImageIO's.
  return (format->flags & AVFMT_NOFILE) == 0 && std::strncmp(format->name, "image2", 6) != 0 &&
         std::strcmp(format->name, "apng") != 0 && std::strcmp(format->name, "gif") != 0;
}

}  // namespace vadozadi::tools
