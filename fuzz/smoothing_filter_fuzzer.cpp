// SPDX-License-Identifier: MIT
// libFuzzer target: the smoothing filter on arbitrary maps, strides, radii and allocators.
//
// Every input checks that a pass touches nothing outside the map's values (the map is one
// exact heap block, padding bytes carry a sentinel), that every vector path gives the scalar
// path's bits, that a pass whose buffers cannot be had leaves the map as it was and gives
// every block back, and that finite maps stay within their input range.
#include <fuzzer/FuzzedDataProvider.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <limits>
#include <memory>
#include <vector>

#include "engine/cpu_features.h"
#include "engine/smoothing_filter.h"

namespace {

using vadozadi::BufferAllocator;
using vadozadi::ScalarMap;
using vadozadi::SmoothingOptions;
using vadozadi::SmoothingPath;

constexpr int kMaxSide = 40;
constexpr std::byte kSentinel{0xA5};

[[noreturn]] void Fail(const char* what) {
  std::fprintf(stderr, "smoothing_filter_fuzzer: %s\n", what);
  std::abort();
}

// Hands out poisoned blocks (all bits set, a NaN in every float) so a pass that relies on
// zero-filled buffers shows, refuses the request numbered fail_at, and checks every release.
struct TrackingAllocator {
  int calls = 0;
  int fail_at = -1;  // -1: never refuse; a large value refuses every request from it on
  bool refuse_from = false;
  std::vector<void*> live;

  BufferAllocator Interface() { return BufferAllocator{&Allocate, &Release, this}; }

  static void* Allocate(void* state, std::size_t bytes) {
    auto* self = static_cast<TrackingAllocator*>(state);
    const int call = self->calls++;
    if (call == self->fail_at || (self->refuse_from && call >= self->fail_at)) {
      return nullptr;
    }
    void* block = std::malloc(bytes);
    if (block == nullptr) {
      return nullptr;
    }
    std::memset(block, 0xFF, bytes);
    self->live.push_back(block);
    // One pass's kernel table, tail table and line buffer at most: none outlives its pass.
    if (self->live.size() > 3) {
      Fail("more than one pass's three buffers held at once");
    }
    return block;
  }

  static void Release(void* state, void* block) {
    auto* self = static_cast<TrackingAllocator*>(state);
    if (block == nullptr) {
      return;
    }
    const auto it = std::find(self->live.begin(), self->live.end(), block);
    if (it == self->live.end()) {
      Fail("released a block that is not held");
    }
    self->live.erase(it);
    std::free(block);
  }
};

// One map in one exact heap block: rows of width floats, stride possibly padded and
// negative (row 0 then lies at the highest address), sentinel bytes in the padding.
struct MapBuffer {
  std::int32_t width = 0;
  std::int32_t height = 0;
  std::int32_t stride = 0;  // bytes, a multiple of 4
  std::size_t size = 0;
  std::unique_ptr<std::byte[]> block;

  MapBuffer(std::int32_t w, std::int32_t h, std::int32_t pad_floats, bool upside_down)
      : width(w), height(h) {
    const std::int32_t pitch = (w + pad_floats) * 4;
    stride = upside_down ? -pitch : pitch;
    size = h == 0 ? 0
                  : static_cast<std::size_t>(h - 1) * static_cast<std::size_t>(pitch) +
                        static_cast<std::size_t>(w) * 4;
    block = std::make_unique<std::byte[]>(std::max<std::size_t>(size, 1));
    std::memset(block.get(), static_cast<int>(kSentinel), std::max<std::size_t>(size, 1));
  }

  MapBuffer(const MapBuffer& other)
      : width(other.width),
        height(other.height),
        stride(other.stride),
        size(other.size),
        block(std::make_unique<std::byte[]>(std::max<std::size_t>(other.size, 1))) {
    std::memcpy(block.get(), other.block.get(), std::max<std::size_t>(size, 1));
  }
  MapBuffer& operator=(const MapBuffer&) = delete;

  std::byte* Row0() const {
    if (height == 0 || stride >= 0) {
      return block.get();
    }
    return block.get() + static_cast<std::size_t>(height - 1) * static_cast<std::size_t>(-stride);
  }

  float* Cell(std::int32_t x, std::int32_t y) const {
    return reinterpret_cast<float*>(Row0() + static_cast<std::int64_t>(y) * stride +
                                    static_cast<std::int64_t>(x) * 4);
  }

  ScalarMap Map() const {
    ScalarMap map{};
    map.data = Row0();
    map.row_bytes = stride;
    map.width = width;
    map.height = height;
    return map;
  }

  bool SameBytes(const MapBuffer& other) const {
    return size == other.size && std::memcmp(block.get(), other.block.get(), size) == 0;
  }

  // Equal bit for bit, except that any NaN equals any NaN: which payload survives a sum of
  // several NaNs depends on operand order that IEEE arithmetic leaves open (the compiler may
  // commute an addition), so only NaN-ness is part of the result.
  bool SameValues(const MapBuffer& other) const {
    if (size != other.size) return false;
    for (std::int32_t y = 0; y < height; ++y) {
      for (std::int32_t x = 0; x < width; ++x) {
        const float a = *Cell(x, y);
        const float b = *other.Cell(x, y);
        if (std::isnan(a) && std::isnan(b)) continue;
        if (std::bit_cast<std::uint32_t>(a) != std::bit_cast<std::uint32_t>(b)) return false;
      }
    }
    return true;
  }

  void CheckPadding() const {
    const std::size_t pitch = static_cast<std::size_t>(std::abs(stride));
    const std::size_t row_size = static_cast<std::size_t>(width) * 4;
    for (std::int32_t r = 0; r + 1 < height; ++r) {
      const std::byte* pad = block.get() + static_cast<std::size_t>(r) * pitch + row_size;
      for (std::size_t i = 0; i < pitch - row_size; ++i) {
        if (pad[i] != kSentinel) {
          Fail("a pass wrote into the padding after a row");
        }
      }
    }
  }
};

void ReportFirstDifference(const MapBuffer& original, const MapBuffer& got, const MapBuffer& want,
                           int path, double row_radius, double column_radius) {
  std::fprintf(stderr, "row 0 before:");
  for (std::int32_t x = 0; x < original.width && x < 16; ++x) {
    std::fprintf(stderr, " %08x", std::bit_cast<std::uint32_t>(*original.Cell(x, 0)));
  }
  std::fprintf(stderr, "\n");
  for (std::int32_t y = 0; y < want.height; ++y) {
    for (std::int32_t x = 0; x < want.width; ++x) {
      const auto g = std::bit_cast<std::uint32_t>(*got.Cell(x, y));
      const auto w = std::bit_cast<std::uint32_t>(*want.Cell(x, y));
      if (g != w && !(std::isnan(*got.Cell(x, y)) && std::isnan(*want.Cell(x, y)))) {
        std::fprintf(stderr,
                     "path %d, map %dx%d stride %d, radii %.17g %.17g: cell (%d, %d) is %08x "
                     "(%.9g), scalar %08x (%.9g)\n",
                     path, want.width, want.height, want.stride, row_radius, column_radius, x, y, g,
                     static_cast<double>(*got.Cell(x, y)), w,
                     static_cast<double>(*want.Cell(x, y)));
        return;
      }
    }
  }
  std::fprintf(stderr, "path %d: the values agree; the padding differs\n", path);
}

double ConsumeRadius(FuzzedDataProvider& data) {
  constexpr double kSpecial[] = {0.0,
                                 -0.0,
                                 -1.0,
                                 0.5,
                                 1.0,
                                 2.5,
                                 2.9999999999,
                                 3.0,
                                 7.0,
                                 498.0,
                                 1000.0,
                                 1000.5,
                                 1e9,
                                 std::numeric_limits<double>::infinity(),
                                 -std::numeric_limits<double>::infinity(),
                                 std::numeric_limits<double>::quiet_NaN(),
                                 std::numeric_limits<double>::denorm_min(),
                                 1e-300};
  switch (data.ConsumeIntegralInRange<int>(0, 3)) {
    case 0:
      return kSpecial[data.ConsumeIntegralInRange<std::size_t>(0, std::size(kSpecial) - 1)];
    case 1:
      return data.ConsumeIntegralInRange<int>(0, 4000) / 16.0;
    case 2:
      return std::bit_cast<double>(data.ConsumeIntegral<std::uint64_t>());
    default:
      return data.ConsumeFloatingPointInRange<double>(-10.0, 60.0);
  }
}

float ConsumeValue(FuzzedDataProvider& data, int mode) {
  switch (mode) {
    case 0:  // what 8-bit and 16-bit flow sources give
      return data.ConsumeProbability<float>();
    case 1:  // any bit pattern: NaN, infinities, denormals, huge values
      return std::bit_cast<float>(data.ConsumeIntegral<std::uint32_t>());
    default:  // a few distinct values, so edges and plateaus are common
      return static_cast<float>(data.ConsumeIntegralInRange<int>(-2, 2)) * 0.5f;
  }
}

// Every vector path this CPU runs, each compared with the scalar one.
std::vector<SmoothingPath> SupportedPaths() {
  std::vector<SmoothingPath> paths{SmoothingPath::kScalar};
  for (const SmoothingPath path :
       {SmoothingPath::kSse2, SmoothingPath::kAvx2, SmoothingPath::kAvx512}) {
    if (vadozadi::SmoothingPathSupported(path)) {
      paths.push_back(path);
    } else {
      std::fprintf(stderr, "smoothing_filter_fuzzer: path %d not fuzzed, this CPU lacks it\n",
                   static_cast<int>(path));
    }
  }
  return paths;
}

void CheckNothingHeld(const TrackingAllocator& allocator) {
  if (!allocator.live.empty()) {
    Fail("a pass returned with a buffer still held");
  }
}

// Each pass alone, with each of its three requests refused in turn: skipped, map unchanged.
void CheckRefusals(const MapBuffer& original, double radius, bool rows) {
  for (int fail_at = 0; fail_at < 3; ++fail_at) {
    MapBuffer map(original);
    TrackingAllocator tracking;
    tracking.fail_at = fail_at;
    const BufferAllocator allocator = tracking.Interface();
    const SmoothingOptions options{&allocator, SmoothingPath::kScalar};
    const bool skipped = rows ? vadozadi::SmoothRows(map.Map(), radius, options)
                              : vadozadi::SmoothColumns(map.Map(), radius, options);
    CheckNothingHeld(tracking);
    if (tracking.calls > fail_at && !skipped) {
      Fail("a pass whose buffer was refused did not report itself skipped");
    }
    if (tracking.calls > fail_at && !map.SameBytes(original)) {
      Fail("a pass whose buffer was refused changed the map");
    }
    if (tracking.calls > 3) {
      Fail("a pass asked for more than three buffers");
    }
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* bytes, std::size_t length) {
  static const std::vector<SmoothingPath> kPaths = SupportedPaths();
  FuzzedDataProvider data(bytes, length);

  const auto width = data.ConsumeIntegralInRange<std::int32_t>(0, kMaxSide);
  const auto height = data.ConsumeIntegralInRange<std::int32_t>(0, kMaxSide);
  const auto pad_floats = data.ConsumeIntegralInRange<std::int32_t>(0, 3);
  const bool upside_down = data.ConsumeBool();
  const double row_radius = ConsumeRadius(data);
  const double column_radius = ConsumeRadius(data);
  const int value_mode = data.ConsumeIntegralInRange<int>(0, 2);

  MapBuffer original(width, height, pad_floats, upside_down);
  for (std::int32_t y = 0; y < height; ++y) {
    for (std::int32_t x = 0; x < width; ++x) {
      *original.Cell(x, y) = ConsumeValue(data, value_mode);
    }
  }

  // The scalar path, pass by pass, is the reference for everything else.
  MapBuffer reference(original);
  TrackingAllocator reference_tracking;
  const BufferAllocator reference_allocator = reference_tracking.Interface();
  const SmoothingOptions scalar{&reference_allocator, SmoothingPath::kScalar};
  const bool rows_skipped = vadozadi::SmoothRows(reference.Map(), row_radius, scalar);
  const bool columns_skipped = vadozadi::SmoothColumns(reference.Map(), column_radius, scalar);
  CheckNothingHeld(reference_tracking);
  reference.CheckPadding();
  if (reference_tracking.calls > 6) {
    Fail("two passes asked for more than six buffers");
  }
  if (row_radius <= 0.0 && !rows_skipped) {
    Fail("a row radius not above 0 did not skip the pass");
  }
  if (column_radius <= 0.0 && !columns_skipped) {
    Fail("a column radius not above 0 did not skip the pass");
  }
  if ((row_radius > 0.0 && rows_skipped) || (column_radius > 0.0 && columns_skipped)) {
    Fail("a pass with a positive radius and every buffer reported itself skipped");
  }

  for (const SmoothingPath path : kPaths) {
    MapBuffer map(original);
    TrackingAllocator tracking;
    const BufferAllocator allocator = tracking.Interface();
    const SmoothingOptions options{&allocator, path};
    const bool skipped = vadozadi::SmoothScalarMap(map.Map(), row_radius, column_radius, options);
    CheckNothingHeld(tracking);
    if (skipped != (rows_skipped || columns_skipped)) {
      Fail("the combined skipped flag is not the OR of the two passes");
    }
    map.CheckPadding();
    if (!map.SameValues(reference)) {
      ReportFirstDifference(original, map, reference, static_cast<int>(path), row_radius,
                            column_radius);
      Fail("a smoothing path differs from rows-then-columns on the scalar path");
    }
  }

  // The system allocator gives the same bits as the tracking one.
  {
    MapBuffer map(original);
    vadozadi::SmoothScalarMap(map.Map(), row_radius, column_radius);
    if (!map.SameValues(reference)) {
      Fail("the system allocator's result differs");
    }
  }

  CheckRefusals(original, row_radius, true);
  CheckRefusals(original, column_radius, false);
  {
    MapBuffer map(original);
    TrackingAllocator tracking;
    tracking.fail_at = 0;
    tracking.refuse_from = true;
    const BufferAllocator allocator = tracking.Interface();
    const SmoothingOptions options{&allocator, SmoothingPath::kScalar};
    const bool skipped = vadozadi::SmoothScalarMap(map.Map(), row_radius, column_radius, options);
    CheckNothingHeld(tracking);
    if (!skipped || !map.SameBytes(original)) {
      Fail("with no memory at all the map changed or the flag was clear");
    }
  }

  // A finite map of moderate values stays finite and inside its own range: every output is
  // a normalised, non-negative combination of inputs. The tolerance covers the rounding of
  // a kernel of up to 1001 single-precision weights.
  float low = std::numeric_limits<float>::infinity();
  float high = -std::numeric_limits<float>::infinity();
  bool moderate = !std::isnan(row_radius) && !std::isnan(column_radius);
  for (std::int32_t y = 0; y < height && moderate; ++y) {
    for (std::int32_t x = 0; x < width; ++x) {
      const float v = *original.Cell(x, y);
      if (!std::isfinite(v) || std::fabs(v) > 1e30f) {
        moderate = false;
        break;
      }
      low = std::min(low, v);
      high = std::max(high, v);
    }
  }
  if (moderate && width > 0 && height > 0) {
    const float tolerance = std::max(std::fabs(low), std::fabs(high)) * 1e-3f + 1e-30f;
    for (std::int32_t y = 0; y < height; ++y) {
      for (std::int32_t x = 0; x < width; ++x) {
        const float v = *reference.Cell(x, y);
        if (!(v >= low - tolerance && v <= high + tolerance)) {
          Fail("a smoothed value left the input's range");
        }
      }
    }
  }
  return 0;
}
