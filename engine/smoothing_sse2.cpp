// SPDX-License-Identifier: MIT
// The smoothing filter's line loops in 128-bit vectors, for every x86-64 CPU.
#include <emmintrin.h>

#include "engine/smoothing_simd_kernels.h"

namespace vadozadi {
namespace {

struct Sse2 {
  using F = __m128;
  using I = __m128i;
  static constexpr std::int32_t kLanes = 4;

  static VADOZADI_FORCE_INLINE F Load(const float* p) { return _mm_loadu_ps(p); }
  static VADOZADI_FORCE_INLINE void Store(float* p, F v) { _mm_storeu_ps(p, v); }
  static VADOZADI_FORCE_INLINE F Set1(float v) { return _mm_set1_ps(v); }
  static VADOZADI_FORCE_INLINE F Mul(F a, F b) { return _mm_mul_ps(a, b); }
  static VADOZADI_FORCE_INLINE F Add(F a, F b) { return _mm_add_ps(a, b); }
  // Lanes of mask all ones take yes, lanes all zeros take no.
  static VADOZADI_FORCE_INLINE F Select(I mask, F yes, F no) {
    const F m = _mm_castsi128_ps(mask);
    return _mm_or_ps(_mm_and_ps(m, yes), _mm_andnot_ps(m, no));
  }
  static VADOZADI_FORCE_INLINE I Set1I(std::int32_t v) { return _mm_set1_epi32(v); }
  static VADOZADI_FORCE_INLINE I Iota(std::int32_t base) {
    return _mm_add_epi32(_mm_set1_epi32(base), _mm_setr_epi32(0, 1, 2, 3));
  }
  static VADOZADI_FORCE_INLINE I SubI(I a, I b) { return _mm_sub_epi32(a, b); }
  static VADOZADI_FORCE_INLINE I GreaterI(I a, I b) { return _mm_cmpgt_epi32(a, b); }
  static VADOZADI_FORCE_INLINE void Transpose(F (&r)[4]) {
    const F t0 = _mm_unpacklo_ps(r[0], r[1]);
    const F t1 = _mm_unpacklo_ps(r[2], r[3]);
    const F t2 = _mm_unpackhi_ps(r[0], r[1]);
    const F t3 = _mm_unpackhi_ps(r[2], r[3]);
    r[0] = _mm_movelh_ps(t0, t1);
    r[1] = _mm_movehl_ps(t1, t0);
    r[2] = _mm_movelh_ps(t2, t3);
    r[3] = _mm_movehl_ps(t3, t2);
  }
  static VADOZADI_FORCE_INLINE I MaxI(I a, I b) {
    const I a_greater = _mm_cmpgt_epi32(a, b);
    return _mm_or_si128(_mm_and_si128(a_greater, a), _mm_andnot_si128(a_greater, b));
  }
};

}  // namespace

// The sums in flight per block (template arguments) were chosen by measuring: six to eight
// vectors, enough to cover the latency of the additions without spilling the sixteen registers;
// the strips take their taps one at a time (tiles of 1).
void FilterRowsSse2(const ScalarMap& map, const float* w, const float* tails, std::int32_t n,
                    float* line) {
  FilterRowsWith<Sse2, 8, 6, 1>(map, w, tails, n, line);
}

void FilterColumnsSse2(const ScalarMap& map, const float* w, const float* tails, std::int32_t n,
                       float* lines) {
  FilterColumnsWith<Sse2, 2, 1, 8>(map, w, tails, n, lines);
}

}  // namespace vadozadi
