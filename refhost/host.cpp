// SPDX-License-Identifier: MIT
// The reference host's commands: the parameter records each command hands the module, the
// checks after Global Setup and Params Setup, and the layers of a render.
#include "refhost/host.h"

#include "refhost/downsample.h"

#include <algorithm>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "refhost/host_callbacks.h"
#include "refhost/host_state.h"

namespace vadozadi::refhost {

Host::Host(std::shared_ptr<const Module> module, HostOptions options)
    : state_(std::make_unique<HostState>()) {
  if (module == nullptr) throw HostError("cannot make a host without a module");
  HostState& s = *state_;
  s.module = std::move(module);
  s.options = std::move(options);
  // A pool given in the options is shared with whoever else holds it; without one the host makes
  // its own from options.threads.
  s.pool = s.options.pool ? s.options.pool : std::make_shared<IterationPool>(s.options.threads);
  // The tables wired here are members of the state and are reached by address, which is why the
  // state sits behind a unique_ptr and is never moved.
  ConnectCallbacks(s);
}

// Defined here because destroying the unique_ptr needs the complete HostState, which the header
// only declares.
Host::~Host() = default;

const Module& Host::module() const { return *state_->module; }
const HostOptions& Host::options() const { return state_->options; }
void Host::SetThreads(std::int32_t threads) {
  HostState& s = *state_;
  s.options.threads = threads;
  // Only this host lets go of a shared pool; other hosts that hold it keep running on it.
  s.options.pool = nullptr;
  s.pool = std::make_shared<IterationPool>(threads);
}

namespace {

// The frame around every command. Callers prepare out_data, in_data and the layers beforehand and
// read out_data afterwards; this builds the parameter records, calls the module and closes the
// command with its audit.
CommandResult RunCommand(HostState& s, Command command, Image* output) {
  s.BeginCommand(command);
  // Sized in full before any address is taken: growing the vector inside the loop could move the
  // records and leave param_pointers dangling.
  s.param_records.resize(s.params.size());
  s.param_pointers.clear();
  // Only grows. Render has already filled its layers by now and they must survive; the other
  // commands just get empty slots.
  if (s.render_layers.size() < s.params.size()) s.render_layers.resize(s.params.size());
  for (std::size_t i = 0; i < s.params.size(); ++i) {
    s.param_records[i] = ParamDef{};
    // A render sees each parameter's value at settings.time, while any other command sees the
    // definition as it was declared.
    if (command == kCmdRender) {
      s.params.Fill(static_cast<std::int32_t>(i), Seconds(s.settings.time, s.settings.time_scale),
                    s.layers(), s.param_records[i]);
    } else {
      s.param_records[i] = s.params[i].def;
    }
    s.param_pointers.push_back(&s.param_records[i]);
  }
  CommandResult result;
  result.command = command;
  result.code = CallMainEntry(s, command, output);
  s.EndCommand();
  // Copied after EndCommand, so the result and last_audit() agree; AddBreaches keeps them equal
  // when a later check finds more.
  result.audit = s.audit;
  return result;
}

// A breach found after the command, in the result and in the host's last audit alike.
void AddBreaches(HostState& s, CommandResult& result, const std::vector<std::string>& found) {
  if (found.empty()) return;
  result.audit.breaches.insert(result.audit.breaches.end(), found.begin(), found.end());
  s.audit = result.audit;
}

}  // namespace

CommandResult Host::About() {
  HostState& s = *state_;
  // Cleared first, so text left by an earlier command cannot be taken for this one's answer.
  s.out_data = OutputData{};
  CommandResult result = RunCommand(s, kCmdAbout, nullptr);
  // The search is bounded by the buffer: a message that fills it without a terminator yields
  // kMessageSize characters instead of reading on.
  s.about_text.assign(s.out_data.return_msg,
                      std::find(s.out_data.return_msg, s.out_data.return_msg + kMessageSize, '\0'));
  return result;
}

CommandResult Host::GlobalSetup() {
  HostState& s = *state_;
  s.out_data = OutputData{};
  CommandResult result = RunCommand(s, kCmdGlobalSetup, nullptr);
  // The reported values are kept even when the command failed; the comparison below needs success
  // and a property list.
  s.version = s.out_data.version;
  s.out_flags = s.out_data.out_flags;
  s.out_flags2 = s.out_data.out_flags2;
  if (result.code == kErrNone && s.module->property_list()) {
    AddBreaches(s, result,
                CompareGlobalSetup(*s.module->property_list(), s.version,
                                   static_cast<std::uint32_t>(s.out_flags),
                                   static_cast<std::uint32_t>(s.out_flags2)));
  }
  return result;
}

CommandResult Host::ParamsSetup() {
  HostState& s = *state_;
  s.out_data = OutputData{};
  // AddParam appends to this table while the command runs, so it must be emptied before the call.
  // With params_ready false, a failed setup also leaves Render refusing.
  s.params.Clear();
  s.params_ready = false;
  CommandResult result = RunCommand(s, kCmdParamsSetup, nullptr);
  s.num_params = s.out_data.num_params;
  // The table has its final size only now, so the layer slots and the default values are set after
  // the command.
  s.render_layers.assign(s.params.size(), nullptr);
  s.params.ResetValues();
  if (result.code == kErrNone) {
    // The module's count includes the input layer: three added parameters make a table of four,
    // and num_params must then be 4.
    if (s.num_params != static_cast<std::int32_t>(s.params.size())) {
      AddBreaches(
          s, result,
          {"parameter count " + std::to_string(s.num_params) + ", but " +
           std::to_string(s.params.size() - 1) + " parameters were added after the input layer"});
    }
    // Set despite a count mismatch: that is a breach in the audit, and the parameters that were
    // added can still be rendered with.
    s.params_ready = true;
  }
  return result;
}

CommandResult Host::Setup() {
  CommandResult result = GlobalSetup();
  // ok() covers the audit too, so a breach in Global Setup stops here even when the module
  // returned no error.
  if (!result.ok()) return result;
  return ParamsSetup();
}

CommandResult Host::Send(std::int32_t command) {
  // The selector is cast without a range check, so numbers outside the Command enumerators reach
  // MainEntry as well.
  return RunCommand(*state_, static_cast<Command>(command), nullptr);
}

namespace {

// Compares the fields, not the value: 1/2 and 2/4 count as different, which merely makes Render
// rebuild a cached preview.
bool SameRatio(Ratio a, Ratio b) { return a.num == b.num && a.den == b.den; }

}  // namespace

CommandResult Host::Render(const OwnedImage& input, OwnedImage& output,
                           const RenderSettings& settings) {
  HostState& s = *state_;
  if (!s.params_ready) throw HostError("cannot render before a successful Params Setup");
  s.settings = settings;
  s.render_depth = output.depth();
  const Ratio fx = settings.downsample_x, fy = settings.downsample_y;
  // Either axis below full resolution makes it a preview; 1/1 and 3/3 both count as full.
  const bool preview = s.options.preview_layers && !(static_cast<std::uint32_t>(fx.num) == fx.den &&
                                                     static_cast<std::uint32_t>(fy.num) == fy.den);
  // A preview's layers are made from the full-size images, nearest pixel centre, bit for bit.
  std::optional<OwnedImage> small_input;
  if (preview) small_input = Downsample(input, fx, fy);
  // s.input will point at one of these images, so the optionals have to live until the command has
  // returned.
  const OwnedImage& given = small_input ? *small_input : input;
  // Layers reach the effect at the render's depth, as a host converts a project's layers.
  std::optional<OwnedImage> converted_input;
  // Conversion comes after downsampling, so a preview converts only the pixels it keeps.
  if (given.depth() != s.render_depth)
    converted_input = ConvertDepth(given, s.render_depth, given.layout());
  s.input = converted_input ? &*converted_input : &given;
  // The callbacks recognise an image by its tag and take its depth from there. The set is rebuilt
  // for each render from the input, the output and the layers below.
  s.known_tags.clear();
  s.known_tags.insert(s.input->record().host_reserved);
  s.known_tags.insert(output.record().host_reserved);
  s.render_layers.assign(s.params.size(), nullptr);
  // Index 0 is the input layer, which is served through s.input and needs no slot here.
  for (std::size_t i = 1; i < s.params.size(); ++i) {
    if (s.params[i].type != kParamLayer) continue;
    const LayerSource& layer = s.params.layer(i);
    std::shared_ptr<const OwnedImage> image;
    if (layer.kind == LayerSource::Kind::kInput) {
      // The aliasing constructor with an empty owner gives a pointer that owns nothing, so
      // dropping the slot never deletes the caller's image.
      image = std::shared_ptr<const OwnedImage>(std::shared_ptr<const OwnedImage>(), s.input);
    } else if (layer.kind == LayerSource::Kind::kImage && layer.image) {
      image = layer.image;
      if (preview) {
        s.preview_layers.resize(s.params.size());
        HostState::PreviewLayer& copy = s.preview_layers[i];
        // The preview copy is kept per parameter between renders and rebuilt only when the image
        // or a factor changes, so an animation does not downsample the same layer for each frame.
        if (copy.source != layer.image || !SameRatio(copy.x, fx) || !SameRatio(copy.y, fy)) {
          copy = {layer.image, fx, fy,
                  std::make_shared<const OwnedImage>(Downsample(*image, fx, fy))};
        }
        image = copy.image;
      }
      if (image->depth() != s.render_depth) {
        // Unlike the preview copy, a converted image is not kept: it is made anew in each render.
        image = std::make_shared<const OwnedImage>(
            ConvertDepth(*image, s.render_depth, image->layout()));
      }
    }
    // The tag is taken after downsampling and conversion, from the image the effect will really
    // see. A layer parameter without an image keeps a null slot.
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
  // The module gets a copy of the record: its pixels land in output, but changes to the record's
  // own fields do not.
  Image output_record = output.record();
  CommandResult result = RunCommand(s, kCmdRender, &output_record);
  // The state must not keep pointers to this call's images. A null s.input also makes
  // CheckoutParam refuse until the next render.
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
const std::vector<ParamInfo>& Host::params() const { return state_->params.params(); }

const ParamInfo& Host::Param(std::string_view name) const { return state_->params.Find(name); }
const ParamInfo& Host::Param(std::int32_t index) const { return state_->params.At(index); }

void Host::SetValue(std::int32_t index, Value value) {
  // A single key holds before and after its time, so one key at 0 is a constant value.
  SetKeyframes(index, {Keyframe{0.0, value}});
}

void Host::SetValue(std::string_view name, Value value) { SetValue(Param(name).index, value); }

void Host::SetKeyframes(std::int32_t index, std::vector<Keyframe> keys) {
  state_->params.SetKeyframes(index, std::move(keys));
}

void Host::SetLayer(std::int32_t index, LayerSource layer) {
  state_->params.SetLayer(index, std::move(layer));
}

void Host::SetLayer(std::string_view name, LayerSource layer) {
  SetLayer(Param(name).index, std::move(layer));
}

void Host::ResetValues() { state_->params.ResetValues(); }

Value Host::ValueAt(std::int32_t index, double time, std::int32_t layer_width,
                    std::int32_t layer_height) const {
  Param(index);
  return state_->params.ValueAt(index, time, layer_width, layer_height);
}

void Host::AddFault(const Fault& fault) { state_->faults.Add(fault); }

void Host::RefuseSuite(std::string name, std::int32_t version, ErrorCode code) {
  state_->faults.RefuseSuite(std::move(name), version, code);
}

void Host::SetUserAbort(UserAbort abort) { state_->faults.SetUserAbort(abort); }
void Host::ClearFaults() { state_->faults.Clear(); }

const Observations& Host::observations() const { return state_->obs; }
const Audit& Host::last_audit() const { return state_->audit; }
EffectRef Host::effect_ref() const { return state_->ref(); }

}  // namespace vadozadi::refhost
