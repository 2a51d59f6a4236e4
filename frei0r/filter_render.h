// SPDX-License-Identifier: MIT
// One frei0r frame rendered by the effect's own entry point on the reference host's services.
#pragma once

#include <cstdint>
#include <memory>

#include "frei0r/filter_parameters.h"
#include "host/host_interface.h"
#include "refhost/image.h"
#include "refhost/module.h"

namespace vadozadi::frei0r {

// The effect linked into this module, seen as the reference host sees a loaded module. Each
// filter instance makes its own, so instances share nothing.
std::shared_ptr<const refhost::Module> MakeLinkedEffect();

// frei0r's RGBA8888 frame (bytes R, G, B, A, rows packed, top row first) to and from the
// effect's 8-bit image (channels alpha, red, green, blue).
void RgbaToArgb(const std::uint8_t* rgba, refhost::OwnedImage& argb);
void ArgbToRgba(const refhost::OwnedImage& argb, std::uint8_t* rgba);

// Renders one frame of width x height pixels with a host made for this frame alone, so no
// frame sees anything of another. Returns the effect's code, or the host's refusal as
// kErrInternal; on any failure rgba_out holds rgba_in unchanged.
ErrorCode RenderFilterFrame(const std::shared_ptr<const refhost::Module>& effect,
                            const FilterSettings& settings, std::int32_t width, std::int32_t height,
                            const std::uint8_t* rgba_in, std::uint8_t* rgba_out);

}  // namespace vadozadi::frei0r
