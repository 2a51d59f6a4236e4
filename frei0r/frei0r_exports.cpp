// SPDX-License-Identifier: MIT
// The frei0r functions that vadozadi.so exports; they hold no state beyond each instance, and
// nothing thrown inside leaves them: a host written in C cannot catch it.
// frei0r.h declares its functions without C linkage of its own.
extern "C" {
#include <frei0r.h>
}

#include <new>
#include <string>

#include "frei0r/filter_instance.h"
#include "frei0r/filter_messages.h"
#include "frei0r/filter_parameters.h"

// Everything else is hidden and the version script keeps it so.
#define VADOZADI_FREI0R_EXPORT __attribute__((visibility("default")))

namespace {

using vadozadi::frei0r::FilterInstance;
using vadozadi::frei0r::kFilterParamCount;
using vadozadi::frei0r::kFilterParams;

// Points reach the effect as Fixed pixels, so a frame side must fit one.
constexpr auto kMaxFrameSide = static_cast<unsigned>(vadozadi::frei0r::kFixedLimit);
static_assert(kMaxFrameSide == 32767, "the line for a refused size names the limit");

// The line for a construct call that made no instance; the host reports the null instance in
// its own words, this says why. No instance keeps count, so each such call has its line.
void TellNoInstance(unsigned width, unsigned height, const char* cause) noexcept {
  try {
    vadozadi::frei0r::MessageLog log;
    log.Tell(0, "vadozadi: no instance for a frame of " + std::to_string(width) + " x " +
                    std::to_string(height) + " pixels: " + cause);
  } catch (...) {
    // No memory for the line: the null instance is all the host learns.
  }
}

FilterInstance* AsInstance(f0r_instance_t instance) {
  return static_cast<FilterInstance*>(instance);
}

}  // namespace

extern "C" {

VADOZADI_FREI0R_EXPORT int f0r_init(void) { return 1; }

VADOZADI_FREI0R_EXPORT void f0r_deinit(void) {}

VADOZADI_FREI0R_EXPORT void f0r_get_plugin_info(f0r_plugin_info_t* info) {
  if (info == nullptr) return;
  info->name = "vadozadi";
  info->author = "Vadozadi contributors";
  info->plugin_type = F0R_PLUGIN_TYPE_FILTER;
  info->color_model = F0R_COLOR_MODEL_RGBA8888;
  info->frei0r_version = FREI0R_MAJOR_VERSION;
  info->major_version = vadozadi::frei0r::kFilterMajorVersion;
  info->minor_version = vadozadi::frei0r::kFilterMinorVersion;
  info->num_params = kFilterParamCount;
  info->explanation =
      "QK Vadozadi: re-colours the frame with a colour ramp sampled from the frame, laid out "
      "along the frame's own shape";
}

VADOZADI_FREI0R_EXPORT void f0r_get_param_info(f0r_param_info_t* info, int param_index) {
  if (info == nullptr || param_index < 0 || param_index >= kFilterParamCount) return;
  const auto& param = kFilterParams[static_cast<std::size_t>(param_index)];
  info->name = param.name;
  info->type = param.type;
  info->explanation = param.explanation;
}

VADOZADI_FREI0R_EXPORT f0r_instance_t f0r_construct(unsigned int width, unsigned int height) {
  if (width == 0 || height == 0 || width > kMaxFrameSide || height > kMaxFrameSide) {
    TellNoInstance(width, height, "each side must be 1 to 32767");
    return nullptr;
  }
  try {
    return new FilterInstance(static_cast<std::int32_t>(width), static_cast<std::int32_t>(height));
  } catch (const std::bad_alloc&) {
    TellNoInstance(width, height, "out of memory");
  } catch (...) {
    TellNoInstance(width, height, "internal error");
  }
  return nullptr;
}

VADOZADI_FREI0R_EXPORT void f0r_destruct(f0r_instance_t instance) {
  delete AsInstance(instance);  // destructors do not throw
}

VADOZADI_FREI0R_EXPORT void f0r_set_param_value(f0r_instance_t instance, f0r_param_t param,
                                                int param_index) {
  if (instance == nullptr) return;
  try {
    AsInstance(instance)->SetParam(param_index, param);
  } catch (...) {
    // Only a string copy can throw (out of memory); the parameter keeps its last value.
  }
}

VADOZADI_FREI0R_EXPORT void f0r_get_param_value(f0r_instance_t instance, f0r_param_t param,
                                                int param_index) {
  if (instance == nullptr) return;
  try {
    AsInstance(instance)->GetParam(param_index, param);
  } catch (...) {
    // Nothing in it allocates; the value is left as the host had it should that change.
  }
}

VADOZADI_FREI0R_EXPORT void f0r_update(f0r_instance_t instance, double /*time*/,
                                       const uint32_t* inframe, uint32_t* outframe) {
  if (instance == nullptr) return;
  AsInstance(instance)->Update(inframe, outframe);
}

VADOZADI_FREI0R_EXPORT void f0r_update2(f0r_instance_t instance, double time,
                                        const uint32_t* inframe1, const uint32_t* /*inframe2*/,
                                        const uint32_t* /*inframe3*/, uint32_t* outframe) {
  f0r_update(instance, time, inframe1, outframe);
}

}  // extern "C"
