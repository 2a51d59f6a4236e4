// SPDX-License-Identifier: MIT
// One render job on the reference host, shared by the render benchmark and render_once.
#pragma once

#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string>

#include "refhost/refhost.h"

namespace vadozadi::bench {

// VADOZADI_MODULE overrides the module that the build names.
inline std::string ModulePath() {
  if (const char* path = std::getenv("VADOZADI_MODULE"); path != nullptr && *path != '\0') {
    return path;
  }
  return VADOZADI_MODULE_PATH;
}

// The host of the stage benchmarks: none of the audit-only work, the pixel iteration on one
// thread.
inline refhost::HostOptions OneThreadProduction() {
  refhost::HostOptions options = refhost::HostOptions::Production();
  options.threads = 1;
  return options;
}

// A host set up with the module, an input image of a smooth colour field, an output image of
// the same size and depth, and the given Smoothness.
class RenderJob {
 public:
  RenderJob(refhost::Depth depth, std::int32_t width, std::int32_t height, double smoothness,
            const refhost::HostOptions& options = OneThreadProduction())
      : input_(width, height, depth), output_(width, height, depth) {
    host_ = std::make_unique<refhost::Host>(refhost::Module::Load(ModulePath()), options);
    const refhost::CommandResult setup = host_->Setup();
    if (!setup.ok()) {
      std::fprintf(stderr, "module setup failed: %d, audit %s\n", setup.code,
                   setup.audit.Summary().c_str());
      std::exit(1);
    }
    host_->SetValue("Smoothness", refhost::Value{smoothness, 0.0});
    Fill();
  }

  refhost::CommandResult Run() { return host_->Render(input_, output_); }
  const refhost::OwnedImage& output() const { return output_; }

 private:
  template <class Pixel, class Channel>
  void FillWith(double full) {
    const double w = input_.width();
    const double h = input_.height();
    for (std::int32_t y = 0; y < input_.height(); ++y) {
      for (std::int32_t x = 0; x < input_.width(); ++x) {
        const double u = (x + 0.5) / w;
        const double v = (y + 0.5) / h;
        Pixel& p = input_.At<Pixel>(x, y);
        p.alpha = static_cast<Channel>(full);
        p.red = static_cast<Channel>(full * u);
        p.green = static_cast<Channel>(full * v);
        p.blue = static_cast<Channel>(full * (1.0 - u * v));
      }
    }
  }

  void Fill() {
    switch (input_.depth()) {
      case refhost::Depth::k8:
        FillWith<Pixel8, std::uint8_t>(255.0);
        break;
      case refhost::Depth::k16:
        FillWith<Pixel16, std::uint16_t>(32768.0);
        break;
      case refhost::Depth::kFloat:
        FillWith<PixelF, float>(1.0);
        break;
    }
  }

  refhost::OwnedImage input_;
  refhost::OwnedImage output_;
  std::unique_ptr<refhost::Host> host_;
};

}  // namespace vadozadi::bench
