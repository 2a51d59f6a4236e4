// SPDX-License-Identifier: MIT
// Peak rate of independent vector multiply + add pairs, the work of every tap of the filter.
//
// Twelve accumulators, each taking one product per round: acc_k = acc_k + x_k * w, a multiply
// and an add as two instructions, the way the filter must do them. The products do not depend
// on each other and twelve chains of additions cover the adders' latency, so the loop runs at
// the rate the multipliers and adders allow. Written in assembly so that the compiler can
// neither hoist the loop-invariant products nor fuse the pair.
#include "bench/peak_rate.h"

#include <benchmark/benchmark.h>

#include <cstdint>

#include "engine/cpu_features.h"

namespace vadozadi {
namespace {

constexpr std::int64_t kRoundsPerCall = 1000;
constexpr std::int64_t kPairsPerRound = 12;

// acc = acc + x * w, the product in register 14 and x, w in 15 and 13.
#define VADOZADI_PAIR(reg, acc)                                                                   \
  "vmulps %%" reg "13, %%" reg "15, %%" reg "14\n\tvaddps %%" reg "14, %%" reg acc ", %%" reg acc \
  "\n\t"
#define VADOZADI_FOUR(reg, a, b, c, d) \
  VADOZADI_PAIR(reg, a) VADOZADI_PAIR(reg, b) VADOZADI_PAIR(reg, c) VADOZADI_PAIR(reg, d)
#define VADOZADI_ROUND(reg)              \
  VADOZADI_FOUR(reg, "0", "1", "2", "3") \
  VADOZADI_FOUR(reg, "4", "5", "6", "7") VADOZADI_FOUR(reg, "8", "9", "10", "11")

__attribute__((target("avx2"), noinline)) void RoundsAvx2(std::int64_t rounds) {
  __asm__ volatile(
      "vxorps %%ymm13, %%ymm13, %%ymm13\n\t"
      "vxorps %%ymm15, %%ymm15, %%ymm15\n\t"
      "1:\n\t" VADOZADI_ROUND("ymm") "dec %0\n\tjnz 1b\n\tvzeroupper"
      : "+r"(rounds)
      :
      : "xmm0", "xmm1", "xmm2", "xmm3", "xmm4", "xmm5", "xmm6", "xmm7", "xmm8", "xmm9", "xmm10",
        "xmm11", "xmm12", "xmm13", "xmm14", "xmm15", "cc");
}

__attribute__((target("avx512f"), noinline)) void RoundsAvx512(std::int64_t rounds) {
  __asm__ volatile(
      "vxorps %%zmm13, %%zmm13, %%zmm13\n\t"
      "vxorps %%zmm15, %%zmm15, %%zmm15\n\t"
      "1:\n\t" VADOZADI_ROUND("zmm") "dec %0\n\tjnz 1b\n\tvzeroupper"
      : "+r"(rounds)
      :
      : "xmm0", "xmm1", "xmm2", "xmm3", "xmm4", "xmm5", "xmm6", "xmm7", "xmm8", "xmm9", "xmm10",
        "xmm11", "xmm12", "xmm13", "xmm14", "xmm15", "cc");
}

void PeakRate(benchmark::State& state, void (*rounds)(std::int64_t), int lanes) {
  for (auto _ : state) {
    rounds(kRoundsPerCall);
  }
  state.counters["lane_pairs_per_second"] = benchmark::Counter(
      static_cast<double>(state.iterations() * kRoundsPerCall * kPairsPerRound * lanes),
      benchmark::Counter::kIsRate);
}

}  // namespace

void RegisterPeakRates() {
  if (SmoothingPathSupported(SmoothingPath::kAvx2)) {
    benchmark::RegisterBenchmark("peak/mul_add/avx2", PeakRate, &RoundsAvx2, 8)->UseRealTime();
  }
  if (SmoothingPathSupported(SmoothingPath::kAvx512)) {
    benchmark::RegisterBenchmark("peak/mul_add/avx512", PeakRate, &RoundsAvx512, 16)->UseRealTime();
  }
}

}  // namespace vadozadi
