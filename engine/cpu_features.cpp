// SPDX-License-Identifier: MIT
// CPU query by cpuid and xgetbv, for choosing the smoothing path once per render.
#include "engine/cpu_features.h"

#include <cstdint>

#if defined(__x86_64__) || defined(__i386__)
#include <cpuid.h>
#endif

namespace vadozadi {

CpuFeatures QueryCpuFeatures() {
  CpuFeatures features;
#if defined(__x86_64__) || defined(__i386__)
  unsigned int eax = 0;
  unsigned int ebx = 0;
  unsigned int ecx = 0;
  unsigned int edx = 0;
  const unsigned int max_leaf = __get_cpuid_max(0, nullptr);
  if (max_leaf < 1) {
    return features;
  }
  __cpuid(1, eax, ebx, ecx, edx);
  features.sse2 = (edx & (1u << 26)) != 0;
  const bool osxsave = (ecx & (1u << 27)) != 0;
  const bool avx = (ecx & (1u << 28)) != 0;
  if (!osxsave || !avx || max_leaf < 7) {
    return features;
  }
  // The OS must save the xmm and ymm halves (XCR0 bits 1 and 2) across context switches.
  unsigned int xcr0_low = 0;
  unsigned int xcr0_high = 0;
  __asm__("xgetbv" : "=a"(xcr0_low), "=d"(xcr0_high) : "c"(0));
  static_cast<void>(xcr0_high);
  if ((xcr0_low & 0x6u) != 0x6u) {
    return features;
  }
  __cpuid_count(7, 0, eax, ebx, ecx, edx);
  features.avx2 = (ebx & (1u << 5)) != 0;
  // The opmask registers and both halves of the upper zmm state (XCR0 bits 5, 6 and 7).
  features.avx512f = (ebx & (1u << 16)) != 0 && (xcr0_low & 0xE0u) == 0xE0u;
#endif
  return features;
}

SmoothingPath DetectSmoothingPath() {
  const CpuFeatures features = QueryCpuFeatures();
  if (features.avx512f) {
    return SmoothingPath::kAvx512;
  }
  if (features.avx2) {
    return SmoothingPath::kAvx2;
  }
  if (features.sse2) {
    return SmoothingPath::kSse2;
  }
  return SmoothingPath::kScalar;
}

bool SmoothingPathSupported(SmoothingPath path) {
  const CpuFeatures features = QueryCpuFeatures();
  switch (path) {
    case SmoothingPath::kScalar:
      return true;
    case SmoothingPath::kSse2:
      return features.sse2;
    case SmoothingPath::kAvx2:
      return features.avx2;
    case SmoothingPath::kAvx512:
      return features.avx512f;
  }
  return false;
}

}  // namespace vadozadi
