// SPDX-License-Identifier: MIT
// The compute floor of a bit-exact filter: how many separate multiply and add pairs (no fused
// multiply-add) this CPU completes per second with 256-bit and 512-bit vectors.
#pragma once

namespace vadozadi {

// Registers peak/mul_add/avx2 and peak/mul_add/avx512 (where the CPU has them); each reports
// lane_pairs_per_second, multiply-add pairs of single floats per second.
void RegisterPeakRates();

}  // namespace vadozadi
