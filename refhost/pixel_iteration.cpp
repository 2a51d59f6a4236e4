// SPDX-License-Identifier: MIT
// The pixel iteration's row loop and its progress rule, run on the host's iteration pool.
#include "refhost/pixel_iteration.h"

#include <algorithm>
#include <atomic>
#include <cstddef>
#include <functional>
#include <limits>
#include <mutex>

#include "refhost/current_host.h"

namespace vadozadi::refhost {

// Calls a pixel function for each pixel of a rectangle, spreading the rows over the host's pool.
// Every run of `work` claims rows from one atomic counter until none is left or `stop` is set,
// then reports each finished row as progress. Errors meet in `fail`, which keeps the one from the
// lowest row. The shared state lives on this stack frame, which is sound because Run returns only
// after all runs have ended.
template <class Pixel>
ErrorCode IterateRows(HostState& s, std::int32_t progress_base, std::int32_t progress_final,
                      const Image* src, const Rect& r, void* refcon,
                      IteratePixelFunction<Pixel> pix_fn, Image& dst) {
  const std::int32_t rows = r.bottom - r.top;
  std::atomic<std::int32_t> next_row{0};
  std::atomic<bool> stop{false};
  std::mutex result_mutex;
  ErrorCode result = kErrNone;
  std::int32_t result_row = std::numeric_limits<std::int32_t>::max();
  std::int32_t rows_done = 0;  // under done_mutex

  auto fail = [&](std::int32_t row, ErrorCode code) {
    std::lock_guard<std::mutex> lock(result_mutex);
    // Rows are claimed in ascending order and a claimed row is still processed after `stop` is
    // set, so among pixel errors the lowest failing row wins, whichever thread reports first.
    if (row < result_row) {
      result_row = row;
      result = code;
    }
    stop = true;
  };
  std::mutex done_mutex;
  auto work = [&]() {
    CurrentHost current(&s);
    for (;;) {
      if (stop) return;
      const std::int32_t i = next_row.fetch_add(1);
      if (i >= rows) return;
      const std::int32_t y = r.top + i;
      // Widening y to 64 bits keeps the byte offset from overflowing in tall images with long
      // rows.
      auto* out_row = reinterpret_cast<Pixel*>(static_cast<std::byte*>(dst.data) +
                                               static_cast<std::int64_t>(y) * dst.row_bytes);
      const Pixel* in_row = nullptr;
      if (src != nullptr && src->data != nullptr && y < src->height) {
        in_row = reinterpret_cast<const Pixel*>(static_cast<const std::byte*>(src->data) +
                                                static_cast<std::int64_t>(y) * src->row_bytes);
      }
      for (std::int32_t x = r.left; x < r.right; ++x) {
        // The input is a copy, so the function may write its output while reading, even when both
        // are the same pixel. Where the source has no such pixel, the destination's current
        // content is the input.
        Pixel in = (in_row != nullptr && x < src->width) ? in_row[x] : out_row[x];
        ErrorCode code = kErrNone;
        try {
          code = pix_fn(refcon, x, y, &in, &out_row[x]);
        } catch (...) {
          // Turned into a code so that an exception follows the same lowest-row rule as a returned
          // error.
          code = kErrInternal;
        }
        if (code != kErrNone) {
          fail(y, code);
          return;
        }
      }
      // Progress counts finished rows under one lock, so the reported sequence is the same
      // whatever the number of threads.
      std::lock_guard<std::mutex> lock(done_mutex);
      ++rows_done;
      // From 0 to 100 over 4 rows this reports 25, 50, 75 and 100. The product is taken in 64
      // bits, and the last row gives exactly `progress_final`.
      const auto done = static_cast<std::int32_t>(
          progress_base +
          static_cast<std::int64_t>(progress_final - progress_base) * rows_done / rows);
      const ErrorCode answer = s.ReportProgress(done, progress_final, true, kErrNone);
      // The row number lies above any real row, so a pixel error takes precedence over a progress
      // answer, even one that came earlier.
      if (answer != kErrNone) fail(std::numeric_limits<std::int32_t>::max() - 1, answer);
    }
  };
  // The calling thread is one of the runs, hence the minus one: 8 threads and 3 rows ask for 2
  // helpers.
  s.pool->Run(std::min(s.pool->threads(), rows) - 1, work);
  return result;
}

template ErrorCode IterateRows<Pixel8>(HostState&, std::int32_t, std::int32_t, const Image*,
                                       const Rect&, void*, IteratePixelFunction<Pixel8>, Image&);
template ErrorCode IterateRows<Pixel16>(HostState&, std::int32_t, std::int32_t, const Image*,
                                        const Rect&, void*, IteratePixelFunction<Pixel16>, Image&);
template ErrorCode IterateRows<PixelF>(HostState&, std::int32_t, std::int32_t, const Image*,
                                       const Rect&, void*, IteratePixelFunction<PixelF>, Image&);

}  // namespace vadozadi::refhost
