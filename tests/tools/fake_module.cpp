// SPDX-License-Identifier: MIT
// A module that loads and registers but names another category than its property list, so the
// command line's identity check has something to refuse.
#include <cstdint>

#include "hostapi/host_interface.h"
#include "hostapi/identity.h"

extern "C" {

__attribute__((visibility("default"))) vadozadi::ErrorCode MainEntry(std::int32_t,
                                                                     vadozadi::InputData*,
                                                                     vadozadi::OutputData*,
                                                                     vadozadi::ParamDef**,
                                                                     vadozadi::Image*, void*) {
  return vadozadi::kErrNone;
}

__attribute__((visibility("default"))) vadozadi::ErrorCode PluginDataEntryFunction2(
    void* host_ptr, vadozadi::RegisterCallback callback) {
  return callback(host_ptr, vadozadi::kEffectName, vadozadi::kEffectMatchName, "Blur",
                  vadozadi::kEntryPointName, static_cast<std::int32_t>(vadozadi::kEffectKind),
                  vadozadi::kApiMajorVersion, vadozadi::kApiMinorVersion, vadozadi::kReservedInfo,
                  vadozadi::kSupportUrl);
}

}  // extern "C"
