// SPDX-License-Identifier: MIT
// The host's pixel iteration: the pixel function over the destination rows on the host's
// threads, with progress after every row. Private to the library.
#pragma once

#include <cstdint>

#include "hostapi/host_interface.h"
#include "refhost/host_state.h"

namespace vadozadi::refhost {

// Runs pix_fn over every pixel of `area` (already clipped to dst, not empty). Rows are handed
// out one at a time; the first failing row's code wins, and a non-zero progress answer stops
// the workers.
template <class Pixel>
ErrorCode IterateRows(HostState& s, std::int32_t progress_base, std::int32_t progress_final,
                      const Image* src, const Rect& area, void* refcon,
                      IteratePixelFunction<Pixel> pix_fn, Image& dst);

}  // namespace vadozadi::refhost
