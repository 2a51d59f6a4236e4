// SPDX-License-Identifier: MIT
// The smoothing filter on every path against the scalar path and cv::sepFilter2D, one thread.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstdio>
#include <random>
#include <string>
#include <vector>

#include "bench/peak_rate.h"
#include "engine/cpu_features.h"
#include "engine/smoothing_filter.h"

#if defined(VADOZADI_HAVE_OPENCV)
#include <opencv2/core.hpp>
#include <opencv2/core/utility.hpp>
#include <opencv2/imgproc.hpp>
#endif

namespace vadozadi {
namespace {

// Builds a grid of benchmarks from pass, image size, radius and implementation, and reports each
// as pixels per second. RegisterAll asks the CPU which paths it can run, then binds each
// combination to SmoothWithPath or, where OpenCV was found, to SmoothWithOpenCv. Both set up a
// BenchMap with the same random content before the timed loop starts. The engine's paths filter
// that map in place, while OpenCV reads it and writes to a separate image.
enum class Pass { kRows, kColumns, kBoth };
// Kept apart from SmoothingPath because kOpenCv is a competitor and has no counterpart among the
// engine's paths.
enum class Impl { kScalar, kSse2, kAvx2, kAvx512, kOpenCv };

const char* PassName(Pass pass) {
  switch (pass) {
    case Pass::kRows:
      return "rows";
    case Pass::kColumns:
      return "columns";
    case Pass::kBoth:
      return "both";
  }
  return "?";
}

const char* ImplName(Impl impl) {
  switch (impl) {
    case Impl::kScalar:
      return "scalar";
    case Impl::kSse2:
      return "sse2";
    case Impl::kAvx2:
      return "avx2";
    case Impl::kAvx512:
      return "avx512";
    case Impl::kOpenCv:
      return "opencv";
  }
  return "?";
}

// A map laid out as the host hands out scratch images: rows padded by 16 bytes.
struct BenchMap {
  static constexpr std::int32_t kRowPadding = 16;
  std::vector<std::byte> bytes;
  ScalarMap map{};

  BenchMap(std::int32_t width, std::int32_t height) {
    // The stride is in bytes: a width of 1920 gives 1920 * 4 + 16 = 7696. Rows therefore have to
    // be reached through RowAddress, not by indexing one long float array.
    const std::int32_t stride = width * 4 + kRowPadding;
    bytes.resize(static_cast<std::size_t>(stride) * static_cast<std::size_t>(height));
    map.data = bytes.data();
    map.row_bytes = stride;
    map.width = width;
    map.height = height;
    // The fixed seed gives every benchmark of a given size the same values, so implementations are
    // compared on equal input.
    std::mt19937 random(7);
    std::uniform_real_distribution<float> unit(0.0f, 1.0f);
    for (std::int32_t y = 0; y < height; ++y) {
      auto* row = reinterpret_cast<float*>(RowAddress(map, y));
      for (std::int32_t x = 0; x < width; ++x) {
        row[x] = unit(random);
      }
    }
  }
};

// Times one pass, or both together, on a path named by the caller instead of detected, which lets
// slower paths be measured on a CPU that has faster ones. The map is not refilled between
// iterations: each one smooths the result of the one before.
void SmoothWithPath(benchmark::State& state, Pass pass, SmoothingPath path, std::int32_t width,
                    std::int32_t height, double radius) {
  BenchMap m(width, height);
  SmoothingOptions options;
  options.path = path;
  for (auto _ : state) {
    switch (pass) {
      case Pass::kRows:
        SmoothRows(m.map, radius, options);
        break;
      case Pass::kColumns:
        SmoothColumns(m.map, radius, options);
        break;
      case Pass::kBoth:
        SmoothScalarMap(m.map, radius, radius, options);
        break;
    }
    benchmark::DoNotOptimize(m.bytes.data());
    benchmark::ClobberMemory();
  }
  // Items are pixels, and kBoth counts each pixel once although two passes visit it. The 64-bit
  // iteration count comes first, so the whole product is computed in 64 bits.
  state.SetItemsProcessed(state.iterations() * width * height);
}

#if defined(VADOZADI_HAVE_OPENCV)
// The same normalised kernel, all 2n + 1 taps; replicated borders are the clamp to edge.
void SmoothWithOpenCv(benchmark::State& state, Pass pass, std::int32_t width, std::int32_t height,
                      double radius) {
  const std::int32_t n = SmoothingTapCount(radius);
  std::vector<float> w(static_cast<std::size_t>(n) + 1);
  // BuildSmoothingKernel asks for this table too, but the OpenCV kernel below is made from w
  // alone.
  std::vector<float> tails(static_cast<std::size_t>(n) + 1);
  BuildSmoothingKernel(static_cast<float>(radius), n, w.data(), tails.data());
  cv::Mat kernel(1, 2 * n + 1, CV_32F);
  // w holds the centre weight at index 0 and one side after it; the loop mirrors it. With n = 2
  // the kernel becomes w2 w1 w0 w1 w2, its centre at column n.
  for (std::int32_t i = -n; i <= n; ++i) {
    kernel.at<float>(0, i + n) = w[static_cast<std::size_t>(i < 0 ? -i : i)];
  }
  // sepFilter2D takes a kernel for each direction, so a single-direction pass gives the other one
  // a single tap of 1, which leaves the values unchanged.
  const cv::Mat identity(1, 1, CV_32F, cv::Scalar(1.0));
  const cv::Mat& kx = pass == Pass::kColumns ? identity : kernel;
  const cv::Mat& ky = pass == Pass::kRows ? identity : kernel;
  BenchMap m(width, height);
  // Wraps the map's memory without copying it, so m must outlive src, and the stride must be
  // passed because the rows are padded.
  const cv::Mat src(height, width, CV_32F, m.map.data, static_cast<std::size_t>(m.map.row_bytes));
  cv::Mat dst(height, width, CV_32F);
  for (auto _ : state) {
    cv::sepFilter2D(src, dst, CV_32F, kx, ky, cv::Point(-1, -1), 0.0, cv::BORDER_REPLICATE);
    benchmark::DoNotOptimize(dst.data);
    benchmark::ClobberMemory();
  }
  state.SetItemsProcessed(state.iterations() * width * height);
}
#endif

struct Size {
  std::int32_t width;
  std::int32_t height;
};

void RegisterAll() {
  constexpr Size kSizes[] = {{1920, 1080}, {3840, 2160}};
  // The default, the slider's end and the cap of the smoothness.
  constexpr double kRadii[] = {4.0, 50.0, 498.0};
  std::vector<Impl> impls{Impl::kScalar};
  // A path is listed only if the CPU and operating system support it; running its instructions
  // elsewhere would end the process with an illegal instruction.
  if (SmoothingPathSupported(SmoothingPath::kSse2)) {
    impls.push_back(Impl::kSse2);
  } else {
    std::fprintf(stderr, "smoothing_bench: this CPU has no SSE2, that path is not measured\n");
  }
  if (SmoothingPathSupported(SmoothingPath::kAvx2)) {
    impls.push_back(Impl::kAvx2);
  } else {
    std::fprintf(stderr, "smoothing_bench: this CPU has no AVX2, that path is not measured\n");
  }
  if (SmoothingPathSupported(SmoothingPath::kAvx512)) {
    impls.push_back(Impl::kAvx512);
  } else {
    std::fprintf(stderr, "smoothing_bench: this CPU has no AVX-512F, that path is not measured\n");
  }
  RegisterPeakRates();
#if defined(VADOZADI_HAVE_OPENCV)
  // OpenCV may otherwise spread the filter over several threads, which would not compare with the
  // single-threaded paths.
  cv::setNumThreads(1);
  impls.push_back(Impl::kOpenCv);
  benchmark::AddCustomContext("opencv", CV_VERSION);
#else
  std::fprintf(stderr,
               "smoothing_bench: OpenCV not found at build time, no cv::sepFilter2D peer "
               "(scripts/install-deps.sh --bench installs it)\n");
  benchmark::AddCustomContext("opencv", "not found");
#endif
  for (const Pass pass : {Pass::kRows, Pass::kColumns, Pass::kBoth}) {
    for (const Size size : kSizes) {
      for (const double radius : kRadii) {
        // The implementation varies fastest, so the rivals for one pass, size and radius are
        // registered next to each other. A name reads like smooth/rows/avx2/1920x1080/r4.
        for (const Impl impl : impls) {
          const std::string name = std::string("smooth/") + PassName(pass) + "/" + ImplName(impl) +
                                   "/" + std::to_string(size.width) + "x" +
                                   std::to_string(size.height) + "/r" +
                                   std::to_string(static_cast<int>(radius));
          benchmark::internal::Benchmark* b = nullptr;
          if (impl == Impl::kOpenCv) {
#if defined(VADOZADI_HAVE_OPENCV)
            b = benchmark::RegisterBenchmark(name.c_str(), SmoothWithOpenCv, pass, size.width,
                                             size.height, radius);
#endif
          } else {
            // kOpenCv was handled above and the first three are tested here, which leaves AVX-512
            // for the last branch.
            const SmoothingPath path = impl == Impl::kScalar ? SmoothingPath::kScalar
                                       : impl == Impl::kSse2 ? SmoothingPath::kSse2
                                       : impl == Impl::kAvx2 ? SmoothingPath::kAvx2
                                                             : SmoothingPath::kAvx512;
            b = benchmark::RegisterBenchmark(name.c_str(), SmoothWithPath, pass, path, size.width,
                                             size.height, radius);
          }
          // b stays null only for kOpenCv in a build without OpenCV, where that branch compiles to
          // nothing.
          if (b != nullptr) {
            b->Unit(benchmark::kMillisecond)->UseRealTime();
          }
        }
      }
    }
  }
}

}  // namespace
}  // namespace vadozadi

int main(int argc, char** argv) {
  // Initialize removes the library's own flags from argv, and registration has to be finished
  // before RunSpecifiedBenchmarks picks what to run.
  benchmark::Initialize(&argc, argv);
  vadozadi::RegisterAll();
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
