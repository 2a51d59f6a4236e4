// SPDX-License-Identifier: MIT
// The scalar map: one property of every flow-source pixel, as single-precision floats.
#pragma once

#include <cstdint>

#include "engine/pixels.h"

namespace vadozadi {

// Value of the "Property" popup, 1-based in the popup's order.
using FlowProperty = std::int32_t;
inline constexpr FlowProperty kPropertyRed = 1;
inline constexpr FlowProperty kPropertyGreen = 2;
inline constexpr FlowProperty kPropertyBlue = 3;
inline constexpr FlowProperty kPropertyAlpha = 4;
inline constexpr FlowProperty kPropertyLuminance = 5;
inline constexpr FlowProperty kPropertyLightness = 6;
inline constexpr FlowProperty kPropertyHue = 7;
inline constexpr FlowProperty kPropertySaturation = 8;

// Hue in degrees, from 0 up to 360 (360 itself only for float pixels).
float PixelHue(const Pixel8& pixel);
float PixelHue(const Pixel16& pixel);
float PixelHue(const PixelF& pixel);

// The property of one pixel; a property outside 1..8 is read as luminance, the default.
float PixelProperty(const Pixel8& pixel, FlowProperty property);
float PixelProperty(const Pixel16& pixel, FlowProperty property);
float PixelProperty(const PixelF& pixel, FlowProperty property);

// Writes the property of every source pixel into the map cell at the same coordinates.
// The map must be at least as large as the source; cells beyond it are left alone. The vector
// form fills hue four pixels at a time; the scalar form takes every pixel through PixelProperty.
template <class Pixel>
void FillPropertyMap(const Image& source, FlowProperty property, const ScalarMap& map,
                     PixelLoop loop = PixelLoop::kVector);

}  // namespace vadozadi
