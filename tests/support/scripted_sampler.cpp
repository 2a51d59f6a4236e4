// SPDX-License-Identifier: MIT
// A fake host for the palette: area sampling and square root that record every call.
#include "tests/support/scripted_sampler.h"

#include <cmath>

namespace vadozadi::test {
namespace {

// The sampler whose square root the utility block's plain callback records into.
thread_local ScriptedSampler* current_sampler = nullptr;

ScriptedSampler* FromEffectRef(EffectRef effect_ref) {
  return reinterpret_cast<ScriptedSampler*>(effect_ref);
}

}  // namespace

// Saves the sampler that was current on this thread, so samplers can nest; the destructor puts it
// back, which requires destroying them in reverse order on the thread that built them.
ScriptedSampler::ScriptedSampler() : previous_(current_sampler) {
  utils_.area_sample8 = &ScriptedSampler::Sample8;
  utils_.area_sample16 = &ScriptedSampler::Sample16;
  utils_.square_root = &ScriptedSampler::SquareRoot;
  in_data_.utils = &utils_;
  in_data_.effect_ref = reinterpret_cast<EffectRef>(this);
  current_sampler = this;
}

ScriptedSampler::~ScriptedSampler() { current_sampler = previous_; }

// Dereferences the thread's current sampler unchecked, so a sampler must be alive on the calling
// thread, not merely on another one.
double ScriptedSampler::SquareRoot(double value) {
  ScriptedSampler* self = current_sampler;
  self->square_root_arguments_.push_back(value);
  return self->square_root_result_.value_or(std::sqrt(value));
}

bool ScriptedSampler::Record(EffectRef effect_ref, Fixed x, Fixed y, const SamplingRecord* params,
                             const void* dst, ErrorCode& code) {
  // Taken before the append, so the first call is number 0, the same numbering the failure table
  // uses.
  const int k = static_cast<int>(calls_.size());
  // Keeps both the pointer and a copy of what it points at, because the caller may reuse or change
  // the record afterwards; params must not be null.
  calls_.push_back(SampleCall{effect_ref, x, y, params, *params, dst});
  const auto failure = failures_.find(k);
  code = failure == failures_.end() ? kErrNone : failure->second;
  return code == kErrNone || write_on_failure_;
}

// The low and high bytes of k come first: k = 258 gives 2, 1, 253, 0x5A, so pixels stay distinct
// up to k = 65535.
Pixel8 ScriptedSampler::Pixel8For(int k) {
  return Pixel8{static_cast<std::uint8_t>(k), static_cast<std::uint8_t>(k >> 8),
                static_cast<std::uint8_t>(255 - k % 256), 0x5A};
}

// For example, k = 2 gives 2, 32766, 6, 0x1234.
Pixel16 ScriptedSampler::Pixel16For(int k) {
  return Pixel16{static_cast<std::uint16_t>(k), static_cast<std::uint16_t>(32768 - k),
                 static_cast<std::uint16_t>(k * 3), 0x1234};
}

PixelF ScriptedSampler::PixelFFor(int k) {
  return PixelF{static_cast<float>(k), static_cast<float>(k) * 0.5f, -static_cast<float>(k),
                0.125f};
}

template <class Pixel>
ErrorCode ScriptedSampler::Sample(Pixel (*pixel_for)(int), EffectRef effect_ref, Fixed x, Fixed y,
                                  const SamplingRecord* params, Pixel* dst) {
  ScriptedSampler* self = FromEffectRef(effect_ref);
  ErrorCode code = kErrNone;
  // Must be read before Record appends the call, or the pixel would encode k + 1.
  const int k = static_cast<int>(self->calls_.size());
  if (self->Record(effect_ref, x, y, params, dst, code)) *dst = pixel_for(k);
  return code;
}

ErrorCode ScriptedSampler::Sample8(EffectRef effect_ref, Fixed x, Fixed y,
                                   const SamplingRecord* params, Pixel8* dst) {
  return Sample(&Pixel8For, effect_ref, x, y, params, dst);
}

ErrorCode ScriptedSampler::Sample16(EffectRef effect_ref, Fixed x, Fixed y,
                                    const SamplingRecord* params, Pixel16* dst) {
  return Sample(&Pixel16For, effect_ref, x, y, params, dst);
}

// The constructor does not put this one in the utility block, so a test has to pass it on itself.
ErrorCode ScriptedSampler::SampleFloat(EffectRef effect_ref, Fixed x, Fixed y,
                                       const SamplingRecord* params, PixelF* dst) {
  return Sample(&PixelFFor, effect_ref, x, y, params, dst);
}

}  // namespace vadozadi::test
