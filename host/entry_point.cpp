// SPDX-License-Identifier: MIT
// Command dispatch, the About text, Global Setup, and the boundary where exceptions become codes.
#include "host/entry_point.h"

#include <cstring>
#include <new>

#include "engine/cpu_features.h"
#include "engine/frame_pipeline.h"
#include "hostapi/identity.h"
#include "hostapi/parameter_set.h"
#include "hostapi/resource_holders.h"

namespace vadozadi {
namespace {

// Room for every fixed part of the About text, two numbers and 255 characters taken over
// from the host's message buffer.
constexpr std::size_t kAboutBufferSize = 1024;
static_assert(sizeof kAboutFormat + sizeof kProductFamily + sizeof kEffectName +
                  sizeof kPlatformName + sizeof kCopyrightLine + sizeof kDescription + 2 + 2 * 11 +
                  (kMessageSize - 1) <
              kAboutBufferSize);

ErrorCode About(const InputData* in_data, OutputData* out_data) {
  if (in_data == nullptr || out_data == nullptr || in_data->utils == nullptr ||
      in_data->utils->formatted_print == nullptr) {
    return kErrInternal;
  }
  char text[kAboutBufferSize] = {};
  in_data->utils->formatted_print(text, kAboutFormat, kProductFamily, kEffectName,
                                  static_cast<int>(kMajorVersion), static_cast<int>(kMinorVersion),
                                  kPlatformName, kAboutNotice, out_data->return_msg);
  text[kMessageSize - 1] = '\0';
  in_data->utils->formatted_print(out_data->return_msg, "%s", text);
  return kErrNone;
}

ErrorCode GlobalSetup(OutputData* out_data) {
  if (out_data == nullptr) return kErrInternal;
  out_data->version = kEffectVersion;
  out_data->out_flags2 |= kEffectOutFlags2;
  out_data->out_flags |= kEffectOutFlags;
  return kErrNone;
}

ErrorCode ParamsSetup(const InputData* in_data, OutputData* out_data) {
  if (in_data == nullptr || out_data == nullptr || in_data->inter == nullptr ||
      in_data->inter->add_param == nullptr) {
    return kErrInternal;
  }
  return AddParameterSet(*in_data, *out_data);
}

// Everything a render calls through whatever its depth, so no callback is ever null when used.
bool CanRender(const InputData* in_data, ParamDef* const* params) {
  if (in_data == nullptr || params == nullptr || params[kParamInputLayer] == nullptr) {
    return false;
  }
  const InteractCallbacks* inter = in_data->inter;
  const UtilCallbacks* utils = in_data->utils;
  const BasicSuite* basic = in_data->basic_suite;
  return inter != nullptr && inter->checkout_param != nullptr && inter->checkin_param != nullptr &&
         inter->progress != nullptr && utils != nullptr && utils->copy != nullptr &&
         utils->square_root != nullptr &&
         (basic == nullptr || (basic->acquire_suite != nullptr && basic->release_suite != nullptr));
}

ErrorCode Render(InputData* in_data, OutputData* out_data, ParamDef* params[], Image* output) {
  if (!CanRender(in_data, params)) return kErrInternal;
  // The suite cache's constructor throws 516 for a missing basic suite before anything else.
  RenderContext context{in_data,
                        out_data,
                        params,
                        output,
                        &params[kParamInputLayer]->u.layer.image,
                        nullptr,
                        SuiteCache(in_data->basic_suite),
                        kPixelFormatUnknown,
                        in_data->quality == kQualityHigh,
                        DetectSmoothingPath()};
  return RenderFrame(context);
  // The context's suite cache releases every suite of the render as it goes out of scope.
}

}  // namespace

ErrorCode MainEntry(std::int32_t cmd, InputData* in_data, OutputData* out_data, ParamDef* params[],
                    Image* output, void* /*extra*/) noexcept {
  try {
    switch (cmd) {
      case kCmdAbout:
        return About(in_data, out_data);
      case kCmdGlobalSetup:
        return GlobalSetup(out_data);
      case kCmdParamsSetup:
        return ParamsSetup(in_data, out_data);
      case kCmdRender:
        return Render(in_data, out_data, params, output);
      default:
        return kErrNone;
    }
  } catch (const std::bad_alloc&) {
    return kErrOutOfMemory;
  } catch (const ThrownErrorCode& error) {
    return error.code;
  } catch (const std::int32_t code) {
    // An error code thrown bare, by a host callback for instance, travels like ours.
    return code;
  } catch (...) {
    return kErrInternal;
  }
}

}  // namespace vadozadi
