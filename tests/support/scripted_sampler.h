// SPDX-License-Identifier: MIT
// A fake host for the palette: area sampling and square root that record every call.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <vector>

#include "hostapi/host_interface.h"

namespace vadozadi::test {

struct SampleCall {
  EffectRef effect_ref;
  Fixed x;
  Fixed y;
  const SamplingRecord* record_address;
  SamplingRecord record;  // contents at the time of the call
  const void* destination;
};

// Serves the 8-bit and 16-bit callbacks of its utility block and the floating-point sampling
// operation. The effect reference it hands out points at itself, so the plain callbacks find
// their recorder. Sample k (0-based) writes a pixel that encodes k, also when it fails, unless
// WriteOnFailure(false) was asked for. The square root is recorded through the one sampler
// alive on the calling thread (the host's callback has no context argument).
class ScriptedSampler {
 public:
  ScriptedSampler();
  ~ScriptedSampler();
  ScriptedSampler(const ScriptedSampler&) = delete;
  ScriptedSampler& operator=(const ScriptedSampler&) = delete;

  const InputData& in_data() const { return in_data_; }
  EffectRef effect_ref() const { return in_data_.effect_ref; }

  // Call k (0-based) returns code.
  void FailCall(int k, ErrorCode code) { failures_[k] = code; }
  void WriteOnFailure(bool write) { write_on_failure_ = write; }
  // The square root answers this instead of the true root.
  void ScriptSquareRoot(double result) { square_root_result_ = result; }

  const std::vector<SampleCall>& calls() const { return calls_; }
  const std::vector<double>& square_root_arguments() const { return square_root_arguments_; }

  static ErrorCode Sample8(EffectRef effect_ref, Fixed x, Fixed y, const SamplingRecord* params,
                           Pixel8* dst);
  static ErrorCode Sample16(EffectRef effect_ref, Fixed x, Fixed y, const SamplingRecord* params,
                            Pixel16* dst);
  static ErrorCode SampleFloat(EffectRef effect_ref, Fixed x, Fixed y, const SamplingRecord* params,
                               PixelF* dst);

  // The pixel that call k writes.
  static Pixel8 Pixel8For(int k);
  static Pixel16 Pixel16For(int k);
  static PixelF PixelFFor(int k);

 private:
  static double SquareRoot(double value);
  // Records the call; true when the pixel is to be written; code is the call's answer.
  bool Record(EffectRef effect_ref, Fixed x, Fixed y, const SamplingRecord* params, const void* dst,
              ErrorCode& code);
  // What every depth's callback does: records the call and writes pixel_for(k) for call k.
  template <class Pixel>
  static ErrorCode Sample(Pixel (*pixel_for)(int), EffectRef effect_ref, Fixed x, Fixed y,
                          const SamplingRecord* params, Pixel* dst);

  UtilCallbacks utils_{};
  InputData in_data_{};
  std::map<int, ErrorCode> failures_;
  bool write_on_failure_ = true;
  std::optional<double> square_root_result_;
  std::vector<SampleCall> calls_;
  std::vector<double> square_root_arguments_;
  ScriptedSampler* previous_ = nullptr;
};

}  // namespace vadozadi::test
