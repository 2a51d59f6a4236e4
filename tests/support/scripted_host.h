// SPDX-License-Identifier: MIT
// A scripted host for the shell's tests: every callback and suite of hostapi/host_interface.h,
// each call recorded in order, with failures, missing suites and answers set by the test.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "hostapi/host_interface.h"
#include "hostapi/resource_holders.h"
#include "tests/support/image_buffer.h"

namespace vadozadi::test {

enum class HostCallKind {
  kCheckout,
  kCheckin,
  kAddParam,
  kProgress,
  kSample8,
  kSample16,
  kSampleFloat,
  kCopy,
  kSquareRoot,
  kPrint,
  kAcquire,
  kRelease,
  kNewWorld,
  kDisposeWorld,
  kPixelFormat,
  kIterate8,
  kIterate16,
  kIterateFloat,
  kRegister,
};

// One call into the host. text names the call and its arguments ("checkout(3)",
// "acquire(PF World Suite, 2)"); args holds its numbers in order.
struct HostCall {
  HostCallKind kind;
  std::string text;
  std::vector<std::int64_t> args;
  const void* pointer = nullptr;  // the record, refcon or pixel function the call was given
};

std::int32_t BytesPerPixel(PixelFormat format);

class ScriptedHost {
 public:
  // A host whose frame is of the given format ("argb", "ae16", "ae32"): input and output
  // images of width x height, the parameters at their defaults, no flow layer.
  ScriptedHost(PixelFormat format, std::int32_t width, std::int32_t height);
  ~ScriptedHost();
  ScriptedHost(const ScriptedHost&) = delete;
  ScriptedHost& operator=(const ScriptedHost&) = delete;

  // ---- what the plug-in is handed
  InputData in_data{};
  OutputData out_data{};
  InteractCallbacks inter{};
  UtilCallbacks utils{};
  BasicSuite basic{};
  WorldSuite2 world_suite{};
  Iterate8Suite1 iterate8_suite{};
  Iterate16Suite1 iterate16_suite{};
  IterateFloatSuite1 iterate_float_suite{};
  SamplingFloatSuite1 sampling_float_suite{};
  std::vector<ParamDef> param_records;  // the records the host passes with a command
  std::vector<ParamDef*> params;        // params[0] is the input layer
  ImageBuffer input;
  ImageBuffer output;
  ImageBuffer flow;
  bool output_present = true;

  // Sends one command to the shell's MainEntry with the blocks above.
  ErrorCode Send(std::int32_t cmd);
  Image* OutputImage() { return output_present ? &output.image : nullptr; }
  // The render context MainEntry builds from the blocks above, for calling a stage directly.
  RenderContext MakeRenderContext();
  EffectRef effect_ref() const { return in_data.effect_ref; }

  // ---- parameter values delivered at check-out, by index
  std::vector<ParamValue> values;
  void SetFixed(std::int32_t index, Fixed value);
  void SetPoint(std::int32_t index, Fixed x, Fixed y);
  void SetPopup(std::int32_t index, std::int32_t value);
  // The flow layer: a layer with pixels (the flow image), or no layer.
  void SetFlowLayer(ImageBuffer image);
  void ClearFlowLayer();

  // ---- scripted answers
  // The nth call (1-based; 0: every call) of a kind returns code instead of its normal result.
  void FailCall(HostCallKind kind, int nth, ErrorCode code);
  // The nth call of a kind throws std::bad_alloc.
  void ThrowBadAlloc(HostCallKind kind, int nth);
  // The suite is refused with code (default 9), or handed out as null with code 0.
  void OmitSuite(const std::string& name, std::int32_t version, ErrorCode code = 9);
  void NullSuite(const std::string& name, std::int32_t version);
  // The suite's table is written out, yet the acquisition answers code: a refusal all the same.
  void RefuseSuiteWithTable(const std::string& name, std::int32_t version, ErrorCode code);
  // What the pixel-format operation writes; writes_format false: it writes nothing.
  PixelFormat reported_format = kPixelFormatUnknown;
  bool writes_format = true;
  // new_world succeeds but hands out an image without pixels.
  bool worlds_without_pixels = false;
  // Run at the start of each iteration, with the refcon the plug-in passed.
  std::function<void(void* refcon)> on_iterate;
  // The result of the registration callback.
  ErrorCode register_result = 0;

  // ---- what happened
  std::vector<HostCall> calls;
  // Copies of every definition record handed to add_param, in order.
  std::vector<ParamDef> added;
  std::vector<std::string> CallTexts() const;
  // The texts of the last count calls (all of them when there are fewer).
  std::vector<std::string> LastCallTexts(std::size_t count) const;
  std::vector<const HostCall*> CallsOf(HostCallKind kind) const;
  // Every new image, in order, as it was when it was disposed (or still is).
  std::vector<ImageBuffer> worlds;
  std::vector<bool> world_live;
  std::int64_t pixel_calls = 0;
  // Suites acquired and not released, parameters checked out and not in, live images; empty
  // when everything was given back.
  std::string Leaks() const;
  void ClearCalls() { calls.clear(); }

  // The registration callback's arguments, recorded as text by kRegister.
  static ErrorCode Register(void* host_ptr, const char* name, const char* match_name,
                            const char* category, const char* entry_point_name, std::int32_t kind,
                            std::int32_t api_major, std::int32_t api_minor,
                            std::int32_t reserved_info, const char* support_url);

  // Which of the host's images a record shows ("input", "output", "flow", "world1", ...).
  std::string NameOf(const Image* image) const;

  struct Rule {
    HostCallKind kind;
    int nth;
    ErrorCode code;
    bool throw_bad_alloc;
  };

 private:
  friend struct HostCallbacks;
  // Counts the call and applies the rules: true and code set when the call is to fail.
  bool Scripted(HostCallKind kind, ErrorCode* code);
  void Record(HostCallKind kind, std::string text, std::vector<std::int64_t> args = {},
              const void* pointer = nullptr);

  PixelFormat format_;
  std::vector<Rule> rules_;
  std::map<HostCallKind, int> counts_;
  std::map<std::string, ErrorCode> refused_;
  std::map<std::string, bool> null_suites_;
  std::map<std::string, ErrorCode> refused_with_table_;
  std::map<std::string, int> suites_out_;
  std::map<std::int32_t, int> params_out_;
  ScriptedHost* previous_;
};

// The host whose callbacks run on this thread (the last one constructed).
ScriptedHost& CurrentHost();

}  // namespace vadozadi::test
