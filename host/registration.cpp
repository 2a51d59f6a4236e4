// SPDX-License-Identifier: MIT
// Registration: the identity constants handed to the host's callback.
#include "host/registration.h"

#include "hostapi/identity.h"

namespace vadozadi {

ErrorCode PluginDataEntryFunction2(void* host_ptr, RegisterCallback callback) noexcept {
  if (callback == nullptr) return kErrInternal;
  try {
    return callback(host_ptr, kEffectName, kEffectMatchName, kEffectCategory, kEntryPointName,
                    static_cast<std::int32_t>(kEffectKind), kApiMajorVersion, kApiMinorVersion,
                    kReservedInfo, kSupportUrl);
  } catch (...) {
    return kErrInternal;
  }
}

}  // namespace vadozadi
