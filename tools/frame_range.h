// SPDX-License-Identifier: MIT
// A part of a job's frames, for runs that share a job between processes or machines:
// --range FIRST-LAST in the job's own frame numbers, or --chunk K/N, the K-th of N near-equal
// ranges.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace vadozadi::tools {

struct FrameRange {
  std::int64_t first = 0, last = 0;  // inclusive
  std::int64_t size() const { return last - first + 1; }
};

struct Chunk {
  std::int64_t index = 0;  // from 0, as job array task ids count
  std::int64_t count = 1;
};

// "FIRST-LAST" (FIRST <= LAST, both from 0) and "K/N" (0 <= K < N); throw UsageError naming
// the option.
FrameRange ParseFrameRange(const std::string& text, const std::string& option);
Chunk ParseChunk(const std::string& text, const std::string& option);

// The chunk's frames of a job: chunk k of n over s frames runs from first + k * s / n to
// first + (k + 1) * s / n - 1, so the sizes differ by at most one and the chunks join without
// a gap or an overlap. Throws UsageError when the chunk holds no frame (more chunks than
// frames).
FrameRange ChunkRange(FrameRange job, Chunk chunk);

// The frames a run renders, as indices from 0 into the job whose frame numbers are `job`
// (a sequence's numbers on disk, else from 0): the whole job, or the range, or the chunk.
// Throws UsageError naming the job's range when the range reaches outside it.
FrameRange FramesToRender(FrameRange job, const std::optional<FrameRange>& range,
                          const std::optional<Chunk>& chunk);

}  // namespace vadozadi::tools
