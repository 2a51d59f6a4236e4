// SPDX-License-Identifier: MIT
// How a host is set up and how it renders one frame.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>

#include "hostapi/host_interface.h"
#include "refhost/iteration_pool.h"
#include "refhost/observations.h"

namespace vadozadi::refhost {

struct HostOptions {
  // Pixel-iteration threads, the calling thread included; 0: the CPUs the process may use
  // (UsableCpus). Used when `pool` is null.
  std::int32_t threads = 0;
  // The pool the pixel iteration runs on, shared with other hosts (frames in flight) so that
  // their iterations together use one set of threads; null: the host makes its own of `threads`.
  std::shared_ptr<IterationPool> pool;
  // Extra bytes at the end of each row of the scratch images the host hands out.
  std::int32_t scratch_row_padding = 16;
  // The audit-only work, all on by default (the strict host of the tests), all off in
  // Production(). None of it changes a render's output; the audit's ledger of suites,
  // parameters and scratch images is kept either way.
  // Fill the output image with poison before each render.
  bool poison_output = true;
  // Fill each scratch image the module asks for without clearing with poison.
  bool poison_scratch = true;
  // Record every area-sampling call (Observations::samples).
  bool record_samples = true;
  // Keep a copy of each scratch image as it is disposed of (Observations::scratch_images).
  bool keep_scratch_images = true;
  // How a render at a preview resolution (downsample factors below 1) gets its layers. false:
  // the images are handed to the effect as the caller gives them, so tests can pair any layer
  // with any factors. true: as a host rendering a preview does, the host makes each layer
  // itself from the full-size image the caller gives, by the rule of refhost/downsample.h;
  // the output is then allocated at the smaller size (PreviewOutputSize).
  bool preview_layers = false;
  // Told of every progress report as it happens (module and iteration alike), one at a time;
  // may be called on the iteration's threads.
  std::function<void(const ProgressCall&)> on_progress;

  // A host for rendering frames rather than testing the module: no poison, no records or
  // copies, every core; the audit's ledger still checks every command.
  static HostOptions Production() {
    HostOptions options;
    options.poison_output = false;
    options.poison_scratch = false;
    options.record_samples = false;
    options.keep_scratch_images = false;
    return options;
  }
};

struct RenderSettings {
  std::int32_t quality = kQualityHigh;
  // The frame's time is time / time_scale seconds.
  std::int32_t time = 0;
  std::int32_t time_step = 1;
  std::uint32_t time_scale = 30;
  Ratio downsample_x{1, 1};
  Ratio downsample_y{1, 1};
  Ratio pixel_aspect_ratio{1, 1};
};

}  // namespace vadozadi::refhost
