// SPDX-License-Identifier: MIT
// Scope-bound holders of host resources: acquired suites, a checked-out parameter, a scratch
// image, and one run of the host's pixel iteration; and the render context they are built on.
#pragma once

#include <array>
#include <cstdint>

#include "hostapi/host_interface.h"

namespace vadozadi {

// The one exception the shell throws: a host suite that cannot be had. Thrown by value and
// turned back into a returned code at the entry point.
struct ThrownErrorCode {
  ErrorCode code;
};

// Acquired suites by name and version, released together when the cache ends.
class SuiteCache {
 public:
  // Every pair of suite name and version the shell can use, one slot each.
  enum Slot : std::uint8_t {
    kSlotWorld2,
    kSlotIterate8,
    kSlotIterate16,
    kSlotIterateFloat,
    kSlotSamplingFloat,
    kSlotCount,
  };

  // Throws ThrownErrorCode{kErrInternal} when the host gave no basic suite.
  explicit SuiteCache(const BasicSuite* basic_suite);
  ~SuiteCache();
  SuiteCache(const SuiteCache&) = delete;
  SuiteCache& operator=(const SuiteCache&) = delete;

  // The suite's table of operations; throws ThrownErrorCode{kErrInternal} when the host has none
  // (or the pair is not one the shell knows). The slot then stays empty.
  const void* Acquire(const char* name, std::int32_t version);

  template <class Suite>
  const Suite* AcquireAs(const char* name, std::int32_t version) {
    return static_cast<const Suite*>(Acquire(name, version));
  }

  // Releases every held suite once, under the version it was acquired with; never throws.
  void ReleaseAll() noexcept;

  const void* Held(Slot slot) const { return slots_[slot]; }

 private:
  const BasicSuite* basic_suite_;
  std::array<const void*, kSlotCount> slots_{};
};

// The smoothing filter's choices, carried for the pipeline; the holders never look at them,
// so the context needs only their names (engine/smoothing_filter.h defines both).
struct BufferAllocator;
enum class SmoothingPath : std::uint8_t;

// Built by the entry point on its stack for one Render command.
struct RenderContext {
  InputData* in_data;
  OutputData* out_data;  // not read by the pipeline
  ParamDef** params;     // not read by the pipeline; index 0 is the input layer
  Image* output;         // may be null
  Image* input;          // the layer image in parameter 0's value area
  void* extra;           // always null
  SuiteCache suites;     // released by the entry point after RenderFrame returns
  PixelFormat pixel_format = kPixelFormatUnknown;
  bool high_quality = false;
  SmoothingPath smoothing_path{};  // zero: the scalar path
  // Where the smoothing filter gets its buffers; null is the system allocator.
  const BufferAllocator* smoothing_allocator = nullptr;
};

// One effect parameter checked out at the render's current time.
class ParamCheckout {
 public:
  ParamCheckout(RenderContext& context, std::int32_t index);
  ~ParamCheckout();
  ParamCheckout(const ParamCheckout&) = delete;
  ParamCheckout& operator=(const ParamCheckout&) = delete;

  ErrorCode CheckOut();
  // The checked-out layer's image when it has pixels, otherwise null.
  const Image* Layer() const;
  ErrorCode CheckIn();

  bool checked_out() const { return checked_out_; }
  // The parameter record: all zero while not checked out.
  const ParamDef& record() const { return param_; }

 private:
  bool checked_out_ = false;
  RenderContext* context_;
  ParamDef param_{};
  std::int32_t index_;
  std::int32_t time_;
  std::int32_t time_step_;
  std::uint32_t time_scale_;
};

// One image allocated by the host through "PF World Suite" version 2.
class ScratchImage {
 public:
  explicit ScratchImage(RenderContext& context);
  ~ScratchImage();
  ScratchImage(const ScratchImage&) = delete;
  ScratchImage& operator=(const ScratchImage&) = delete;

  // Throws ThrownErrorCode{kErrInternal} when the world suite is missing.
  ErrorCode Allocate(std::int32_t width, std::int32_t height, PixelFormat format, bool clear);
  // The allocated image when it has pixels, otherwise null.
  const Image* Get() const;
  // Throws like Allocate.
  ErrorCode Dispose();

  bool allocated() const { return allocated_; }
  PixelFormat format() const { return format_; }

 private:
  bool allocated_ = false;
  RenderContext* context_;
  Image image_{};
  PixelFormat format_ = kPixelFormatUnknown;
};

// One run of the host's pixel iteration, with a suite cache of its own so the iteration suite
// is acquired and released around the run. Throw ThrownErrorCode{kErrInternal} when it is missing.
ErrorCode IteratePixels8(InputData* in_data, std::int32_t progress_base,
                         std::int32_t progress_final, Image* src, const Rect* area, void* refcon,
                         IteratePixelFunction<Pixel8> pix_fn, Image* dst);
ErrorCode IteratePixels16(InputData* in_data, std::int32_t progress_base,
                          std::int32_t progress_final, Image* src, const Rect* area, void* refcon,
                          IteratePixelFunction<Pixel16> pix_fn, Image* dst);
ErrorCode IteratePixelsFloat(InputData* in_data, std::int32_t progress_base,
                             std::int32_t progress_final, Image* src, const Rect* area,
                             void* refcon, IteratePixelFunction<PixelF> pix_fn, Image* dst);

}  // namespace vadozadi
