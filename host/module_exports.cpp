// SPDX-License-Identifier: MIT
// The module's only two exported functions, with C linkage, forwarding to the shell.
#include "host/entry_point.h"
#include "host/registration.h"
#include "hostapi/host_interface.h"

#if defined(_WIN32)
#define VADOZADI_EXPORT __declspec(dllexport)
#else
#define VADOZADI_EXPORT __attribute__((visibility("default")))
#endif

extern "C" {

VADOZADI_EXPORT vadozadi::ErrorCode MainEntry(std::int32_t cmd, vadozadi::InputData* in_data,
                                              vadozadi::OutputData* out_data,
                                              vadozadi::ParamDef* params[], vadozadi::Image* output,
                                              void* extra) {
  return vadozadi::MainEntry(cmd, in_data, out_data, params, output, extra);
}

VADOZADI_EXPORT vadozadi::ErrorCode PluginDataEntryFunction2(void* host_ptr,
                                                             vadozadi::RegisterCallback callback) {
  return vadozadi::PluginDataEntryFunction2(host_ptr, callback);
}

}  // extern "C"

// The exports must fit the function types the host calls them through.
static_assert(sizeof(static_cast<vadozadi::MainEntryFunction>(&MainEntry)) > 0);
static_assert(sizeof(static_cast<vadozadi::PluginDataEntryFunction>(&PluginDataEntryFunction2)) >
              0);
