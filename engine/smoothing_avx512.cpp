// SPDX-License-Identifier: MIT
// The smoothing filter's line loops in 512-bit vectors, for CPUs with AVX-512F (built with
// -mavx512f).
// GCC 12's own 512-bit shuffles, unpacks and max start from a deliberately undefined vector
// (the lanes that the mask keeps), which -Wmaybe-uninitialized reports inside the header.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#endif
#include <immintrin.h>
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic pop
#endif

#include "engine/smoothing_simd_kernels.h"

namespace vadozadi {
namespace {

struct Avx512 {
  using F = __m512;
  using I = __m512i;
  static constexpr std::int32_t kLanes = 16;

  static VADOZADI_FORCE_INLINE F Load(const float* p) { return _mm512_loadu_ps(p); }
  static VADOZADI_FORCE_INLINE void Store(float* p, F v) { _mm512_storeu_ps(p, v); }
  static VADOZADI_FORCE_INLINE F Set1(float v) { return _mm512_set1_ps(v); }
  static VADOZADI_FORCE_INLINE F Mul(F a, F b) { return _mm512_mul_ps(a, b); }
  static VADOZADI_FORCE_INLINE F Add(F a, F b) { return _mm512_add_ps(a, b); }
  // Comparisons give a mask register: bit j set takes lane j of yes.
  static VADOZADI_FORCE_INLINE F Select(__mmask16 mask, F yes, F no) {
    return _mm512_mask_blend_ps(mask, no, yes);
  }
  static VADOZADI_FORCE_INLINE I Set1I(std::int32_t v) { return _mm512_set1_epi32(v); }
  static VADOZADI_FORCE_INLINE I Iota(std::int32_t base) {
    return _mm512_add_epi32(_mm512_set1_epi32(base), _mm512_setr_epi32(0, 1, 2, 3, 4, 5, 6, 7, 8, 9,
                                                                       10, 11, 12, 13, 14, 15));
  }
  static VADOZADI_FORCE_INLINE I SubI(I a, I b) { return _mm512_sub_epi32(a, b); }
  static VADOZADI_FORCE_INLINE __mmask16 GreaterI(I a, I b) {
    return _mm512_cmpgt_epi32_mask(a, b);
  }
  static VADOZADI_FORCE_INLINE I MaxI(I a, I b) { return _mm512_max_epi32(a, b); }
  // 16 x 16: each group of four rows transposed within its 128-bit lanes, then the 4 x 4
  // blocks of lanes across the groups.
  static VADOZADI_FORCE_INLINE void Transpose(F (&r)[16]) {
    F t[16];
    for (int j = 0; j < 16; j += 2) {
      t[j] = _mm512_unpacklo_ps(r[j], r[j + 1]);
      t[j + 1] = _mm512_unpackhi_ps(r[j], r[j + 1]);
    }
    // u[4g + c], lane l: column 4l + c of rows 4g .. 4g + 3.
    F u[16];
    for (int j = 0; j < 16; j += 4) {
      u[j] = _mm512_shuffle_ps(t[j], t[j + 2], 0x44);
      u[j + 1] = _mm512_shuffle_ps(t[j], t[j + 2], 0xEE);
      u[j + 2] = _mm512_shuffle_ps(t[j + 1], t[j + 3], 0x44);
      u[j + 3] = _mm512_shuffle_ps(t[j + 1], t[j + 3], 0xEE);
    }
    for (int c = 0; c < 4; ++c) {
      const F low0 = _mm512_shuffle_f32x4(u[c], u[4 + c], 0x44);
      const F high0 = _mm512_shuffle_f32x4(u[c], u[4 + c], 0xEE);
      const F low1 = _mm512_shuffle_f32x4(u[8 + c], u[12 + c], 0x44);
      const F high1 = _mm512_shuffle_f32x4(u[8 + c], u[12 + c], 0xEE);
      r[c] = _mm512_shuffle_f32x4(low0, low1, 0x88);
      r[4 + c] = _mm512_shuffle_f32x4(low0, low1, 0xDD);
      r[8 + c] = _mm512_shuffle_f32x4(high0, high1, 0x88);
      r[12 + c] = _mm512_shuffle_f32x4(high0, high1, 0xDD);
    }
  }
};

}  // namespace

// The sums in flight per block and the taps per tile (template arguments) were chosen by
// measuring; the 32 vector registers leave room for more of them than AVX2's 16. Tiles of 4
// taps on 12 outputs take 15 loads for 48 products where single taps took 48.
void FilterRowsAvx512(const ScalarMap& map, const float* w, const float* tails, std::int32_t n,
                      float* line) {
  FilterRowsWith<Avx512, 12, 12, 4>(map, w, tails, n, line);
}

void FilterColumnsAvx512(const ScalarMap& map, const float* w, const float* tails, std::int32_t n,
                         float* lines) {
  FilterColumnsWith<Avx512, 12, 4, 12>(map, w, tails, n, lines);
}

}  // namespace vadozadi
