// SPDX-License-Identifier: MIT
// The reference host: its commands, the audit after each, parameters, faults and observations.
#include "refhost/host.h"

#include <algorithm>
#include <cctype>
#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "refhost/host_state.h"

namespace vadozadi::refhost {

namespace {

constexpr const char* kOpNames[kHostOpCount] = {
    "add_param",     "checkout_param",    "checkin_param", "progress",      "area_sample8",
    "area_sample16", "area_sample_float", "copy",          "square_root",   "formatted_print",
    "acquire_suite", "release_suite",     "new_world",     "dispose_world", "get_pixel_format",
    "iterate8",      "iterate16",         "iterate_float",
};

std::string Lower(std::string_view text) {
  std::string lower(text);
  for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return lower;
}

}  // namespace

const char* HostOpName(HostOp op) {
  const auto i = static_cast<std::size_t>(op);
  return i < kHostOpCount ? kOpNames[i] : "?";
}

HostOp ParseHostOp(std::string_view name) {
  for (std::size_t i = 0; i < kHostOpCount; ++i) {
    if (name == kOpNames[i]) return static_cast<HostOp>(i);
  }
  std::string valid;
  for (std::size_t i = 0; i < kHostOpCount; ++i)
    valid += (i ? ", " : "") + std::string(kOpNames[i]);
  throw HostError("unknown host operation '" + std::string(name) + "' (valid: " + valid + ")");
}

float ScratchObservation::MapValue(std::int32_t x, std::int32_t y) const {
  float value = 0.0f;
  const std::size_t offset = (static_cast<std::size_t>(y) * static_cast<std::size_t>(width) +
                              static_cast<std::size_t>(x)) *
                             4;
  if (offset + 4 <= pixels.size()) std::memcpy(&value, pixels.data() + offset, 4);
  return value;
}

std::string Audit::Summary() const {
  if (breaches.empty()) return "clean";
  std::string text;
  for (const auto& b : breaches) text += (text.empty() ? "" : "; ") + b;
  return text;
}

const char* ParamInfo::TypeName() const {
  switch (type) {
    case kParamLayer:
      return "layer";
    case kParamSlider:
      return "slider";
    case kParamAngle:
      return "angle";
    case kParamPoint:
      return "point";
    case kParamPopup:
      return "popup";
  }
  return "unknown";
}

using State = Host::State;

// ---------------------------------------------------------------------------------------

Host::Host(std::shared_ptr<const Module> module, HostOptions options)
    : state_(std::make_unique<State>()) {
  if (module == nullptr) throw HostError("cannot make a host without a module");
  State& s = *state_;
  s.module = std::move(module);
  s.options = options;
  ConnectCallbacks(s);
  // The input layer is parameter 0 before the module declares anything.
  ParamInfo input;
  input.index = 0;
  input.type = kParamLayer;
  input.name = "Input";
  input.def.param_type = kParamLayer;
  s.params.push_back(input);
  s.values.resize(1);
}

Host::~Host() = default;

const Module& Host::module() const { return *state_->module; }
const HostOptions& Host::options() const { return state_->options; }
void Host::SetThreads(std::int32_t threads) { state_->options.threads = threads; }

namespace {

CommandResult RunCommand(State& s, Command command, Image* output) {
  s.BeginCommand(command);
  s.param_records.resize(s.params.size());
  s.param_pointers.clear();
  if (s.render_layers.size() < s.params.size()) s.render_layers.resize(s.params.size());
  for (std::size_t i = 0; i < s.params.size(); ++i) {
    s.param_records[i] = ParamDef{};
    if (command == kCmdRender) {
      s.FillParam(static_cast<std::int32_t>(i), s.Seconds(s.settings.time, s.settings.time_scale),
                  s.param_records[i]);
    } else {
      s.param_records[i] = s.params[i].def;
    }
    s.param_pointers.push_back(&s.param_records[i]);
  }
  CommandResult result;
  result.command = command;
  result.code = CallMainEntry(s, command, output);
  s.EndCommand();
  result.audit = s.audit;
  return result;
}

}  // namespace

CommandResult Host::About() {
  State& s = *state_;
  s.out_data = OutputData{};
  CommandResult result = RunCommand(s, kCmdAbout, nullptr);
  s.about_text.assign(s.out_data.return_msg,
                      std::find(s.out_data.return_msg, s.out_data.return_msg + kMessageSize, '\0'));
  return result;
}

CommandResult Host::GlobalSetup() {
  State& s = *state_;
  s.out_data = OutputData{};
  CommandResult result = RunCommand(s, kCmdGlobalSetup, nullptr);
  s.version = s.out_data.version;
  s.out_flags = s.out_data.out_flags;
  s.out_flags2 = s.out_data.out_flags2;
  if (result.code == kErrNone && s.module->property_list()) {
    const PropertyList& list = *s.module->property_list();
    auto check = [&](const char* what, std::uint32_t reported, std::uint32_t listed) {
      if (reported != listed) {
        result.audit.breaches.push_back(
            std::string("global setup ") + what + " " + std::to_string(reported) +
            " differs from the property list's " + std::to_string(listed));
      }
    };
    check("version", s.version, list.version);
    check("flags", static_cast<std::uint32_t>(s.out_flags), list.out_flags);
    check("second flags", static_cast<std::uint32_t>(s.out_flags2), list.out_flags2);
    s.audit = result.audit;
  }
  return result;
}

CommandResult Host::ParamsSetup() {
  State& s = *state_;
  s.out_data = OutputData{};
  s.params.resize(1);
  s.values.assign(1, State::ParamState{});
  s.params_ready = false;
  CommandResult result = RunCommand(s, kCmdParamsSetup, nullptr);
  s.num_params = s.out_data.num_params;
  s.values.resize(s.params.size());
  s.render_layers.assign(s.params.size(), nullptr);
  ResetValues();
  if (result.code == kErrNone) {
    if (s.num_params != static_cast<std::int32_t>(s.params.size())) {
      result.audit.breaches.push_back("parameter count " + std::to_string(s.num_params) + ", but " +
                                      std::to_string(s.params.size() - 1) +
                                      " parameters were added after the input layer");
      s.audit = result.audit;
    }
    s.params_ready = true;
  }
  return result;
}

CommandResult Host::Setup() {
  CommandResult result = GlobalSetup();
  if (!result.ok()) return result;
  return ParamsSetup();
}

CommandResult Host::Send(std::int32_t command) {
  State& s = *state_;
  return RunCommand(s, static_cast<Command>(command), nullptr);
}

CommandResult Host::Render(const OwnedImage& input, OwnedImage& output,
                           const RenderSettings& settings) {
  State& s = *state_;
  if (!s.params_ready) throw HostError("cannot render before a successful Params Setup");
  s.settings = settings;
  s.render_depth = output.depth();
  // Layers reach the effect at the render's depth, as a host converts a project's layers.
  std::optional<OwnedImage> converted_input;
  if (input.depth() != s.render_depth)
    converted_input = ConvertDepth(input, s.render_depth, input.layout());
  s.input = converted_input ? &*converted_input : &input;
  s.known_tags.clear();
  s.known_tags.insert(s.input->record().host_reserved);
  s.known_tags.insert(output.record().host_reserved);
  s.render_layers.assign(s.params.size(), nullptr);
  for (std::size_t i = 1; i < s.params.size(); ++i) {
    if (s.params[i].type != kParamLayer) continue;
    const LayerSource& layer = s.values[i].layer;
    std::shared_ptr<const OwnedImage> image;
    if (layer.kind == LayerSource::Kind::kInput) {
      image = std::shared_ptr<const OwnedImage>(std::shared_ptr<const OwnedImage>(), s.input);
    } else if (layer.kind == LayerSource::Kind::kImage && layer.image) {
      image = layer.image->depth() == s.render_depth
                  ? layer.image
                  : std::make_shared<const OwnedImage>(
                        ConvertDepth(*layer.image, s.render_depth, layer.image->layout()));
    }
    if (image) s.known_tags.insert(image->record().host_reserved);
    s.render_layers[i] = std::move(image);
  }
  if (s.options.poison_output) output.FillPoison();
  s.in_data.quality = settings.quality;
  s.in_data.current_time = settings.time;
  s.in_data.time_step = settings.time_step;
  s.in_data.time_scale = settings.time_scale;
  s.in_data.downsample_x = settings.downsample_x;
  s.in_data.downsample_y = settings.downsample_y;
  s.in_data.pixel_aspect_ratio = settings.pixel_aspect_ratio;
  s.out_data = OutputData{};
  Image output_record = output.record();
  CommandResult result = RunCommand(s, kCmdRender, &output_record);
  s.input = nullptr;
  s.render_layers.assign(s.params.size(), nullptr);
  s.known_tags.clear();
  return result;
}

const std::string& Host::about_text() const { return state_->about_text; }
std::uint32_t Host::version() const { return state_->version; }
std::int32_t Host::out_flags() const { return state_->out_flags; }
std::int32_t Host::out_flags2() const { return state_->out_flags2; }
std::int32_t Host::num_params() const { return state_->num_params; }
const std::vector<ParamInfo>& Host::params() const { return state_->params; }

const ParamInfo& Host::Param(std::string_view name) const {
  const auto& params = state_->params;
  for (std::size_t i = 1; i < params.size(); ++i) {
    if (params[i].name == name) return params[i];
  }
  for (std::size_t i = 1; i < params.size(); ++i) {
    if (Lower(params[i].name) == Lower(name)) return params[i];
  }
  std::string valid;
  for (std::size_t i = 1; i < params.size(); ++i) {
    valid += (valid.empty() ? "'" : ", '") + params[i].name + "'";
  }
  throw HostError("unknown parameter '" + std::string(name) + "' (valid: " + valid + ")");
}

const ParamInfo& Host::Param(std::int32_t index) const {
  if (index < 1 || index >= static_cast<std::int32_t>(state_->params.size())) {
    throw HostError("no parameter at index " + std::to_string(index));
  }
  return state_->params[static_cast<std::size_t>(index)];
}

void Host::SetValue(std::int32_t index, Value value) {
  SetKeyframes(index, {Keyframe{0.0, value}});
}

void Host::SetValue(std::string_view name, Value value) { SetValue(Param(name).index, value); }

void Host::SetKeyframes(std::int32_t index, std::vector<Keyframe> keys) {
  const ParamInfo& info = Param(index);
  if (info.type == kParamLayer) {
    throw HostError("parameter '" + info.name + "' is a layer: set it with SetLayer");
  }
  std::stable_sort(keys.begin(), keys.end(),
                   [](const Keyframe& a, const Keyframe& b) { return a.time < b.time; });
  state_->values[static_cast<std::size_t>(index)].keys = std::move(keys);
}

void Host::SetLayer(std::int32_t index, LayerSource layer) {
  const ParamInfo& info = Param(index);
  if (info.type != kParamLayer) throw HostError("parameter '" + info.name + "' is not a layer");
  if (layer.kind == LayerSource::Kind::kImage && !layer.image) {
    throw HostError("layer for '" + info.name + "' has no image");
  }
  state_->values[static_cast<std::size_t>(index)].layer = std::move(layer);
}

void Host::SetLayer(std::string_view name, LayerSource layer) {
  SetLayer(Param(name).index, std::move(layer));
}

void Host::ResetValues() {
  State& s = *state_;
  for (std::size_t i = 1; i < s.params.size(); ++i) {
    s.values[i].keys.clear();
    s.values[i].layer = s.params[i].type == kParamLayer && s.params[i].default_x == -1
                            ? LayerSource::Input()
                            : LayerSource::None();
  }
}

Value Host::ValueAt(std::int32_t index, double time, std::int32_t layer_width,
                    std::int32_t layer_height) const {
  Param(index);
  return state_->ValueAt(index, time, layer_width, layer_height);
}

void Host::AddFault(const Fault& fault) { state_->faults.push_back(fault); }

void Host::RefuseSuite(std::string name, std::int32_t version, ErrorCode code) {
  state_->refusals.push_back({std::move(name), version, code});
}

void Host::SetUserAbort(UserAbort abort) { state_->abort = abort; }

void Host::ClearFaults() {
  state_->faults.clear();
  state_->refusals.clear();
  state_->abort = UserAbort{};
}

const Observations& Host::observations() const { return state_->obs; }
const Audit& Host::last_audit() const { return state_->audit; }
EffectRef Host::effect_ref() const { return state_->ref(); }

}  // namespace vadozadi::refhost
