// SPDX-License-Identifier: MIT
// The scripted host: callbacks that record themselves, answer as scripted and audit releases.
#include "tests/support/scripted_host.h"

#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <new>
#include <sstream>
#include <stdexcept>

#include "host/entry_point.h"

namespace vadozadi::test {
namespace {

// Plays the host for an effect under test: the constructor fills the callback tables and input
// data, and the effect calls back through them. Plain function pointers carry no object, so each
// callback finds its ScriptedHost through this thread's pointer. A typical callback records the
// call, asks Scripted whether a rule overrides the answer, and otherwise does simple deterministic
// work. Counts of suites, parameters and worlds still held build up along the way, and Leaks
// reports what was not returned.
thread_local ScriptedHost* current_host = nullptr;

std::string SuiteKey(const std::string& name, std::int32_t version) {
  return name + ", " + std::to_string(version);
}

// Copies the four bytes in memory order, so the text follows the byte order of the stored value.
std::string FormatName(PixelFormat format) {
  std::string name(4, ' ');
  std::memcpy(name.data(), &format, 4);
  return name;
}

}  // namespace

// Throws on a thread that has no host, such as a worker thread calling a host callback, since the
// pointer is thread-local.
ScriptedHost& CurrentHost() {
  if (current_host == nullptr) throw std::logic_error("no scripted host on this thread");
  return *current_host;
}

// Any format other than the two named ones counts as 4 bytes a pixel.
std::int32_t BytesPerPixel(PixelFormat format) {
  if (format == kPixelFormat16) return 8;
  if (format == kPixelFormatFloat) return 16;
  return 4;
}

// ---------------------------------------------------------------------------------------
// The callbacks, all finding their host through the thread's current one.

struct HostCallbacks {
  // A wrong ref does not fail the call; it only marks the text, so a test comparing call texts
  // sees it.
  static void CheckRef(ScriptedHost& host, EffectRef ref, std::string& text) {
    if (ref != host.effect_ref()) text += " [foreign effect ref]";
  }

  // The answer of a call that has nothing to do but answer: the scripted code, else 0.
  static ErrorCode Answer(ScriptedHost& host, HostCallKind kind) {
    ErrorCode code = 0;
    host.Scripted(kind, &code);
    return code;
  }

  static ErrorCode Checkout(EffectRef ref, std::int32_t index, std::int32_t time,
                            std::int32_t time_step, std::uint32_t time_scale, ParamDef* param) {
    ScriptedHost& host = CurrentHost();
    std::string text = "checkout(" + std::to_string(index) + ")";
    CheckRef(host, ref, text);
    // Recorded before any rule is consulted, so a call that is made to fail or throw still appears
    // in calls.
    host.Record(HostCallKind::kCheckout, text, {index, time, time_step, time_scale}, param);
    ErrorCode code = 0;
    // A scripted answer returns before the parameter is filled or counted as out, so the caller
    // owes no checkin for it.
    if (host.Scripted(HostCallKind::kCheckout, &code)) return code;
    if (index < 0 || index >= static_cast<std::int32_t>(host.values.size())) return 13;
    param->id = index;
    param->param_type = host.param_records[static_cast<std::size_t>(index)].param_type;
    // The value comes from values, while the type comes from param_records. A test that changes a
    // value through the setters therefore sees it only in what is checked out, not in the params
    // array handed to the entry point.
    param->u = host.values[static_cast<std::size_t>(index)];
    ++host.params_out_[index];
    return 0;
  }

  static ErrorCode Checkin(EffectRef ref, ParamDef* param) {
    ScriptedHost& host = CurrentHost();
    std::string text = "checkin(" + std::to_string(param->id) + ")";
    CheckRef(host, ref, text);
    host.Record(HostCallKind::kCheckin, text, {param->id}, param);
    auto out = host.params_out_.find(param->id);
    // The count stops at zero. It drops before the scripted answer is looked up, so a checkin told
    // to fail still counts as given back.
    if (out != host.params_out_.end() && out->second > 0) --out->second;
    return Answer(host, HostCallKind::kCheckin);
  }

  static ErrorCode AddParam(EffectRef ref, std::int32_t index, ParamDef* def) {
    ScriptedHost& host = CurrentHost();
    std::string text = "add_param(" + std::to_string(index) + ", " + std::to_string(def->id) +
                       ", " + std::string(def->name) + ")";
    CheckRef(host, ref, text);
    host.Record(HostCallKind::kAddParam, text, {index, def->id}, def);
    // Appends the position this definition is about to take in added, so args reads index, id,
    // position. It has to run before the push_back, or the position would be one too high.
    host.calls.back().args.push_back(static_cast<std::int64_t>(host.added.size()));
    host.added.push_back(*def);
    return Answer(host, HostCallKind::kAddParam);
  }

  static ErrorCode Progress(EffectRef ref, std::int32_t done, std::int32_t total) {
    ScriptedHost& host = CurrentHost();
    std::string text = "progress(" + std::to_string(done) + ", " + std::to_string(total) + ")";
    CheckRef(host, ref, text);
    host.Record(HostCallKind::kProgress, text, {done, total});
    return Answer(host, HostCallKind::kProgress);
  }

  // Deterministic sampling: the source pixel under the point, clamped to the image.
  template <class Pixel>
  static ErrorCode Sample(HostCallKind kind, const char* name, EffectRef ref, Fixed x, Fixed y,
                          const SamplingRecord* params, Pixel* dst) {
    ScriptedHost& host = CurrentHost();
    std::string text = name;
    CheckRef(host, ref, text);
    // The record pointer is kept next to the values read from it, so a test can check both which
    // record was passed and what it held at the time of the call.
    host.Record(kind, text, {x, y, params->x_radius, params->y_radius, params->area}, params);
    ErrorCode code = 0;
    if (host.Scripted(kind, &code)) return code;
    const Image& src = params->source != nullptr ? *params->source : host.input.image;
    // Fixed has 16 fraction bits, and the shift rounds down: 2.75 gives pixel 2, and -0.5 gives
    // -1, which the clamp below turns into 0.
    std::int32_t px = x >> 16;
    std::int32_t py = y >> 16;
    px = px < 0 ? 0 : (px >= src.width ? src.width - 1 : px);
    py = py < 0 ? 0 : (py >= src.height ? src.height - 1 : py);
    // The source must hold pixels of the type Pixel, since the column step is sizeof(Pixel);
    // row_bytes may be negative for a bottom-up image.
    std::memcpy(dst,
                static_cast<const std::byte*>(src.data) +
                    static_cast<std::ptrdiff_t>(py) * src.row_bytes +
                    static_cast<std::ptrdiff_t>(px) * static_cast<std::ptrdiff_t>(sizeof(Pixel)),
                sizeof(Pixel));
    return 0;
  }
  static ErrorCode Sample8(EffectRef ref, Fixed x, Fixed y, const SamplingRecord* p, Pixel8* d) {
    return Sample(HostCallKind::kSample8, "sample8", ref, x, y, p, d);
  }
  static ErrorCode Sample16(EffectRef ref, Fixed x, Fixed y, const SamplingRecord* p, Pixel16* d) {
    return Sample(HostCallKind::kSample16, "sample16", ref, x, y, p, d);
  }
  static ErrorCode SampleFloat(EffectRef ref, Fixed x, Fixed y, const SamplingRecord* p,
                               PixelF* d) {
    return Sample(HostCallKind::kSampleFloat, "sample_float", ref, x, y, p, d);
  }

  // Scale to fit by nearest pixel.
  static ErrorCode Copy(EffectRef ref, const Image* src, Image* dst, const Rect* src_rect,
                        const Rect* dst_rect) {
    ScriptedHost& host = CurrentHost();
    std::string text = "copy(" + host.NameOf(src) + ", " + host.NameOf(dst) + ", " +
                       (src_rect == nullptr ? "null" : "rect") + ", " +
                       (dst_rect == nullptr ? "null" : "rect") + ")";
    CheckRef(host, ref, text);
    host.Record(HostCallKind::kCopy, text);
    ErrorCode code = 0;
    if (host.Scripted(HostCallKind::kCopy, &code)) return code;
    // Both images must be in the host's own format, as the pixel size is taken from there and not
    // from the images.
    const std::int32_t bpp = BytesPerPixel(host.format_);
    for (std::int32_t y = 0; y < dst->height; ++y) {
      for (std::int32_t x = 0; x < dst->width; ++x) {
        // Rounds down to the source pixel: from 4 columns to 2, x = 1 reads column 2. The product
        // is formed in 64 bits so that large sizes do not overflow. The rectangles show up in the
        // text only; the whole source is mapped onto the whole destination.
        const std::int64_t sx = static_cast<std::int64_t>(x) * src->width / dst->width;
        const std::int64_t sy = static_cast<std::int64_t>(y) * src->height / dst->height;
        std::memcpy(static_cast<std::byte*>(dst->data) +
                        static_cast<std::ptrdiff_t>(y) * dst->row_bytes + x * bpp,
                    static_cast<const std::byte*>(src->data) + sy * src->row_bytes + sx * bpp,
                    static_cast<std::size_t>(bpp));
      }
    }
    return 0;
  }

  static double SquareRoot(double value) {
    // Recorded but not passed to Scripted, so a rule for this kind has no effect.
    CurrentHost().Record(HostCallKind::kSquareRoot, "square_root");
    return std::sqrt(value);
  }

  static std::int32_t Print(char* buffer, const char* format, ...) {
    ScriptedHost& host = CurrentHost();
    // The text holds the format string as passed, not the formatted result, and the pointer is the
    // caller's buffer.
    host.Record(HostCallKind::kPrint, std::string("print(") + format + ")", {}, buffer);
    std::va_list args;
    va_start(args, format);
    const int written = std::vsprintf(buffer, format, args);
    va_end(args);
    return written;
  }

  // Tries the scripted rules first, then a refusal by name, then a null table, then the suites on
  // offer. When several are set up for one suite, the earliest in that order decides.
  static ErrorCode Acquire(const char* name, std::int32_t version, const void** suite) {
    ScriptedHost& host = CurrentHost();
    const std::string key = SuiteKey(name, version);
    host.Record(HostCallKind::kAcquire, "acquire(" + key + ")", {version});
    ErrorCode code = 0;
    if (host.Scripted(HostCallKind::kAcquire, &code)) return code;
    if (auto refused = host.refused_.find(key); refused != host.refused_.end()) {
      return refused->second;
    }
    // Reports success with a null table and counts nothing as out, so releasing such a suite is
    // marked as not acquired.
    if (host.null_suites_.count(key) != 0) {
      *suite = nullptr;
      return 0;
    }
    // Built anew on each call because the entries point at this host's own tables. Name and
    // version are one key, so a known name with another version is not found and gets 9.
    const std::map<std::string, const void*> offered{
        {SuiteKey(kWorldSuiteName, kWorldSuiteVersion), &host.world_suite},
        {SuiteKey(kIterate8SuiteName, kIterateSuiteVersion), &host.iterate8_suite},
        {SuiteKey(kIterate16SuiteName, kIterateSuiteVersion), &host.iterate16_suite},
        {SuiteKey(kIterateFloatSuiteName, kIterateSuiteVersion), &host.iterate_float_suite},
        {SuiteKey(kSamplingFloatSuiteName, kSamplingFloatSuiteVersion), &host.sampling_float_suite},
    };
    const auto found = offered.find(key);
    if (found == offered.end()) return 9;
    *suite = found->second;
    // Not counted as out: a release of it is marked as a release of nothing acquired.
    if (auto refused = host.refused_with_table_.find(key);
        refused != host.refused_with_table_.end()) {
      return refused->second;
    }
    // Only a plain success is counted, and each needs its own release: two acquires of a suite and
    // one release leave 1 for Leaks.
    ++host.suites_out_[key];
    return 0;
  }

  static ErrorCode Release(const char* name, std::int32_t version) {
    ScriptedHost& host = CurrentHost();
    const std::string key = SuiteKey(name, version);
    host.Record(HostCallKind::kRelease, "release(" + key + ")", {version});
    auto out = host.suites_out_.find(key);
    // An unmatched release changes no count and can still be answered with success; the mark on
    // the recorded text is what shows it.
    if (out == host.suites_out_.end() || out->second == 0) {
      host.calls.back().text += " [not acquired]";
    } else {
      --out->second;
    }
    return Answer(host, HostCallKind::kRelease);
  }

  static ErrorCode NewWorld(EffectRef ref, std::int32_t width, std::int32_t height,
                            std::uint8_t clear, PixelFormat format, Image* world) {
    ScriptedHost& host = CurrentHost();
    std::string text = "new_world(" + std::to_string(width) + ", " + std::to_string(height) + ", " +
                       std::to_string(clear) + ", " + FormatName(format) + ")";
    CheckRef(host, ref, text);
    host.Record(HostCallKind::kNewWorld, text, {width, height, clear, format});
    ErrorCode code = 0;
    if (host.Scripted(HostCallKind::kNewWorld, &code)) return code;
    // Poison: every float of an unwritten cell reads NaN.
    ImageBuffer image = ImageBuffer::Make(BytesPerPixel(format), width, height, 12,
                                          clear != 0 ? std::byte{0} : std::byte{0xFF});
    // Moving the buffer keeps its heap block, so image.data stays valid in its new place. worlds
    // and world_live grow together and share their indices.
    host.worlds.push_back(std::move(image));
    host.world_live.push_back(true);
    ImageBuffer& owned = host.worlds.back();
    *world = owned.image;
    // Stores the 1-based number of the world, so the first gets 1 and 0 can mean that this host
    // did not allocate it. DisposeWorld goes by this number, which still works when data is null.
    world->host_reserved = reinterpret_cast<void*>(static_cast<std::uintptr_t>(host.worlds.size()));
    // The call succeeds and the world counts as live, so the caller has to dispose it even though
    // it got no pixels.
    if (host.worlds_without_pixels) world->data = nullptr;
    return 0;
  }

  static ErrorCode DisposeWorld(EffectRef ref, Image* world) {
    ScriptedHost& host = CurrentHost();
    std::string text = "dispose_world(" + host.NameOf(world) + ")";
    CheckRef(host, ref, text);
    host.Record(HostCallKind::kDisposeWorld, text);
    const auto number = reinterpret_cast<std::uintptr_t>(world->host_reserved);
    // Zero, a number beyond the last world and a world already disposed are all marked. The zero
    // test must come first, because number - 1 would wrap around.
    if (number == 0 || number > host.worlds.size() || !host.world_live[number - 1]) {
      host.calls.back().text += " [not allocated]";
    } else {
      // Only the flag changes. The bytes stay in worlds, so a test can still look at the pixels
      // and NameOf can still name the world after disposal.
      host.world_live[number - 1] = false;
    }
    return Answer(host, HostCallKind::kDisposeWorld);
  }

  static ErrorCode PixelFormatOf(const Image* world, PixelFormat* format) {
    ScriptedHost& host = CurrentHost();
    host.Record(HostCallKind::kPixelFormat, "pixel_format(" + host.NameOf(world) + ")");
    ErrorCode code = 0;
    if (host.Scripted(HostCallKind::kPixelFormat, &code)) return code;
    // With writes_format off, the call returns success and leaves the caller's variable as it was.
    // Otherwise the answer is reported_format, which a test may set apart from the real format of
    // the world.
    if (host.writes_format) *format = host.reported_format;
    return 0;
  }

  // Runs the pixel function over the whole destination on the calling thread, row by row, so the
  // order of calls is fixed. The area and the progress range are recorded but do not limit the
  // loop. A source, when given, must be at least as large as the destination, as both are read at
  // the same x and y.
  template <class Pixel>
  static ErrorCode Iterate(HostCallKind kind, const char* name, InputData* in_data,
                           std::int32_t progress_base, std::int32_t progress_final, Image* src,
                           const Rect* area, void* refcon, IteratePixelFunction<Pixel> pix_fn,
                           Image* dst) {
    ScriptedHost& host = CurrentHost();
    std::string text = std::string(name) + "(" + std::to_string(progress_base) + ", " +
                       std::to_string(progress_final) + ", " +
                       (src == nullptr ? "null" : host.NameOf(src)) + ", " +
                       (area == nullptr ? "null" : "area") + ", " + host.NameOf(dst) + ")";
    if (in_data != &host.in_data) text += " [foreign in_data]";
    host.Record(kind, text, {progress_base, progress_final}, reinterpret_cast<const void*>(pix_fn));
    // Adds refcon as the third argument, after the two progress values; the function pointer is
    // kept in the record's pointer.
    host.calls.back().args.push_back(
        static_cast<std::int64_t>(reinterpret_cast<std::intptr_t>(refcon)));
    ErrorCode code = 0;
    if (host.Scripted(kind, &code)) return code;
    // Runs after the scripted answer and before the first pixel, so a test can inspect or change
    // what refcon points to while the iteration is under way. A call overridden by a rule does not
    // get here.
    if (host.on_iterate) host.on_iterate(refcon);
    for (std::int32_t y = 0; y < dst->height; ++y) {
      for (std::int32_t x = 0; x < dst->width; ++x) {
        auto* out = reinterpret_cast<Pixel*>(
            static_cast<std::byte*>(dst->data) + static_cast<std::ptrdiff_t>(y) * dst->row_bytes +
            static_cast<std::ptrdiff_t>(x) * static_cast<std::ptrdiff_t>(sizeof(Pixel)));
        // Without a source, input and output are the same pixel, so the function sees the
        // destination's old contents as its input.
        Pixel* in = out;
        if (src != nullptr) {
          in = reinterpret_cast<Pixel*>(
              static_cast<std::byte*>(src->data) + static_cast<std::ptrdiff_t>(y) * src->row_bytes +
              static_cast<std::ptrdiff_t>(x) * static_cast<std::ptrdiff_t>(sizeof(Pixel)));
        }
        // Counted before the call, so the pixel that stops the loop is included: an error on the
        // fifth pixel leaves 5 here.
        ++host.pixel_calls;
        const ErrorCode pixel_code = pix_fn(refcon, x, y, in, out);
        // The first nonzero code ends the loop and becomes the suite call's result; pixels already
        // written stay written.
        if (pixel_code != 0) return pixel_code;
      }
    }
    return 0;
  }
  static ErrorCode Iterate8(InputData* d, std::int32_t b, std::int32_t f, Image* s, const Rect* a,
                            void* r, IteratePixelFunction<Pixel8> fn, Image* o) {
    return Iterate(HostCallKind::kIterate8, "iterate8", d, b, f, s, a, r, fn, o);
  }
  static ErrorCode Iterate16(InputData* d, std::int32_t b, std::int32_t f, Image* s, const Rect* a,
                             void* r, IteratePixelFunction<Pixel16> fn, Image* o) {
    return Iterate(HostCallKind::kIterate16, "iterate16", d, b, f, s, a, r, fn, o);
  }
  static ErrorCode IterateFloat(InputData* d, std::int32_t b, std::int32_t f, Image* s,
                                const Rect* a, void* r, IteratePixelFunction<PixelF> fn, Image* o) {
    return Iterate(HostCallKind::kIterateFloat, "iterate_float", d, b, f, s, a, r, fn, o);
  }
};

// ---------------------------------------------------------------------------------------

ScriptedHost::ScriptedHost(PixelFormat format, std::int32_t width, std::int32_t height)
    : format_(format), previous_(current_host) {
  // Replaces the host that was current on this thread, which previous_ remembers. Nested hosts
  // must be destroyed in reverse order of construction, or the pointer comes back to the wrong
  // one.
  current_host = this;
  inter = {&HostCallbacks::Checkout, &HostCallbacks::Checkin, &HostCallbacks::AddParam,
           &HostCallbacks::Progress};
  utils = {&HostCallbacks::Sample8, &HostCallbacks::Sample16, &HostCallbacks::Copy,
           &HostCallbacks::SquareRoot, &HostCallbacks::Print};
  basic = {&HostCallbacks::Acquire, &HostCallbacks::Release};
  world_suite = {&HostCallbacks::NewWorld, &HostCallbacks::DisposeWorld,
                 &HostCallbacks::PixelFormatOf};
  iterate8_suite = {&HostCallbacks::Iterate8};
  iterate16_suite = {&HostCallbacks::Iterate16};
  iterate_float_suite = {&HostCallbacks::IterateFloat};
  sampling_float_suite = {&HostCallbacks::SampleFloat};
  reported_format = format;

  const std::int32_t bpp = BytesPerPixel(format);
  // Each buffer gets a different row padding (8, 4 and 0 bytes), so using one image's row_bytes
  // for another shows up. The output starts as 0xEE, so pixels the effect did not write can be
  // recognised.
  input = ImageBuffer::Make(bpp, width, height, 8);
  output = ImageBuffer::Make(bpp, width, height, 4, std::byte{0xEE});
  flow = ImageBuffer::Make(bpp, width, height, 0);
  if (format == kPixelFormatFloat) output.image.flags = 0;

  in_data.inter = &inter;
  in_data.utils = &utils;
  // The ref is this object's address, the value CheckRef compares against in the callbacks.
  in_data.effect_ref = reinterpret_cast<EffectRef>(this);
  in_data.quality = kQualityLow;
  in_data.current_time = 100;
  in_data.time_step = 1;
  in_data.time_scale = 24;
  in_data.downsample_x = {1, 1};
  in_data.downsample_y = {1, 1};
  in_data.pixel_aspect_ratio = {1, 1};
  in_data.basic_suite = &basic;

  // The records as a host holds them: the input layer first, then the seven parameters with
  // their defaults.
  param_records.assign(8, ParamDef{});
  // Indices match param_records, and both have to keep eight entries, since checkout uses one
  // index for the two of them.
  values.assign(8, ParamValue{});
  const std::int32_t types[8] = {kParamLayer, kParamLayer, kParamPopup, kParamSlider,
                                 kParamPoint, kParamPoint, kParamAngle, kParamPopup};
  for (std::int32_t i = 0; i < 8; ++i) {
    param_records[static_cast<std::size_t>(i)].id = i;
    param_records[static_cast<std::size_t>(i)].param_type = types[i];
  }
  // The input image reaches the effect through the params array, not through values, so a checkout
  // of index 0 does not deliver it.
  param_records[0].u.layer.image = input.image;
  SetPopup(2, 5);
  SetFixed(3, 4 * kFixedOne);
  // The two points sit at a quarter and three quarters of the size: a width of 64 puts them at x =
  // 16 and x = 48.
  SetPoint(4, width * kFixedOne / 4, height * kFixedOne / 4);
  SetPoint(5, width * kFixedOne * 3 / 4, height * kFixedOne * 3 / 4);
  SetFixed(6, 0);
  SetPopup(7, 1);
  ClearFlowLayer();
  // params points into param_records, so that vector must not be resized afterwards.
  for (ParamDef& record : param_records) params.push_back(&record);
}

ScriptedHost::~ScriptedHost() { current_host = previous_; }

// Calls the real entry point on this host's own data. out_data is kept from one command to the
// next, so what an earlier command wrote is still there for a later one.
ErrorCode ScriptedHost::Send(std::int32_t cmd) {
  return vadozadi::MainEntry(cmd, &in_data, &out_data, params.data(), OutputImage(), nullptr);
}

// Builds the context directly, for tests that skip the entry point. It points into this host,
// which therefore has to outlive it. The pixel format starts as unknown, and the quality flag is
// computed here, so in_data.quality must be set before the call.
RenderContext ScriptedHost::MakeRenderContext() {
  return RenderContext{&in_data,
                       &out_data,
                       params.data(),
                       OutputImage(),
                       &param_records[0].u.layer.image,
                       nullptr,
                       SuiteCache(&basic),
                       kPixelFormatUnknown,
                       in_data.quality == kQualityHigh};
}

void ScriptedHost::SetFixed(std::int32_t index, Fixed value) {
  ParamValue& v = values[static_cast<std::size_t>(index)];
  // Clears the whole value first, so nothing from an earlier setter stays behind in bytes this one
  // does not write.
  v = ParamValue{};
  std::memcpy(v.bytes, &value, sizeof value);
}

void ScriptedHost::SetPoint(std::int32_t index, Fixed x, Fixed y) {
  ParamValue& v = values[static_cast<std::size_t>(index)];
  v = ParamValue{};
  v.point.x_value = x;
  v.point.y_value = y;
}

void ScriptedHost::SetPopup(std::int32_t index, std::int32_t value) {
  ParamValue& v = values[static_cast<std::size_t>(index)];
  v = ParamValue{};
  v.popup.value = value;
}

void ScriptedHost::SetFlowLayer(ImageBuffer image) {
  // The value set below refers to the pixels now owned by flow, so replacing flow directly would
  // leave it pointing at the old ones.
  flow = std::move(image);
  values[1] = ParamValue{};
  values[1].layer.image = flow.image;
}

// Resets only what a checkout returns; the flow buffer keeps its pixels, and NameOf still
// recognises them.
void ScriptedHost::ClearFlowLayer() {
  values[1] = ParamValue{};
  values[1].layer.dephault = -1;
}

void ScriptedHost::FailCall(HostCallKind kind, int nth, ErrorCode code) {
  rules_.push_back(Rule{kind, nth, code, false});
}

// The code of 0 is not used, because Scripted throws before it would read it.
void ScriptedHost::ThrowBadAlloc(HostCallKind kind, int nth) {
  rules_.push_back(Rule{kind, nth, 0, true});
}

void ScriptedHost::OmitSuite(const std::string& name, std::int32_t version, ErrorCode code) {
  refused_[SuiteKey(name, version)] = code;
}

void ScriptedHost::NullSuite(const std::string& name, std::int32_t version) {
  null_suites_[SuiteKey(name, version)] = true;
}

// Unlike OmitSuite, the caller gets both a valid table pointer and an error code, which tests that
// the code is checked and not just the pointer.
void ScriptedHost::RefuseSuiteWithTable(const std::string& name, std::int32_t version,
                                        ErrorCode code) {
  refused_with_table_[SuiteKey(name, version)] = code;
}

bool ScriptedHost::Scripted(HostCallKind kind, ErrorCode* code) {
  // Counts calls per kind, whether or not a rule matches, so it must run exactly once per
  // callback. A rule with nth 2 lets the first call through and takes the second; nth 0 takes each
  // call of its kind. The first matching rule in the order of adding wins.
  const int count = ++counts_[kind];
  for (const Rule& rule : rules_) {
    if (rule.kind != kind || (rule.nth != 0 && rule.nth != count)) continue;
    // The exception leaves through the callback into the effect, imitating a host call that runs
    // out of memory.
    if (rule.throw_bad_alloc) throw std::bad_alloc();
    *code = rule.code;
    return true;
  }
  return false;
}

void ScriptedHost::Record(HostCallKind kind, std::string text, std::vector<std::int64_t> args,
                          const void* pointer) {
  calls.push_back(HostCall{kind, std::move(text), std::move(args), pointer});
}

std::vector<std::string> ScriptedHost::CallTexts() const {
  std::vector<std::string> texts;
  for (const HostCall& call : calls) texts.push_back(call.text);
  return texts;
}

std::vector<std::string> ScriptedHost::LastCallTexts(std::size_t count) const {
  std::vector<std::string> texts = CallTexts();
  // With fewer calls than asked for, all of them are returned.
  if (texts.size() > count)
    texts.erase(texts.begin(), texts.end() - static_cast<std::ptrdiff_t>(count));
  return texts;
}

// The pointers refer to entries of calls itself, so they must not be used after those entries are
// gone or moved.
std::vector<const HostCall*> ScriptedHost::CallsOf(HostCallKind kind) const {
  std::vector<const HostCall*> found;
  for (const HostCall& call : calls) {
    if (call.kind == kind) found.push_back(&call);
  }
  return found;
}

// Returns an empty string when everything was given back. Otherwise each item ends in a semicolon,
// as in "world2 not disposed; ", where worlds are numbered from 1 as in NameOf.
std::string ScriptedHost::Leaks() const {
  std::ostringstream leaks;
  for (const auto& [key, count] : suites_out_) {
    if (count != 0) leaks << "suite (" << key << ") x" << count << "; ";
  }
  for (const auto& [index, count] : params_out_) {
    if (count != 0) leaks << "parameter " << index << " checked out x" << count << "; ";
  }
  for (std::size_t i = 0; i < world_live.size(); ++i) {
    if (world_live[i]) leaks << "world" << i + 1 << " not disposed; ";
  }
  return leaks.str();
}

ErrorCode ScriptedHost::Register(void* host_ptr, const char* name, const char* match_name,
                                 const char* category, const char* entry_point_name,
                                 std::int32_t kind, std::int32_t api_major, std::int32_t api_minor,
                                 std::int32_t reserved_info, const char* support_url) {
  ScriptedHost& host = CurrentHost();
  // The host pointer is written as a word, not an address, so the text is the same in each run and
  // can be compared whole.
  std::ostringstream text;
  text << "register(" << (host_ptr == &host ? "host" : "?") << ", " << name << ", " << match_name
       << ", " << category << ", " << entry_point_name << ", " << kind << ", " << api_major << ", "
       << api_minor << ", " << reserved_info << ", " << support_url << ")";
  host.Record(HostCallKind::kRegister, text.str(), {kind, api_major, api_minor, reserved_info});
  // The answer is a plain field and not a scripted rule, so FailCall does not affect registration.
  return host.register_result;
}

std::string ScriptedHost::NameOf(const Image* image) const {
  if (image == nullptr) return "null";
  // Has to come before the comparisons, or an image without pixels would match any buffer whose
  // data is null as well.
  if (image->data == nullptr) return "no-pixels";
  if (image->data == input.image.data) return "input";
  if (image->data == output.image.data) return "output";
  if (image->data == flow.image.data) return "flow";
  // Matches by pixel address, so a copy of the Image struct gets the same name as the original.
  for (std::size_t i = 0; i < worlds.size(); ++i) {
    if (image->data == worlds[i].image.data) return "world" + std::to_string(i + 1);
  }
  return "unknown";
}

}  // namespace vadozadi::test
