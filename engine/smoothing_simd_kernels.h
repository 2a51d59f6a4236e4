// SPDX-License-Identifier: MIT
// The vector line loops, written once over a vector type; each instruction-set file includes it.
//
// Every lane keeps its own sequential sum in the scalar loop's order: centre product, left taps
// outward, right taps outward, each product rounded before it is added (no fused multiply-add).
// The tap loop of a group of outputs runs without tests over the taps that all of them take
// from their lines; the taps at the ends follow one by one. Three layouts:
// - across positions (short kernels along rows): lane j is position x + j of one row, so the
//   lanes reach an end at different taps; there each lane chooses between its own tap, its
//   tail product and nothing;
// - strips (columns, and long kernels along rows after a transpose): lane j is line j, all at
//   the same position, so the ends are the same for every lane;
// - the row sweep (short kernels down columns): like a strip across the whole width, reading
//   the rows straight from the map and the overwritten ones from a ring of copies.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

#include "engine/pixels.h"
#include "engine/smoothing_filter.h"
#include "engine/smoothing_simd.h"

// GCC leaves small unrolled helpers out of line when they grow, several times slower here.
#define VADOZADI_FORCE_INLINE inline __attribute__((always_inline))

namespace vadozadi {
// Internal linkage: each instruction-set file gets its own copy of this code, compiled for
// that set, so the linker can never hand wider instructions to a CPU that lacks them.
namespace {

VADOZADI_FORCE_INLINE std::int32_t MinIndex(std::int32_t a, std::int32_t b) {
  return a < b ? a : b;
}
VADOZADI_FORCE_INLINE std::int32_t MaxIndex(std::int32_t a, std::int32_t b) {
  return a > b ? a : b;
}

// Position p takes taps 1..LeftRun from the line on its left; when LeftRun < n the next tap is
// its tail. RightRun likewise on its right, in a line of count values.
VADOZADI_FORCE_INLINE std::int32_t LeftRun(std::int32_t p, std::int32_t n) {
  return MinIndex(n, MaxIndex(p - 1, 0));
}
VADOZADI_FORCE_INLINE std::int32_t RightRun(std::int32_t p, std::int32_t count, std::int32_t n) {
  return MinIndex(n, MaxIndex(count - 2 - p, 0));
}

VADOZADI_FORCE_INLINE float* MapRow(const ScalarMap& map, std::int32_t y) {
  return reinterpret_cast<float*>(RowAddress(map, y));
}

// One row being filtered across positions: lane j of a vector at x is position x + j.
template <class V>
struct RowLine {
  static constexpr std::int32_t kLanes = V::kLanes;
  const float* line;  // the unfiltered copy, count >= kLanes values
  std::int32_t count;
  const float* w;
  const float* tails;
  std::int32_t n;
  // The first values behind kLanes - 1 zeros, and the last values followed by zeros: the taps
  // near an end load whole vectors from here, the lanes past the end being discarded. Loads
  // reach 2 * kLanes - 1 floats; the rest is room that GCC's bounds analysis wants to see.
  float head[3 * kLanes];
  float end[3 * kLanes];
};

template <class V>
VADOZADI_FORCE_INLINE void PrepareRowLine(RowLine<V>& r) {
  constexpr std::int32_t kLanes = V::kLanes;
  for (std::int32_t j = 0; j < 3 * kLanes; ++j) {
    r.head[j] = j < kLanes - 1 || j >= 2 * kLanes - 1 ? 0.0f : r.line[j - (kLanes - 1)];
    r.end[j] = j < kLanes ? r.line[r.count - kLanes + j] : 0.0f;
  }
}

// The left taps of the vector at x0 from tap done + 1 on.
template <class V>
VADOZADI_FORCE_INLINE void RowLeftFinish(const RowLine<V>& r, std::int32_t x0, std::int32_t done,
                                         typename V::F& acc) {
  constexpr std::int32_t kLanes = V::kLanes;
  const std::int32_t run = LeftRun(x0, r.n);  // lane 0 has the shortest run
  for (std::int32_t i = done + 1; i <= run; ++i) {
    acc = V::Add(acc, V::Mul(V::Load(r.line + x0 - i), V::Set1(r.w[i])));
  }
  // Beyond this tap every lane's left side has ended.
  const std::int32_t last = MinIndex(r.n, MaxIndex(x0 + kLanes - 1, 1));
  if (run >= last) {
    return;
  }
  const typename V::I tail_at = V::MaxI(V::Iota(x0), V::Set1I(1));
  const typename V::F first = V::Set1(r.line[0]);
  for (std::int32_t i = run + 1; i <= last; ++i) {
    const typename V::I step = V::Set1I(i);
    const typename V::F tap = V::Mul(V::Load(r.head + ((x0 - i) + (kLanes - 1))), V::Set1(r.w[i]));
    const typename V::F tail = V::Mul(V::Set1(r.tails[i]), first);
    const typename V::F term = V::Select(V::GreaterI(tail_at, step), tap, tail);
    acc = V::Select(V::GreaterI(step, tail_at), acc, V::Add(acc, term));
  }
}

template <class V>
VADOZADI_FORCE_INLINE void RowRightFinish(const RowLine<V>& r, std::int32_t x0, std::int32_t done,
                                          typename V::F& acc) {
  constexpr std::int32_t kLanes = V::kLanes;
  const std::int32_t run = RightRun(x0 + kLanes - 1, r.count, r.n);  // the last lane's
  for (std::int32_t i = done + 1; i <= run; ++i) {
    acc = V::Add(acc, V::Mul(V::Load(r.line + x0 + i), V::Set1(r.w[i])));
  }
  const std::int32_t last = MinIndex(r.n, MaxIndex(r.count - 1 - x0, 1));
  if (run >= last) {
    return;
  }
  const typename V::I tail_at = V::MaxI(V::SubI(V::Set1I(r.count - 1), V::Iota(x0)), V::Set1I(1));
  const typename V::F final_value = V::Set1(r.line[r.count - 1]);
  for (std::int32_t i = run + 1; i <= last; ++i) {
    const typename V::I step = V::Set1I(i);
    const typename V::F tap =
        V::Mul(V::Load(r.end + ((x0 + i) - (r.count - kLanes))), V::Set1(r.w[i]));
    const typename V::F tail = V::Mul(V::Set1(r.tails[i]), final_value);
    const typename V::F term = V::Select(V::GreaterI(tail_at, step), tap, tail);
    acc = V::Select(V::GreaterI(step, tail_at), acc, V::Add(acc, term));
  }
}

// K vectors of outputs from x on, stored to out[0 .. K * lanes). The taps shared by all of
// them run jointly, so K independent sums hide the latency of the additions.
template <class V, int K>
VADOZADI_FORCE_INLINE void RowBlock(const RowLine<V>& r, std::int32_t x, float* out) {
  using F = typename V::F;
  constexpr std::int32_t kLanes = V::kLanes;
  const float* line = r.line + x;
  F acc[K];
  const F centre = V::Set1(r.w[0]);
#pragma GCC unroll 16
  for (int k = 0; k < K; ++k) {
    acc[k] = V::Mul(V::Load(line + k * kLanes), centre);
  }
  const std::int32_t left = LeftRun(x, r.n);
  for (std::int32_t i = 1; i <= left; ++i) {
    const F wi = V::Set1(r.w[i]);
#pragma GCC unroll 16
    for (int k = 0; k < K; ++k) {
      acc[k] = V::Add(acc[k], V::Mul(V::Load(line + k * kLanes - i), wi));
    }
  }
  if (left < r.n) {
#pragma GCC unroll 16
    for (int k = 0; k < K; ++k) {
      RowLeftFinish<V>(r, x + k * kLanes, left, acc[k]);
    }
  }
  const std::int32_t right = RightRun(x + K * kLanes - 1, r.count, r.n);
  for (std::int32_t i = 1; i <= right; ++i) {
    const F wi = V::Set1(r.w[i]);
#pragma GCC unroll 16
    for (int k = 0; k < K; ++k) {
      acc[k] = V::Add(acc[k], V::Mul(V::Load(line + k * kLanes + i), wi));
    }
  }
  if (right < r.n) {
#pragma GCC unroll 16
    for (int k = 0; k < K; ++k) {
      RowRightFinish<V>(r, x + k * kLanes, right, acc[k]);
    }
  }
#pragma GCC unroll 16
  for (int k = 0; k < K; ++k) {
    V::Store(out + k * kLanes, acc[k]);
  }
}

// One row filtered across its positions: copied into the single line buffer, the results
// stored to out (the row itself, or elsewhere).
template <class V, int K>
VADOZADI_FORCE_INLINE void FilterRowAcross(RowLine<V>& r, float* line, const float* row,
                                           float* out) {
  constexpr std::int32_t kLanes = V::kLanes;
  const std::int32_t count = r.count;
  std::memcpy(line, row, static_cast<std::size_t>(count) * sizeof(float));
  if (count < kLanes) {
    for (std::int32_t x = 0; x < count; ++x) {
      // Through memcpy: the host's rows need not be aligned for floats.
      const float value = FilterSample(x, count, line, r.w, r.tails, r.n);
      std::memcpy(out + x, &value, sizeof value);
    }
    return;
  }
  PrepareRowLine(r);
  std::int32_t x = 0;
  for (; x <= count - K * kLanes; x += K * kLanes) {
    RowBlock<V, K>(r, x, out + x);
  }
  for (; x <= count - kLanes; x += kLanes) {
    RowBlock<V, 1>(r, x, out + x);
  }
  // The last vector overlaps the one before; each lane is computed alone from the copy, so
  // the positions done twice get the same bits again.
  if (x < count) {
    RowBlock<V, 1>(r, count - kLanes, out + count - kLanes);
  }
}

template <class V, int K>
void FilterRowsAcross(const ScalarMap& map, const float* w, const float* tails, std::int32_t n,
                      float* line) {
  RowLine<V> r{line, map.width, w, tails, n, {}, {}};
  for (std::int32_t y = 0; y < map.height; ++y) {
    float* row = MapRow(map, y);
    FilterRowAcross<V, K>(r, line, row, row);
  }
}

// Lines side by side: position p of line j is lines[p * kWidth + j], so one vector holds
// kLanes lines at the same position and every lane meets an end of its line at the same tap.
// Filled from a strip of adjacent columns, or from kLanes rows transposed.
template <class V, int kWidth>
struct LaneStrip {
  static constexpr int kVectors = kWidth / V::kLanes;
  const float* lines;  // count positions of kWidth floats
  std::int32_t count;
  const float* w;
  const float* tails;
  std::int32_t n;

  VADOZADI_FORCE_INLINE const float* At(std::int32_t p) const {
    return lines + static_cast<std::ptrdiff_t>(p) * kWidth;
  }
};

// Adds taps first..last of the left (side -1) or right (side +1) of position p.
template <class V, int kWidth>
VADOZADI_FORCE_INLINE void StripTaps(const LaneStrip<V, kWidth>& s, std::int32_t p,
                                     std::int32_t side, std::int32_t first, std::int32_t last,
                                     typename V::F* acc) {
  constexpr std::int32_t kLanes = V::kLanes;
  for (std::int32_t i = first; i <= last; ++i) {
    const typename V::F wi = V::Set1(s.w[i]);
    const float* src = s.At(p + side * i);
#pragma GCC unroll 8
    for (int v = 0; v < LaneStrip<V, kWidth>::kVectors; ++v) {
      acc[v] = V::Add(acc[v], V::Mul(V::Load(src + v * kLanes), wi));
    }
  }
}

template <class V, int kWidth>
VADOZADI_FORCE_INLINE void StripTail(const LaneStrip<V, kWidth>& s, std::int32_t position,
                                     std::int32_t i, typename V::F* acc) {
  constexpr std::int32_t kLanes = V::kLanes;
  const typename V::F ti = V::Set1(s.tails[i]);
  const float* src = s.At(position);
#pragma GCC unroll 8
  for (int v = 0; v < LaneStrip<V, kWidth>::kVectors; ++v) {
    acc[v] = V::Add(acc[v], V::Mul(ti, V::Load(src + v * kLanes)));
  }
}

// Taps i0..i0 + U - 1 of one side (kSide -1 left, +1 right) of outputs p..p + K - 1, all of
// which take them from their lines. Output k's tap i lies at p + k + kSide * i, so the U x K
// products read only K + U - 1 positions: each is loaded once and multiplied by the weight of
// every output it serves, which spares the load ports that the 512-bit vectors keep busy.
// Walking the positions outward gives each output its taps in increasing order still.
template <class V, int kWidth, int K, int U, int kSide>
VADOZADI_FORCE_INLINE void StripTile(const LaneStrip<V, kWidth>& s, std::int32_t p, std::int32_t i0,
                                     typename V::F (&acc)[K][LaneStrip<V, kWidth>::kVectors]) {
  using F = typename V::F;
  constexpr std::int32_t kLanes = V::kLanes;
  constexpr int kVectors = LaneStrip<V, kWidth>::kVectors;
  F wt[U];
#pragma GCC unroll 32
  for (int j = 0; j < U; ++j) {
    wt[j] = V::Set1(s.w[i0 + j]);
  }
  // Position base + e holds tap j = kSide * (e - k) of output k.
  const float* base = s.At(p + kSide * i0);
#pragma GCC unroll 64
  for (int step = 0; step < K + U - 1; ++step) {
    const int e = kSide < 0 ? K - 1 - step : step;
    const float* src = base + static_cast<std::ptrdiff_t>(e) * kWidth;
#pragma GCC unroll 8
    for (int v = 0; v < kVectors; ++v) {
      const F x = V::Load(src + v * kLanes);
#pragma GCC unroll 32
      for (int k = 0; k < K; ++k) {
        const int j = kSide < 0 ? k - e : e - k;
        if (j >= 0 && j < U) {
          acc[k][v] = V::Add(acc[k][v], V::Mul(x, wt[j]));
        }
      }
    }
  }
}

// Taps 1..run of one side of outputs p..p + K - 1: tiles of U taps, then single taps.
template <class V, int kWidth, int K, int U, int kSide>
VADOZADI_FORCE_INLINE void StripCommonTaps(
    const LaneStrip<V, kWidth>& s, std::int32_t p, std::int32_t run,
    typename V::F (&acc)[K][LaneStrip<V, kWidth>::kVectors]) {
  std::int32_t i = 1;
  if constexpr (U > 1) {
    for (; i <= run - (U - 1); i += U) {
      StripTile<V, kWidth, K, U, kSide>(s, p, i, acc);
    }
  }
  for (; i <= run; ++i) {
    StripTile<V, kWidth, K, 1, kSide>(s, p, i, acc);
  }
}

// The ends of one side (kSide -1 left, +1 right) of outputs p..p + K - 1 whose sides all stop
// before n taps, one more tap each output along the block: output k on the left has taps
// run + 1 .. run + k left after the shared run, at positions p - run .. p - run + k - 1, and
// then its tail; the right mirrors it. The triangle of K (K - 1) / 2 products reads K - 1
// positions once each, the tails one end value, and each output keeps its order.
template <class V, int kWidth, int K, int kSide>
VADOZADI_FORCE_INLINE void StripEnds(const LaneStrip<V, kWidth>& s, std::int32_t p,
                                     std::int32_t run,
                                     typename V::F (&acc)[K][LaneStrip<V, kWidth>::kVectors]) {
  using F = typename V::F;
  constexpr std::int32_t kLanes = V::kLanes;
  constexpr int kVectors = LaneStrip<V, kWidth>::kVectors;
  F wt[K];
#pragma GCC unroll 32
  for (int j = 1; j < K; ++j) {
    wt[j] = V::Set1(s.w[run + j]);
  }
  if constexpr (kSide < 0) {
    // Position p - run + e holds tap run + (k - e) of output k > e.
    const float* base = s.At(p - run);
#pragma GCC unroll 32
    for (int e = K - 2; e >= 0; --e) {
#pragma GCC unroll 8
      for (int v = 0; v < kVectors; ++v) {
        const F x = V::Load(base + static_cast<std::ptrdiff_t>(e) * kWidth + v * kLanes);
#pragma GCC unroll 32
        for (int k = e + 1; k < K; ++k) {
          acc[k][v] = V::Add(acc[k][v], V::Mul(x, wt[k - e]));
        }
      }
    }
  } else {
    // Position p + run + m holds tap run + (m - k) of output k < m.
    const float* base = s.At(p + run);
#pragma GCC unroll 32
    for (int m = 1; m < K; ++m) {
#pragma GCC unroll 8
      for (int v = 0; v < kVectors; ++v) {
        const F x = V::Load(base + static_cast<std::ptrdiff_t>(m) * kWidth + v * kLanes);
#pragma GCC unroll 32
        for (int k = 0; k < m; ++k) {
          acc[k][v] = V::Add(acc[k][v], V::Mul(x, wt[m - k]));
        }
      }
    }
  }
  const float* end = s.At(kSide < 0 ? 0 : s.count - 1);
#pragma GCC unroll 8
  for (int v = 0; v < kVectors; ++v) {
    const F x = V::Load(end + v * kLanes);
#pragma GCC unroll 32
    for (int k = 0; k < K; ++k) {
      // Output k's side ran to run + k on the left, run + K - 1 - k on the right.
      const int extra = kSide < 0 ? k : K - 1 - k;
      acc[k][v] = V::Add(acc[k][v], V::Mul(V::Set1(s.tails[run + extra + 1]), x));
    }
  }
}

// Outputs p..p + K - 1, handed to sink(position, vectors) one by one; the taps they share run
// in tiles of U.
template <class V, int kWidth, int K, int U, class Sink>
VADOZADI_FORCE_INLINE void StripBlock(const LaneStrip<V, kWidth>& s, std::int32_t p, Sink& sink) {
  using F = typename V::F;
  constexpr std::int32_t kLanes = V::kLanes;
  constexpr int kVectors = LaneStrip<V, kWidth>::kVectors;
  F acc[K][kVectors];
  const F centre = V::Set1(s.w[0]);
#pragma GCC unroll 16
  for (int k = 0; k < K; ++k) {
#pragma GCC unroll 8
    for (int v = 0; v < kVectors; ++v) {
      acc[k][v] = V::Mul(V::Load(s.At(p + k) + v * kLanes), centre);
    }
  }
  const std::int32_t left = LeftRun(p, s.n);
  StripCommonTaps<V, kWidth, K, U, -1>(s, p, left, acc);
  // From p = 1 on, output k's left side runs to p - 1 + k; below n, all of them end in a tail.
  // (The tiled blocks only: the others keep their measured loops.)
  if (U > 1 && K > 1 && p >= 1 && p + K - 2 < s.n) {
    StripEnds<V, kWidth, K, -1>(s, p, left, acc);
  } else {
#pragma GCC unroll 16
    for (int k = 0; k < K; ++k) {
      const std::int32_t run = LeftRun(p + k, s.n);
      StripTaps<V, kWidth>(s, p + k, -1, left + 1, run, acc[k]);
      if (run < s.n) {
        StripTail<V, kWidth>(s, 0, run + 1, acc[k]);
      }
    }
  }
  const std::int32_t right = RightRun(p + K - 1, s.count, s.n);
  StripCommonTaps<V, kWidth, K, U, 1>(s, p, right, acc);
  // Up to p + K - 1 = count - 2, output k's right side runs to count - 2 - p - k.
  if (U > 1 && K > 1 && p + K + 1 <= s.count && s.count - 2 - p < s.n) {
    StripEnds<V, kWidth, K, 1>(s, p, right, acc);
  } else {
#pragma GCC unroll 16
    for (int k = 0; k < K; ++k) {
      const std::int32_t run = RightRun(p + k, s.count, s.n);
      StripTaps<V, kWidth>(s, p + k, 1, right + 1, run, acc[k]);
      if (run < s.n) {
        StripTail<V, kWidth>(s, s.count - 1, run + 1, acc[k]);
      }
    }
  }
#pragma GCC unroll 16
  for (int k = 0; k < K; ++k) {
    sink(p + k, acc[k]);
  }
}

template <class V, int kWidth, int K, int U, class Sink>
VADOZADI_FORCE_INLINE void FilterStrip(const LaneStrip<V, kWidth>& s, Sink& sink) {
  std::int32_t p = 0;
  for (; p <= s.count - K; p += K) {
    StripBlock<V, kWidth, K, U>(s, p, sink);
  }
  for (; p < s.count; ++p) {
    StripBlock<V, kWidth, 1, U>(s, p, sink);
  }
}

// The buffer moved up to the next 64-byte boundary (the request holds kBufferAlignFloats more),
// so that no load of a tap splits a cache line.
VADOZADI_FORCE_INLINE float* AlignedLines(float* buffer) {
  const auto misalignment = reinterpret_cast<std::uintptr_t>(buffer) % 64;
  return buffer + (misalignment == 0 ? 0 : (64 - misalignment) / sizeof(float));
}

template <class V, int K, int U>
void FilterColumnStrips(const ScalarMap& map, const float* w, const float* tails, std::int32_t n,
                        float* buffer) {
  using F = typename V::F;
  constexpr std::int32_t kLanes = V::kLanes;
  constexpr int kWidth = kColumnStripWidth;
  constexpr int kVectors = LaneStrip<V, kWidth>::kVectors;
  const std::int32_t count = map.height;
  float* lines = AlignedLines(buffer);
  const LaneStrip<V, kWidth> s{lines, count, w, tails, n};
  for (std::int32_t x0 = 0; x0 < map.width; x0 += kWidth) {
    const std::int32_t columns = MinIndex(kWidth, map.width - x0);
    for (std::int32_t y = 0; y < count; ++y) {
      const float* src = MapRow(map, y) + x0;
      float* dst = lines + static_cast<std::ptrdiff_t>(y) * kWidth;
      if (columns == kWidth) {
#pragma GCC unroll 8
        for (int v = 0; v < kVectors; ++v) {
          V::Store(dst + v * kLanes, V::Load(src + v * kLanes));
        }
      } else {
        // The missing columns read zeros; their lanes are never stored.
        std::memset(dst, 0, kWidth * sizeof(float));
        std::memcpy(dst, src, static_cast<std::size_t>(columns) * sizeof(float));
      }
    }
    auto sink = [&](std::int32_t y, const F* acc) {
      float* dst = MapRow(map, y) + x0;
      if (columns == kWidth) {
#pragma GCC unroll 8
        for (int v = 0; v < kVectors; ++v) {
          V::Store(dst + v * kLanes, acc[v]);
        }
      } else {
        float values[kWidth];
#pragma GCC unroll 8
        for (int v = 0; v < kVectors; ++v) {
          V::Store(values + v * kLanes, acc[v]);
        }
        std::memcpy(dst, values, static_cast<std::size_t>(columns) * sizeof(float));
      }
    };
    FilterStrip<V, kWidth, K, U>(s, sink);
  }
}

// Long kernels along rows: kLanes rows at a time are transposed into a strip, filtered there
// like columns (no lane tests at the ends, no loads that straddle cache lines) into a second
// strip, and transposed back into the map.
template <class V, int K, int U>
void FilterRowsTransposed(const ScalarMap& map, const float* w, const float* tails, std::int32_t n,
                          float* buffer) {
  using F = typename V::F;
  constexpr std::int32_t kLanes = V::kLanes;
  const std::int32_t width = map.width;
  float* in = AlignedLines(buffer);
  float* out = in + VectorRowStripFloats(width, kLanes);
  const LaneStrip<V, kLanes> s{in, width, w, tails, n};
  auto sink = [&](std::int32_t x, const F* acc) {
    V::Store(out + static_cast<std::ptrdiff_t>(x) * kLanes, acc[0]);
  };
  const std::int32_t whole = width - width % kLanes;
  for (std::int32_t y0 = 0; y0 < map.height; y0 += kLanes) {
    const std::int32_t rows = MinIndex(kLanes, map.height - y0);
    // Lanes past the last row repeat it and are never stored.
    float* row[kLanes];
    for (std::int32_t j = 0; j < kLanes; ++j) {
      row[j] = MapRow(map, y0 + MinIndex(j, rows - 1));
    }
    for (std::int32_t x = 0; x < whole; x += kLanes) {
      F block[kLanes];
#pragma GCC unroll 16
      for (std::int32_t j = 0; j < kLanes; ++j) {
        block[j] = V::Load(row[j] + x);
      }
      V::Transpose(block);
#pragma GCC unroll 16
      for (std::int32_t j = 0; j < kLanes; ++j) {
        V::Store(in + static_cast<std::ptrdiff_t>(x + j) * kLanes, block[j]);
      }
    }
    for (std::int32_t x = whole; x < width; ++x) {
      for (std::int32_t j = 0; j < kLanes; ++j) {
        std::memcpy(in + static_cast<std::ptrdiff_t>(x) * kLanes + j, row[j] + x, sizeof(float));
      }
    }
    FilterStrip<V, kLanes, K, U>(s, sink);
    for (std::int32_t x = 0; x < whole; x += kLanes) {
      F block[kLanes];
#pragma GCC unroll 16
      for (std::int32_t j = 0; j < kLanes; ++j) {
        block[j] = V::Load(out + static_cast<std::ptrdiff_t>(x + j) * kLanes);
      }
      V::Transpose(block);
      for (std::int32_t j = 0; j < rows; ++j) {
        V::Store(row[j] + x, block[j]);
      }
    }
    for (std::int32_t x = whole; x < width; ++x) {
      for (std::int32_t j = 0; j < rows; ++j) {
        std::memcpy(row[j] + x, out + static_cast<std::ptrdiff_t>(x) * kLanes + j, sizeof(float));
      }
    }
  }
}

// One output row of the row sweep: where each tap's row is, all lanes at the same position.
struct RingRow {
  const float* centre;                         // the unfiltered copy of the output row
  const float* first;                          // the unfiltered first row, for the left tails
  const float* last;                           // the unfiltered last row, for the right tails
  const float* left[kColumnRingMaxTaps + 1];   // taps 1..left_run, from the ring
  const float* right[kColumnRingMaxTaps + 1];  // taps 1..right_run, from the map
  std::int32_t left_run;
  std::int32_t right_run;
  const float* w;
  const float* tails;
  std::int32_t n;
};

template <class V, int K>
VADOZADI_FORCE_INLINE void RingBlock(const RingRow& r, std::int32_t x, float* out) {
  using F = typename V::F;
  constexpr std::int32_t kLanes = V::kLanes;
  F acc[K];
  const F centre = V::Set1(r.w[0]);
#pragma GCC unroll 16
  for (int k = 0; k < K; ++k) {
    acc[k] = V::Mul(V::Load(r.centre + x + k * kLanes), centre);
  }
  for (std::int32_t i = 1; i <= r.left_run; ++i) {
    const F wi = V::Set1(r.w[i]);
    const float* src = r.left[i] + x;
#pragma GCC unroll 16
    for (int k = 0; k < K; ++k) {
      acc[k] = V::Add(acc[k], V::Mul(V::Load(src + k * kLanes), wi));
    }
  }
  if (r.left_run < r.n) {
    const F ti = V::Set1(r.tails[r.left_run + 1]);
#pragma GCC unroll 16
    for (int k = 0; k < K; ++k) {
      acc[k] = V::Add(acc[k], V::Mul(ti, V::Load(r.first + x + k * kLanes)));
    }
  }
  for (std::int32_t i = 1; i <= r.right_run; ++i) {
    const F wi = V::Set1(r.w[i]);
    const float* src = r.right[i] + x;
#pragma GCC unroll 16
    for (int k = 0; k < K; ++k) {
      acc[k] = V::Add(acc[k], V::Mul(V::Load(src + k * kLanes), wi));
    }
  }
  if (r.right_run < r.n) {
    const F ti = V::Set1(r.tails[r.right_run + 1]);
#pragma GCC unroll 16
    for (int k = 0; k < K; ++k) {
      acc[k] = V::Add(acc[k], V::Mul(ti, V::Load(r.last + x + k * kLanes)));
    }
  }
#pragma GCC unroll 16
  for (int k = 0; k < K; ++k) {
    V::Store(out + x + k * kLanes, acc[k]);
  }
}

// Short kernels: the map is swept row by row, in memory order. Output row y reads rows below it
// from the map, which still holds them unfiltered, and rows above it from the ring, which
// keeps the last kColumnRingLines - 1 rows as they were before being overwritten.
class RowSweep {
 public:
  static constexpr std::int32_t kSlots = kColumnRingLines - 1;

  RowSweep(const ScalarMap& map, const float* w, const float* tails, std::int32_t n, float* lines)
      : map_(map), lines_(lines), first_(lines + static_cast<std::ptrdiff_t>(kSlots) * map.width) {
    r_.first = first_;
    r_.w = w;
    r_.tails = tails;
    r_.n = n;
  }

  // Output row y; rows 0..y - 1 must be done, rows y..y + n still unfiltered downwards.
  template <class V, int K>
  VADOZADI_FORCE_INLINE void Row(std::int32_t y) {
    constexpr std::int32_t kLanes = V::kLanes;
    const std::int32_t width = map_.width;
    const std::int32_t count = map_.height;
    const std::size_t row_bytes = static_cast<std::size_t>(width) * sizeof(float);
    float* out = MapRow(map_, y);
    float* saved = Slot(y);
    std::memcpy(saved, out, row_bytes);
    if (y == 0) {
      std::memcpy(first_, out, row_bytes);
    }
    r_.centre = saved;
    r_.left_run = LeftRun(y, r_.n);
    r_.right_run = RightRun(y, count, r_.n);
    for (std::int32_t i = 1; i <= r_.left_run; ++i) {
      r_.left[i] = Slot(y - i);
    }
    for (std::int32_t i = 1; i <= r_.right_run; ++i) {
      r_.right[i] = MapRow(map_, y + i);
    }
    // The last row is still unfiltered in the map, unless it is this row, already partly
    // overwritten by the time the last vector of the row is done again.
    r_.last = count - 1 > y ? MapRow(map_, count - 1) : saved;
    std::int32_t x = 0;
    for (; x <= width - K * kLanes; x += K * kLanes) {
      RingBlock<V, K>(r_, x, out);
    }
    for (; x <= width - kLanes; x += kLanes) {
      RingBlock<V, 1>(r_, x, out);
    }
    // Overlaps the vector before; every lane reads only unfiltered copies, so again the same bits.
    if (x < width) {
      RingBlock<V, 1>(r_, width - kLanes, out);
    }
  }

 private:
  float* Slot(std::int32_t y) const {
    return lines_ + static_cast<std::ptrdiff_t>(y % kSlots) * map_.width;
  }

  const ScalarMap& map_;
  float* lines_;
  float* first_;  // the unfiltered first row, for the left tails
  RingRow r_{};
};

template <class V, int K>
void FilterColumnRows(const ScalarMap& map, const float* w, const float* tails, std::int32_t n,
                      float* lines) {
  RowSweep sweep(map, w, tails, n, lines);
  for (std::int32_t y = 0; y < map.height; ++y) {
    sweep.Row<V, K>(y);
  }
}

// The outputs of one column strip block and the taps of its tiles; the vectors of one row
// sweep block.
template <class V, int kStripOutputs, int kStripTile, int kRowVectors>
void FilterColumnsWith(const ScalarMap& map, const float* w, const float* tails, std::int32_t n,
                       float* lines) {
  if (ColumnLoopSweepsRows(map.width, n, V::kLanes)) {
    FilterColumnRows<V, kRowVectors>(map, w, tails, n, lines);
  } else {
    FilterColumnStrips<V, kStripOutputs, kStripTile>(map, w, tails, n, lines);
  }
}

// kAcross: the vectors of one block across positions; kTransposed and kTransposedTile: the
// outputs of one block of the transposed strip and the taps of its tiles.
template <class V, int kAcross, int kTransposed, int kTransposedTile>
void FilterRowsWith(const ScalarMap& map, const float* w, const float* tails, std::int32_t n,
                    float* buffer) {
  if (RowLoopTransposes(n)) {
    FilterRowsTransposed<V, kTransposed, kTransposedTile>(map, w, tails, n, buffer);
  } else {
    FilterRowsAcross<V, kAcross>(map, w, tails, n, buffer);
  }
}

}  // namespace
}  // namespace vadozadi
