// SPDX-License-Identifier: MIT
// Ranges and chunks of a job's frames.
#include "tools/frame_range.h"

#include <charconv>

#include "tools/errors.h"

namespace vadozadi::tools {

namespace {

// Parses the two ways of naming part of a job and turns them into frame indices. ParseCount
// accepts a number only if it uses up the whole text and is not negative, so both parsers refuse
// trailing characters. FramesToRender works in the job's own frame numbers, through ChunkRange for
// a chunk, and subtracts the job's first number at the end.
bool ParseCount(std::string_view text, std::int64_t& value) {
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  return !text.empty() && error == std::errc() && end == text.data() + text.size() && value >= 0;
}

std::string Text(FrameRange r) { return std::to_string(r.first) + "-" + std::to_string(r.last); }

}  // namespace

FrameRange ParseFrameRange(const std::string& text, const std::string& option) {
  const auto dash = text.find('-');
  FrameRange range;
  // The missing-dash test must come first, as the later substr calls rely on a valid position.
  // "-5-10" splits at its first dash, leaving an empty FIRST that is refused.
  if (dash == std::string::npos ||
      !ParseCount(std::string_view(text).substr(0, dash), range.first) ||
      !ParseCount(std::string_view(text).substr(dash + 1), range.last) ||
      range.last < range.first) {
    throw UsageError(option + " wants FIRST-LAST, frame numbers from 0 with FIRST <= LAST, not '" +
                     text + "'");
  }
  return range;
}

Chunk ParseChunk(const std::string& text, const std::string& option) {
  const auto slash = text.find('/');
  Chunk chunk;
  if (slash == std::string::npos ||
      !ParseCount(std::string_view(text).substr(0, slash), chunk.index) ||
      !ParseCount(std::string_view(text).substr(slash + 1), chunk.count) || chunk.count < 1 ||
      chunk.index >= chunk.count) {
    throw UsageError(option +
                     " wants K/N, the K-th of N chunks counted from 0 (0 <= K < N), not '" + text +
                     "'");
  }
  return chunk;
}

FrameRange ChunkRange(FrameRange job, Chunk chunk) {
  const std::int64_t size = job.size();
  // Each chunk ends one before the next one's start, as both use the same rounded-down division.
  // Ten frames from 100 in 3 chunks give 100-102, 103-105 and 106-109.
  const FrameRange range{job.first + chunk.index * size / chunk.count,
                         job.first + (chunk.index + 1) * size / chunk.count - 1};
  // With 2 frames in 3 chunks, chunk 0 computes first + 0 to first - 1, which is empty.
  if (range.last < range.first) {
    throw UsageError("chunk " + std::to_string(chunk.index) + "/" + std::to_string(chunk.count) +
                     " of the job's " + std::to_string(size) + " frames " + Text(job) +
                     " holds no frame: split it into at most " + std::to_string(size) + " chunks");
  }
  return range;
}

FrameRange FramesToRender(FrameRange job, const std::optional<FrameRange>& range,
                          const std::optional<Chunk>& chunk) {
  FrameRange numbers = job;
  if (chunk) numbers = ChunkRange(job, *chunk);
  if (range) {
    if (range->first < job.first || range->last > job.last) {
      throw UsageError("--range " + Text(*range) + " reaches outside the job's frames " +
                       Text(job));
    }
    // A range replaces the chunk's frames if both are given.
    numbers = *range;
  }
  // For a job 100-109, the range 103-105 becomes indices 3-5.
  return {numbers.first - job.first, numbers.last - job.first};
}

}  // namespace vadozadi::tools
