// SPDX-License-Identifier: MIT
// Shared pieces of the end-to-end tests: the loaded module, synthetic images, expectations.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <string>

#include "refhost/refhost.h"

namespace vadozadi::e2e {

// The Vadozadi module built beside the tests (VADOZADI_MODULE overrides the path), loaded once
// per test program and checked against its property list (the resource on Windows, the
// generated file elsewhere when the build made one).
std::shared_ptr<const refhost::Module> TheModule();
std::string ModulePath();
std::string PropertyListPath();

// A host with Global Setup and Params Setup done; fails the test if either is not ok.
std::unique_ptr<refhost::Host> MakeHost(refhost::HostOptions options = {});

// Synthetic images, made from +, -, *, / and square roots only so every platform gives the
// same values. Channels are computed in [0, 1] and quantized per depth, rounding to nearest.
enum class Pattern : std::uint8_t {
  kPhoto,    // smooth colour fields with a bright disc: every property varies
  kRamp,     // horizontal red ramp, vertical green ramp, blue from their product
  kChecker,  // 4-pixel checker of two colours, alpha half
  kRings,    // concentric rings from the distance to an off-centre point, for flow layers
};
refhost::OwnedImage MakeImage(Pattern pattern, std::int32_t width, std::int32_t height,
                              refhost::Depth depth, refhost::ImageLayout layout = {});

// The same size, depth and pixel bytes (row padding aside).
bool SamePixels(const refhost::OwnedImage& a, const refhost::OwnedImage& b);

// The palette built from the samples the host observed: their colours in call order, and the
// last one again.
template <class Pixel>
std::array<Pixel, 258> PaletteFromSamples(const refhost::Observations& observations);

}  // namespace vadozadi::e2e
