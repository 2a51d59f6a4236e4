// SPDX-License-Identifier: MIT
// The plug-in property list: reading it from a file or a module's resources, decoding it, and
// comparing it with what the module says of itself.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "hostapi/host_interface.h"

namespace vadozadi::refhost {

// The decoded property list (resource id 16000 on Windows).
struct PropertyList {
  std::uint32_t kind = 0;  // four-character code as a number, "eFKT" = 0x65464B54
  std::string name;
  std::string category;
  std::string entry_point;                       // the "8664" property
  std::uint16_t list_major = 0, list_minor = 0;  // "ePVR"
  std::uint16_t api_major = 0, api_minor = 0;    // "eSVR"
  std::uint32_t version = 0;                     // "eVER"
  std::int16_t info = 0;                         // "eINF"
  std::uint32_t out_flags = 0;                   // "eGLO"
  std::uint32_t out_flags2 = 0;                  // "eGL2"
  std::string match_name;                        // "eMNA"
  std::uint32_t ae_flags = 0;                    // "aeFL"
  std::string support_url;                       // "eURL"
  std::vector<std::string> keys;                 // every key in file order
};

// Decodes property-list bytes; throws HostError naming the first malformed field.
PropertyList ParsePropertyList(std::span<const std::uint8_t> bytes);

// Each way in which Global Setup's version and flags differ from the property list's, as one
// lowercase line ("global setup version 1 differs from the property list's 2").
std::vector<std::string> CompareGlobalSetup(const PropertyList& property_list,
                                            std::uint32_t version, std::uint32_t out_flags,
                                            std::uint32_t out_flags2);

// The bytes of a property-list file; throws HostError naming the path.
std::vector<std::uint8_t> ReadPropertyListFile(const std::string& path);

// Reads the property list resource (type "PIPL", id 16000, language 1033) of a loaded module
// handle; nullopt when it has none or the platform has no resources.
std::optional<std::vector<std::uint8_t>> ReadPropertyListResource(void* module_handle);

}  // namespace vadozadi::refhost
