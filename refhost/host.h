// SPDX-License-Identifier: MIT
// The reference host: drives a module through its commands and serves every host callback,
// strictly, with an audit after each command, fault injection and observations.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "host/host_interface.h"
#include "refhost/errors.h"
#include "refhost/image.h"
#include "refhost/module.h"

namespace vadozadi::refhost {

// ---------------------------------------------------------------------------------------
// Host operations, by kind: what the call counts, the faults and the report are keyed by.

enum class HostOp : std::uint8_t {
  kAddParam,
  kCheckoutParam,
  kCheckinParam,
  kProgress,
  kAreaSample8,
  kAreaSample16,
  kAreaSampleFloat,
  kCopy,
  kSquareRoot,
  kFormattedPrint,
  kAcquireSuite,
  kReleaseSuite,
  kNewWorld,
  kDisposeWorld,
  kGetPixelFormat,
  kIterate8,
  kIterate16,
  kIterateFloat,
  kCount,
};
inline constexpr std::size_t kHostOpCount = static_cast<std::size_t>(HostOp::kCount);

// "add_param", "checkout_param", "checkin_param", "progress", "area_sample8", "area_sample16",
// "area_sample_float", "copy", "square_root", "formatted_print", "acquire_suite",
// "release_suite", "new_world", "dispose_world", "get_pixel_format", "iterate8", "iterate16",
// "iterate_float".
const char* HostOpName(HostOp op);
// The op of a name above; throws HostError listing the names for anything else.
HostOp ParseHostOp(std::string_view name);

using CallCounts = std::array<std::int64_t, kHostOpCount>;

// ---------------------------------------------------------------------------------------
// Fault injection

enum class FaultAction : std::uint8_t {
  kFail,           // the call returns the code
  kThrowBadAlloc,  // the call throws std::bad_alloc into the module (meant for new_world)
};

// The nth call (1-based, counted within one command; 0: every call) of op during the command
// `command` fails. A fault on an operation that gives something back (check-in, dispose,
// release) still takes it back and only reports the code, so the module's clean-up is not
// turned into a leak; every other fault refuses the operation and writes nothing.
// square_root and formatted_print have no code: a fault makes them return NaN and -1.
struct Fault {
  HostOp op = HostOp::kProgress;
  std::int32_t nth = 1;
  ErrorCode code = kErrInjected;
  FaultAction action = FaultAction::kFail;
  Command command = kCmdRender;
};

// The user stops the render: the progress call number `at_call` (1-based, counting the
// module's progress calls and the iteration's own reports together) and every later one in
// the same command answer `code`. at_call 0: never.
struct UserAbort {
  std::int32_t at_call = 0;
  ErrorCode code = kErrUserAbort;
};

// ---------------------------------------------------------------------------------------
// Observations of the last command

struct SampleObservation {
  Depth depth = Depth::k8;  // which callback: 8-bit, 16-bit, float
  Fixed x = 0, y = 0;
  Fixed x_radius = 0, y_radius = 0;
  Fixed area = 0;
  std::int32_t pixel_count = 0;  // pixels averaged (outside ones included)
  std::array<double, 4> argb{};  // returned colour, in the depth's own units
  ErrorCode code = kErrNone;
};

// A copy of a scratch image as it was when the module disposed of it.
struct ScratchObservation {
  std::int32_t width = 0;
  std::int32_t height = 0;
  PixelFormat format = kPixelFormatUnknown;
  std::vector<std::uint8_t> pixels;  // rows without padding, top row first
  // Cell (x, y) read as one float, as the scalar map stores it in an "argb" image.
  float MapValue(std::int32_t x, std::int32_t y) const;
};

struct ProgressCall {
  std::int32_t done = 0;
  std::int32_t total = 0;
  ErrorCode answer = kErrNone;
  bool from_iteration = false;  // reported by the host's own pixel iteration
};

struct Observations {
  std::vector<SampleObservation> samples;
  std::vector<ScratchObservation> scratch_images;
  std::vector<ProgressCall> progress;
  CallCounts calls{};                        // every host call of the command, by kind
  std::vector<std::string> acquired_suites;  // "name/version" of each successful acquisition
};

// ---------------------------------------------------------------------------------------
// Audit and results

struct Audit {
  // One lowercase line per breach: "suite 'PF World Suite' v2 acquired 2 times, released 1".
  std::vector<std::string> breaches;
  bool clean() const { return breaches.empty(); }
  std::string Summary() const;  // "clean" or the breaches joined by "; "
};

struct CommandResult {
  Command command = kCmdAbout;
  ErrorCode code = kErrNone;  // what MainEntry returned
  Audit audit;
  bool ok() const { return code == kErrNone && audit.clean(); }
};

// ---------------------------------------------------------------------------------------
// Parameters

// One declared parameter as the module added it at Params Setup.
struct ParamInfo {
  std::int32_t index = 0;  // position in the parameter array (0 is the input layer)
  std::int32_t id = 0;
  ParamType type = kParamLayer;
  std::string name;
  ParamDef def{};  // the record as declared
  // Slider: valid and slider ranges, default, precision. Angle: default. Point: default in
  // percent of the layer. Popup: choices and 1-based default. Layer: default (-1 = input).
  double valid_min = 0, valid_max = 0, slider_min = 0, slider_max = 0;
  double default_x = 0, default_y = 0;
  std::int32_t precision = 0;
  std::vector<std::string> choices;
  const char* TypeName() const;  // "layer", "slider", "angle", "point", "popup"
};

// A parameter value. Slider and angle: x. Point: x and y in pixels of the input layer.
// Popup: x, the 1-based entry.
struct Value {
  double x = 0.0;
  double y = 0.0;
};

// A key at a time in seconds (frame time / time scale).
struct Keyframe {
  double time = 0.0;
  Value value;
};

// What a layer parameter refers to.
struct LayerSource {
  enum class Kind : std::uint8_t { kNone, kInput, kImage };
  Kind kind = Kind::kInput;
  std::shared_ptr<const OwnedImage> image;  // for kImage

  static LayerSource None() { return {Kind::kNone, nullptr}; }
  static LayerSource Input() { return {Kind::kInput, nullptr}; }
  static LayerSource Of(OwnedImage image) {
    return {Kind::kImage, std::make_shared<const OwnedImage>(std::move(image))};
  }
};

// ---------------------------------------------------------------------------------------
// The host

struct HostOptions {
  // Pixel-iteration threads; 0: every core (std::thread::hardware_concurrency).
  std::int32_t threads = 0;
  // Extra bytes at the end of each row of the scratch images the host hands out.
  std::int32_t scratch_row_padding = 16;
  // Fill the output image with poison before each render.
  bool poison_output = true;
  bool record_samples = true;
  bool keep_scratch_images = true;
  // Told of every progress report as it happens (module and iteration alike), one at a time;
  // may be called on the iteration's threads.
  std::function<void(const ProgressCall&)> on_progress;
};

struct RenderSettings {
  std::int32_t quality = kQualityHigh;
  // The frame's time is time / time_scale seconds.
  std::int32_t time = 0;
  std::int32_t time_step = 1;
  std::uint32_t time_scale = 30;
  Ratio downsample_x{1, 1};
  Ratio downsample_y{1, 1};
  Ratio pixel_aspect_ratio{1, 1};
};

class Host {
 public:
  explicit Host(std::shared_ptr<const Module> module, HostOptions options = {});
  ~Host();
  Host(const Host&) = delete;
  Host& operator=(const Host&) = delete;

  const Module& module() const;
  const HostOptions& options() const;
  void SetThreads(std::int32_t threads);

  // --- commands; each ends with the audit, whose breaches the result carries -------------
  CommandResult About();
  CommandResult GlobalSetup();
  CommandResult ParamsSetup();
  // Global Setup then Params Setup: the first result that is not ok, else the last.
  CommandResult Setup();
  // Renders one frame of input into output (allocated by the caller, any size; the depth of
  // output is the render's depth, and input and layer images of another depth are converted
  // to it first). The parameters are read at settings.time.
  CommandResult Render(const OwnedImage& input, OwnedImage& output,
                       const RenderSettings& settings = {});
  // Any selector, with no images: for the commands that do nothing.
  CommandResult Send(std::int32_t command);

  // --- what the module reported --------------------------------------------------------
  const std::string& about_text() const;  // the message buffer after About
  std::uint32_t version() const;          // after Global Setup
  std::int32_t out_flags() const;
  std::int32_t out_flags2() const;
  std::int32_t num_params() const;  // the module's parameter count after Params Setup

  // --- parameters (after Params Setup) -------------------------------------------------
  const std::vector<ParamInfo>& params() const;
  // By exact name, then case-insensitively; throws HostError listing the valid names.
  const ParamInfo& Param(std::string_view name) const;
  const ParamInfo& Param(std::int32_t index) const;
  void SetValue(std::int32_t index, Value value);
  void SetValue(std::string_view name, Value value);
  // Linear between keys, constant before the first and after the last; popups hold each key's
  // value until the next key. Keys need not be sorted.
  void SetKeyframes(std::int32_t index, std::vector<Keyframe> keys);
  void SetLayer(std::int32_t index, LayerSource layer);
  void SetLayer(std::string_view name, LayerSource layer);
  // Back to the declared defaults (layers to their declared default).
  void ResetValues();
  // The value at a time in seconds, as the host will deliver it at check-out (points before
  // conversion to Fixed, in pixels of a layer of the given size).
  Value ValueAt(std::int32_t index, double time, std::int32_t layer_width,
                std::int32_t layer_height) const;

  // --- faults --------------------------------------------------------------------------
  void AddFault(const Fault& fault);
  // Acquisition of this suite name and version fails with the code (0 version: every version).
  void RefuseSuite(std::string name, std::int32_t version = 0, ErrorCode code = kErrUnknownSuite);
  void SetUserAbort(UserAbort abort);
  void ClearFaults();

  // --- observations of the last command -------------------------------------------------
  const Observations& observations() const;
  const Audit& last_audit() const;

  // The effect reference this host hands to the module.
  EffectRef effect_ref() const;

  struct State;

 private:
  std::unique_ptr<State> state_;
};

}  // namespace vadozadi::refhost
