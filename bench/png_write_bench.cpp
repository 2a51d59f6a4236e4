// SPDX-License-Identifier: MIT
// PNG writing under each deflate level and row filter, in one process, so that start-up does
// not swamp the difference: the given images (the tool's renders, stored uncompressed) written
// by OpenImageIO, time and bytes side by side.
//   png_write_bench IMAGE... [--benchmark_* flags]
// Filters are libpng's bits: 8 none, 16 sub, 32 up, 64 average, 128 Paeth, 248 all five chosen
// per row by the library.
#include <OpenImageIO/imagebuf.h>
#include <OpenImageIO/imageio.h>
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;

void WritePng(benchmark::State& state, const std::shared_ptr<OIIO::ImageBuf>& image, int level,
              int filter) {
  const fs::path out =
      fs::temp_directory_path() / ("vadozadi_png_write_bench_" + std::to_string(getpid()) + ".png");
  for (auto _ : state) {
    OIIO::ImageSpec spec = image->spec();
    spec.attribute("png:compressionLevel", level);
    spec.attribute("png:filter", filter);
    auto file = OIIO::ImageOutput::create("png");
    if (!file || !file->open(out.string(), spec) ||
        !file->write_image(OIIO::TypeDesc::UINT8, image->localpixels()) || !file->close()) {
      state.SkipWithError("cannot write the PNG");
      break;
    }
  }
  std::error_code ec;
  state.counters["bytes"] = static_cast<double>(fs::file_size(out, ec));
  fs::remove(out, ec);
}

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (argc < 2) {
    std::fprintf(stderr, "usage: png_write_bench IMAGE... [--benchmark_* flags]\n");
    return 2;
  }
  for (int i = 1; i < argc; ++i) {
    auto image = std::make_shared<OIIO::ImageBuf>(argv[i]);
    if (!image->read(0, 0, true, OIIO::TypeDesc::UINT8)) {
      std::fprintf(stderr, "png_write_bench: cannot read '%s': %s\n", argv[i],
                   image->geterror().c_str());
      return 1;
    }
    const std::string name = fs::path(argv[i]).filename().string();
    for (const int level : {1, 4, 6}) {
      for (const int filter : {8, 16, 32, 128, 248}) {
        benchmark::RegisterBenchmark(
            ("png_write/" + name + "/level" + std::to_string(level) + "/filter" +
             std::to_string(filter))
                .c_str(),
            [image, level, filter](benchmark::State& s) { WritePng(s, image, level, filter); })
            ->Unit(benchmark::kMillisecond)
            ->UseRealTime();
      }
    }
  }
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
