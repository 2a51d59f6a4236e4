// SPDX-License-Identifier: MIT
// A plug-in module as the host sees it: its two entry points and its identity.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "hostapi/host_interface.h"
#include "refhost/property_list.h"

namespace vadozadi::refhost {

// What the module told the registration callback.
struct Registration {
  std::string name;
  std::string match_name;
  std::string category;
  std::string entry_point_name;
  std::int32_t kind = 0;
  std::int32_t api_major = 0;
  std::int32_t api_minor = 0;
  std::int32_t reserved_info = 0;
  std::string support_url;
  std::int32_t calls = 0;       // how often the callback was called (exactly once is right)
  ErrorCode result = kErrNone;  // what PluginDataEntryFunction2 returned
};

// Each way in which the registration and the property list disagree, as one lowercase line
// ("name: registration 'A', property list 'B'"); empty when they agree.
std::vector<std::string> CompareIdentity(const Registration& registration,
                                         const PropertyList& property_list);

struct LoadOptions {
  // Natively a module carries no resources, so its property list can be given as a file (the
  // build writes one beside the resources). Empty: the Windows resource where there is one,
  // otherwise "<module path without extension>.pipl" when that file exists, otherwise none.
  std::string property_list_file;
  // Fail the load when no property list is found.
  bool require_property_list = false;
  // Fail the load when the registration and the property list disagree.
  bool check_identity = true;
};

// One loaded module, shared by any number of Host objects (it is immutable after loading, so
// hosts on several threads may use it at once).
class Module {
 public:
  // dlopen natively, LoadLibraryW on Windows; finds both exports, runs the registration and
  // reads the property list. Throws HostError with a message naming the path.
  static std::shared_ptr<const Module> Load(const std::string& path,
                                            const LoadOptions& options = {});
  // A module linked into this program: no loading, the same registration and checks.
  static std::shared_ptr<const Module> FromFunctions(MainEntryFunction main_entry,
                                                     PluginDataEntryFunction data_entry,
                                                     const LoadOptions& options = {});

  ~Module();
  Module(const Module&) = delete;
  Module& operator=(const Module&) = delete;

  MainEntryFunction main_entry() const { return main_entry_; }
  PluginDataEntryFunction data_entry() const { return data_entry_; }
  // The path it was loaded from, or "(linked)".
  const std::string& path() const { return path_; }
  const Registration& registration() const { return registration_; }
  const std::optional<PropertyList>& property_list() const { return property_list_; }

 private:
  Module() = default;
  void Identify(const LoadOptions& options);

  std::string path_;
  void* handle_ = nullptr;
  MainEntryFunction main_entry_ = nullptr;
  PluginDataEntryFunction data_entry_ = nullptr;
  Registration registration_;
  std::optional<PropertyList> property_list_;
};

}  // namespace vadozadi::refhost
