// SPDX-License-Identifier: MIT
// The property map and the palette lookup at every depth against a memcpy of the same bytes.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "engine/palette_lookup.h"
#include "engine/pixels.h"
#include "engine/property_map.h"

namespace vadozadi {
namespace {

// Measures two stages of a render in isolation, each at three pixel depths and two sizes, next to
// a plain copy that shows what memory bandwidth allows. RegisterDepth binds PropertyMap, Lookup
// and Copy for one pixel type, and RegisterAll repeats that for every depth and size. Images, maps
// and palettes are filled with seeded random values before the timed loops, so runs see the same
// data. The stages and the copy all count pixel bytes without row padding, so their byte rates
// compare directly.
struct Size {
  std::int32_t width;
  std::int32_t height;
};

// Pixels of one type with the record pointing at them (rows padded by 16 bytes, as the
// reference host lays out its images).
template <class T>
struct Buffer {
  std::vector<std::byte> bytes;
  // Points into the storage of bytes. Moving a Buffer keeps that storage and the pointer valid,
  // but a copy would still refer to the original's pixels.
  Image image{};

  Buffer(std::int32_t width, std::int32_t height) {
    // Stride in bytes: a float map 1920 wide has rows of 1920 * 4 + 16 = 7696 bytes.
    const std::int32_t stride = width * static_cast<std::int32_t>(sizeof(T)) + 16;
    bytes.resize(static_cast<std::size_t>(stride) * static_cast<std::size_t>(height));
    image.data = bytes.data();
    image.row_bytes = stride;
    image.width = width;
    image.height = height;
  }
  T* Row(std::int32_t y) { return reinterpret_cast<T*>(RowAddress(image, y)); }
};

// Draws the four channels in a fixed order from the caller's generator, which makes an image
// reproducible from its seed.
template <class Pixel>
Pixel RandomPixel(std::mt19937& random) {
  using Channel = typename PixelTraits<Pixel>::Channel;
  Pixel p{};
  if constexpr (std::is_floating_point_v<Channel>) {
    std::uniform_real_distribution<float> unit(0.0f, 1.0f);
    p.alpha = unit(random);
    p.red = unit(random);
    p.green = unit(random);
    p.blue = unit(random);
  } else {
    // Full scale is 255 for one-byte channels and 32768, not 65535, for 16-bit ones, the same
    // white that RenderJob uses for its input.
    const int full = sizeof(Channel) == 1 ? 255 : 32768;
    // Both ends are included, so full scale itself can occur. The draw is made as int because the
    // standard does not allow the distribution to be instantiated with a one-byte type.
    std::uniform_int_distribution<int> channel(0, full);
    p.alpha = static_cast<Channel>(channel(random));
    p.red = static_cast<Channel>(channel(random));
    p.green = static_cast<Channel>(channel(random));
    p.blue = static_cast<Channel>(channel(random));
  }
  return p;
}

template <class Pixel>
Buffer<Pixel> RandomImage(Size size) {
  Buffer<Pixel> b(size.width, size.height);
  std::mt19937 random(3);
  for (std::int32_t y = 0; y < size.height; ++y) {
    for (std::int32_t x = 0; x < size.width; ++x) {
      b.Row(y)[x] = RandomPixel<Pixel>(random);
    }
  }
  return b;
}

// Times filling a float map from a random image. The property is passed in because luminance and
// hue take different calculations per pixel.
template <class Pixel>
void PropertyMap(benchmark::State& state, Size size, FlowProperty property) {
  Buffer<Pixel> source = RandomImage<Pixel>(size);
  Buffer<float> map(size.width, size.height);
  for (auto _ : state) {
    FillPropertyMap<Pixel>(source.image, property, map.image);
    benchmark::DoNotOptimize(map.bytes.data());
    benchmark::ClobberMemory();
  }
  // Only the source pixels are counted; the 4 bytes per pixel written to the map are left out.
  state.SetBytesProcessed(state.iterations() * size.width * size.height *
                          static_cast<std::int64_t>(sizeof(Pixel)));
}

// The host's iteration on one thread: one call per pixel through the function pointer.
template <class Pixel>
void Lookup(benchmark::State& state, Size size, bool interpolating) {
  // Random map values make neighbouring pixels land on unrelated palette entries, unlike a
  // smoothed map, where they would be close together.
  Buffer<float> map(size.width, size.height);
  std::mt19937 random(5);
  std::uniform_real_distribution<float> unit(0.0f, 1.0f);
  for (std::int32_t y = 0; y < size.height; ++y) {
    for (std::int32_t x = 0; x < size.width; ++x) {
      map.Row(y)[x] = unit(random);
    }
  }
  Palette<Pixel> palette{};
  for (Pixel& p : palette) {
    p = RandomPixel<Pixel>(random);
  }
  Buffer<Pixel> output(size.width, size.height);
  // The two null fields are where a render puts its effect reference and input data. The last two
  // are the extent of valid map values, here the whole map.
  const LookupContext<Pixel> context{palette.data(), &map.image, nullptr,
                                     nullptr,        size.width, size.height};
  // Both lookups share one signature, so the choice is made once, outside the timed loop, as a
  // render does with its quality setting.
  ErrorCode (*const fn)(void*, std::int32_t, std::int32_t, Pixel*, Pixel*) =
      interpolating ? &LookupInterpolating<Pixel> : &LookupTruncating<Pixel>;
  benchmark::DoNotOptimize(fn);
  // The callback takes its context as a plain void pointer. The object behind it is const, so a
  // lookup may only read through it.
  void* refcon = const_cast<LookupContext<Pixel>*>(&context);
  for (auto _ : state) {
    for (std::int32_t y = 0; y < size.height; ++y) {
      Pixel* row = output.Row(y);
      for (std::int32_t x = 0; x < size.width; ++x) {
        // Input and output are the same pixel.
        fn(refcon, x, y, row + x, row + x);
      }
    }
    benchmark::DoNotOptimize(output.bytes.data());
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(state.iterations() * size.width * size.height *
                          static_cast<std::int64_t>(sizeof(Pixel)));
}

// The bandwidth limit: a copy of as many bytes as the stage's image of the depth holds.
void Copy(benchmark::State& state, Size size, std::int64_t bytes_per_pixel) {
  // The sizes are widened before multiplying. At 16 bytes per pixel, 1920x1080 comes to 33,177,600
  // bytes, in one block without row padding.
  const std::size_t bytes = static_cast<std::size_t>(size.width) *
                            static_cast<std::size_t>(size.height) *
                            static_cast<std::size_t>(bytes_per_pixel);
  // Filling both blocks here touches their pages before timing begins, which keeps first-use page
  // faults out of the measured copies.
  std::vector<std::byte> from(bytes, std::byte{1});
  std::vector<std::byte> to(bytes, std::byte{2});
  for (auto _ : state) {
    std::memcpy(to.data(), from.data(), bytes);
    benchmark::DoNotOptimize(to.data());
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(bytes));
}

std::string SizeName(Size size) {
  return std::to_string(size.width) + "x" + std::to_string(size.height);
}

template <class Pixel>
void RegisterDepth(const char* depth, Size size) {
  const std::string tail = std::string("/") + depth + "/" + SizeName(size);
  // Applies the same unit and wall-clock timing to each registration below.
  auto ms = [](benchmark::internal::Benchmark* b) {
    b->Unit(benchmark::kMillisecond)->UseRealTime();
  };
  ms(benchmark::RegisterBenchmark(("stage/property_luminance" + tail).c_str(), PropertyMap<Pixel>,
                                  size, kPropertyLuminance));
  ms(benchmark::RegisterBenchmark(("stage/property_hue" + tail).c_str(), PropertyMap<Pixel>, size,
                                  kPropertyHue));
  ms(benchmark::RegisterBenchmark(("stage/lookup_interpolating" + tail).c_str(), Lookup<Pixel>,
                                  size, true));
  ms(benchmark::RegisterBenchmark(("stage/lookup_truncating" + tail).c_str(), Lookup<Pixel>, size,
                                  false));
  // Copy is not a template, so the pixel type reaches it only as a byte count.
  ms(benchmark::RegisterBenchmark(("stage/memcpy" + tail).c_str(), Copy, size,
                                  static_cast<std::int64_t>(sizeof(Pixel))));
}

// Five benchmarks for each of three depths and two sizes make 30 in total.
void RegisterAll() {
  for (const Size size : {Size{1920, 1080}, Size{3840, 2160}}) {
    RegisterDepth<Pixel8>("8", size);
    RegisterDepth<Pixel16>("16", size);
    RegisterDepth<PixelF>("float", size);
  }
}

}  // namespace
}  // namespace vadozadi

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  vadozadi::RegisterAll();
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
