// SPDX-License-Identifier: MIT
// The smoothing filter's line loops in 256-bit vectors, for CPUs with AVX2 (built with -mavx2).
#include <immintrin.h>

#include "engine/smoothing_simd_kernels.h"

namespace vadozadi {
namespace {

struct Avx2 {
  using F = __m256;
  using I = __m256i;
  static constexpr std::int32_t kLanes = 8;

  static VADOZADI_FORCE_INLINE F Load(const float* p) { return _mm256_loadu_ps(p); }
  static VADOZADI_FORCE_INLINE void Store(float* p, F v) { _mm256_storeu_ps(p, v); }
  static VADOZADI_FORCE_INLINE F Set1(float v) { return _mm256_set1_ps(v); }
  static VADOZADI_FORCE_INLINE F Mul(F a, F b) { return _mm256_mul_ps(a, b); }
  static VADOZADI_FORCE_INLINE F Add(F a, F b) { return _mm256_add_ps(a, b); }
  // Lanes of mask all ones take yes, lanes all zeros take no.
  static VADOZADI_FORCE_INLINE F Select(I mask, F yes, F no) {
    return _mm256_blendv_ps(no, yes, _mm256_castsi256_ps(mask));
  }
  static VADOZADI_FORCE_INLINE I Set1I(std::int32_t v) { return _mm256_set1_epi32(v); }
  static VADOZADI_FORCE_INLINE I Iota(std::int32_t base) {
    return _mm256_add_epi32(_mm256_set1_epi32(base), _mm256_setr_epi32(0, 1, 2, 3, 4, 5, 6, 7));
  }
  static VADOZADI_FORCE_INLINE I SubI(I a, I b) { return _mm256_sub_epi32(a, b); }
  static VADOZADI_FORCE_INLINE I GreaterI(I a, I b) { return _mm256_cmpgt_epi32(a, b); }
  static VADOZADI_FORCE_INLINE I MaxI(I a, I b) { return _mm256_max_epi32(a, b); }
  static VADOZADI_FORCE_INLINE void Transpose(F (&r)[8]) {
    F t[8];
    for (int j = 0; j < 8; j += 2) {
      t[j] = _mm256_unpacklo_ps(r[j], r[j + 1]);
      t[j + 1] = _mm256_unpackhi_ps(r[j], r[j + 1]);
    }
    F u[8];
    for (int j = 0; j < 8; j += 4) {
      u[j] = _mm256_shuffle_ps(t[j], t[j + 2], 0x44);
      u[j + 1] = _mm256_shuffle_ps(t[j], t[j + 2], 0xEE);
      u[j + 2] = _mm256_shuffle_ps(t[j + 1], t[j + 3], 0x44);
      u[j + 3] = _mm256_shuffle_ps(t[j + 1], t[j + 3], 0xEE);
    }
    for (int j = 0; j < 4; ++j) {
      r[j] = _mm256_permute2f128_ps(u[j], u[j + 4], 0x20);
      r[j + 4] = _mm256_permute2f128_ps(u[j], u[j + 4], 0x31);
    }
  }
};

}  // namespace

// The sums in flight per block (template arguments) were chosen by measuring: six vectors did
// better than eight, which leave too few registers for the loads. The strips take their taps one
// at a time (tiles of 1).
void FilterRowsAvx2(const ScalarMap& map, const float* w, const float* tails, std::int32_t n,
                    float* line) {
  FilterRowsWith<Avx2, 6, 6, 1>(map, w, tails, n, line);
}

void FilterColumnsAvx2(const ScalarMap& map, const float* w, const float* tails, std::int32_t n,
                       float* lines) {
  FilterColumnsWith<Avx2, 3, 1, 6>(map, w, tails, n, lines);
}

}  // namespace vadozadi
