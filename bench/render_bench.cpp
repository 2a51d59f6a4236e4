// SPDX-License-Identifier: MIT
// Whole renders through the loaded module on the reference host, with and without smoothing,
// and with the host's audit-only work against without it.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>

#include "bench/render_setup.h"

namespace vadozadi::bench {
namespace {

void Render(benchmark::State& state, refhost::Depth depth, std::int32_t width, std::int32_t height,
            double smoothness, refhost::HostOptions options) {
  RenderJob job(depth, width, height, smoothness, options);
  for (auto _ : state) {
    const refhost::CommandResult result = job.Run();
    if (!result.ok()) {
      state.SkipWithError(
          ("render failed: " + std::to_string(result.code) + ", audit " + result.audit.Summary())
              .c_str());
      break;
    }
    benchmark::ClobberMemory();
  }
  state.SetItemsProcessed(state.iterations() * width * height);
}

void RegisterAll() {
  struct Size {
    std::int32_t width;
    std::int32_t height;
  };
  for (const refhost::Depth depth :
       {refhost::Depth::k8, refhost::Depth::k16, refhost::Depth::kFloat}) {
    for (const Size size : {Size{1920, 1080}, Size{3840, 2160}}) {
      // Smoothness 0 is the render without its filter: what the other stages cost.
      for (const double smoothness : {0.0, 4.0, 50.0}) {
        const std::string name = std::string("render/") + refhost::DepthName(depth) + "/" +
                                 std::to_string(size.width) + "x" + std::to_string(size.height) +
                                 "/s" + std::to_string(static_cast<int>(smoothness));
        benchmark::RegisterBenchmark(name.c_str(), Render, depth, size.width, size.height,
                                     smoothness, OneThreadProduction())
            ->Unit(benchmark::kMillisecond)
            ->UseRealTime();
      }
    }
  }
  // What the audit-only work costs a render at the default Smoothness with the iteration on
  // every core: the strict defaults of HostOptions (the tests, --audit), poisoning alone (what
  // vadozadi-render did before it used Production()), and HostOptions::Production().
  struct Mode {
    const char* name;
    bool poison;
    bool records;
  };
  for (const Size size : {Size{1920, 1080}, Size{3840, 2160}}) {
    for (const Mode mode : {Mode{"audit", true, true}, Mode{"poison", true, false},
                            Mode{"production", false, false}}) {
      refhost::HostOptions options = refhost::HostOptions::Production();
      options.poison_output = options.poison_scratch = mode.poison;
      options.record_samples = options.keep_scratch_images = mode.records;
      const std::string name = std::string("checks/") + mode.name + "/" +
                               std::to_string(size.width) + "x" + std::to_string(size.height) +
                               "/s4";
      benchmark::RegisterBenchmark(name.c_str(), Render, refhost::Depth::k8, size.width,
                                   size.height, 4.0, options)
          ->Unit(benchmark::kMillisecond)
          ->UseRealTime();
    }
  }
}

}  // namespace
}  // namespace vadozadi::bench

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  vadozadi::bench::RegisterAll();
  benchmark::AddCustomContext("module", vadozadi::bench::ModulePath());
  benchmark::AddCustomContext("iteration_threads", "1 (render/), every core (checks/)");
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
