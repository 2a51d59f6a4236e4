// SPDX-License-Identifier: MIT
// Loading a module, its registration call, and reading and checking its property list.
#include "refhost/module.h"

#include <algorithm>
#include <cstring>
#include <filesystem>

#include "refhost/errors.h"

#ifdef _WIN32
#include <windows.h>
#else
#include <dlfcn.h>
#endif

namespace vadozadi::refhost {

namespace {

// Turns a plug-in module, from a library file or linked in, into an identified Module object. Load
// opens the library and finds the data entry, while FromFunctions is handed both entry points;
// each then runs Identify, which calls the data entry with RecordRegistration as its callback and
// checks the property list against what was recorded. Load can look up the main entry only after
// that, because the registration supplies its name. Failures found by these checks leave as
// HostError, and the destructor closes a library that was already open. Null strings from the
// module become empty ones here.
std::string Text(const char* s) { return s != nullptr ? std::string(s) : std::string(); }

// Called back by the module's data entry during Identify, which passes its Registration as
// `host_ptr`. The strings are copied, so the record does not depend on how long the module keeps
// its own.
ErrorCode RecordRegistration(void* host_ptr, const char* name, const char* match_name,
                             const char* category, const char* entry_point_name, std::int32_t kind,
                             std::int32_t api_major, std::int32_t api_minor,
                             std::int32_t reserved_info, const char* support_url) {
  auto* registration = static_cast<Registration*>(host_ptr);
  if (registration == nullptr) return kErrBadArgument;
  // Counted before the fields are stored: a second call overwrites the first one's values, and
  // only the count lets Identify notice it.
  ++registration->calls;
  registration->name = Text(name);
  registration->match_name = Text(match_name);
  registration->category = Text(category);
  registration->entry_point_name = Text(entry_point_name);
  registration->kind = kind;
  registration->api_major = api_major;
  registration->api_minor = api_minor;
  registration->reserved_info = reserved_info;
  registration->support_url = Text(support_url);
  return kErrNone;
}

// Copies the pointer's bytes because C++ does not guarantee a cast between object and function
// pointers; the assertion stops the build where their sizes differ. A symbol that was not found
// stays null for the callers to test.
template <class Function>
Function SymbolAs(void* symbol) {
  Function function = nullptr;
  static_assert(sizeof function == sizeof symbol);
  std::memcpy(&function, &symbol, sizeof function);
  return function;
}

#ifdef _WIN32
std::wstring Widen(const std::string& text) {
  // MultiByteToWideChar reports a length of 0 as an error, so empty text never reaches it.
  if (text.empty()) return {};
  // The first call, with no output buffer, returns the number of wide characters needed; the
  // second fills them in. The length is passed explicitly, so no terminator is counted.
  const int n =
      MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0);
  std::wstring wide(static_cast<std::size_t>(n), L'\0');
  MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), wide.data(), n);
  return wide;
}

std::string LastErrorText() {
  char buffer[256] = {};
  // System messages can contain placeholders such as %1; ignoring inserts is required because no
  // arguments are passed for them.
  FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr,
                 GetLastError(), 0, buffer, sizeof buffer, nullptr);
  std::string text(buffer);
  // System messages usually end in a full stop and a line break, which would split the HostError
  // text they are put into.
  while (!text.empty() && (text.back() == '\n' || text.back() == '\r' || text.back() == '.')) {
    text.pop_back();
  }
  return text.empty() ? std::string("error ") + std::to_string(GetLastError()) : text;
}

void* OpenLibrary(const std::string& path, std::string& error) {
  HMODULE handle = LoadLibraryW(Widen(path).c_str());
  if (handle == nullptr) error = LastErrorText();
  return reinterpret_cast<void*>(handle);
}

void* FindSymbol(void* handle, const char* name) {
  return reinterpret_cast<void*>(GetProcAddress(static_cast<HMODULE>(handle), name));
}

void CloseLibrary(void* handle) { FreeLibrary(static_cast<HMODULE>(handle)); }
#else
void* OpenLibrary(const std::string& path, std::string& error) {
  // A path without a slash would make dlopen search the library path: never do that.
  std::string explicit_path = path;
  // "fx.so" becomes "./fx.so", while "lib/fx.so" and "/opt/fx.so" stay as they are.
  if (explicit_path.find('/') == std::string::npos) explicit_path = "./" + explicit_path;
  // RTLD_NOW makes an unresolved symbol fail here, with a message, instead of at a later call into
  // the module. RTLD_LOCAL keeps the module's symbols from being used to resolve those of
  // libraries loaded later, so modules may export the same names.
  void* handle = dlopen(explicit_path.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (handle == nullptr) {
    // dlerror may return null, which must not be assigned to a std::string.
    const char* text = dlerror();
    error = text != nullptr ? text : "unknown error";
  }
  return handle;
}

void* FindSymbol(void* handle, const char* name) { return dlsym(handle, name); }

void CloseLibrary(void* handle) { dlclose(handle); }
#endif

}  // namespace

// Differences come in the fixed order of the calls below. Identify reports only the first, so this
// order decides which one the user sees.
std::vector<std::string> CompareIdentity(const Registration& registration,
                                         const PropertyList& list) {
  std::vector<std::string> differences;
  auto text = [&](const char* what, const std::string& a, const std::string& b) {
    if (a != b) {
      differences.push_back(std::string(what) + ": registration '" + a + "', property list '" + b +
                            "'");
    }
  };
  auto number = [&](const char* what, std::int64_t a, std::int64_t b) {
    if (a != b) {
      differences.push_back(std::string(what) + ": registration " + std::to_string(a) +
                            ", property list " + std::to_string(b));
    }
  };
  text("name", registration.name, list.name);
  text("match name", registration.match_name, list.match_name);
  text("category", registration.category, list.category);
  text("entry point", registration.entry_point_name, list.entry_point);
  text("support address", registration.support_url, list.support_url);
  // Without the cast to unsigned, a kind with its top bit set would widen to a negative number: -1
  // must be compared as 4294967295.
  number("kind", static_cast<std::uint32_t>(registration.kind), list.kind);
  number("interface major version", registration.api_major, list.api_major);
  number("interface minor version", registration.api_minor, list.api_minor);
  return differences;
}

std::shared_ptr<const Module> Module::Load(const std::string& path, const LoadOptions& options) {
  // The constructor is private, so std::make_shared cannot be used here.
  std::shared_ptr<Module> module(new Module());
  module->path_ = path;
  if (!std::filesystem::exists(path))
    throw HostError("cannot load module '" + path + "': file not found");
  std::string error;
  // The handle goes straight into the module, so a throw from here on destroys the module and
  // closes the library.
  module->handle_ = OpenLibrary(path, error);
  if (module->handle_ == nullptr) {
    throw HostError("cannot load module '" + path + "': " + error);
  }
  module->data_entry_ =
      SymbolAs<PluginDataEntryFunction>(FindSymbol(module->handle_, kPluginDataEntryName));
  if (module->data_entry_ == nullptr) {
    throw HostError("cannot load module '" + path + "': no symbol " + kPluginDataEntryName +
                    " (not a plug-in)");
  }
  // Must come before the main entry lookup: it fills in the entry point name used there, and
  // throws if the registration is unusable.
  module->Identify(options);
  const std::string& entry = module->registration_.entry_point_name;
  module->main_entry_ = SymbolAs<MainEntryFunction>(FindSymbol(module->handle_, entry.c_str()));
  if (module->main_entry_ == nullptr) {
    throw HostError("cannot load module '" + path + "': no symbol '" + entry +
                    "', the entry point its registration names");
  }
  return module;
}

// `handle_` stays null, so Identify looks for neither a resource nor a neighbouring file: a
// property list can come only from `options.property_list_file`. The destructor then has nothing
// to close.
std::shared_ptr<const Module> Module::FromFunctions(MainEntryFunction main_entry,
                                                    PluginDataEntryFunction data_entry,
                                                    const LoadOptions& options) {
  if (main_entry == nullptr || data_entry == nullptr) {
    throw HostError("cannot use a linked module without both entry points");
  }
  std::shared_ptr<Module> module(new Module());
  module->path_ = "(linked)";
  module->main_entry_ = main_entry;
  module->data_entry_ = data_entry;
  module->Identify(options);
  return module;
}

// Runs the registration, then finds, parses and compares the property list. It needs `data_entry_`
// and `path_` set, and `handle_` too for a loaded library, since that selects where the list is
// looked for.
void Module::Identify(const LoadOptions& options) {
  registration_ = Registration{};
  registration_.result = data_entry_(&registration_, &RecordRegistration);
  const std::string where = "module '" + path_ + "'";
  if (registration_.result != kErrNone) {
    throw HostError(where + ": registration returned " + std::to_string(registration_.result));
  }
  // With no call the record would be empty, and with several it would hold only the last one's
  // values, so neither can identify the module.
  if (registration_.calls != 1) {
    throw HostError(where + ": registration called the callback " +
                    std::to_string(registration_.calls) + " times, not once");
  }
  std::optional<std::vector<std::uint8_t>> bytes;
  // A file named in the options wins outright: the resource and the neighbouring file are not
  // tried.
  if (!options.property_list_file.empty()) {
    bytes = ReadPropertyListFile(options.property_list_file);
  } else if (handle_ != nullptr) {
    bytes = ReadPropertyListResource(handle_);
    if (!bytes) {
      std::filesystem::path sidecar(path_);
      // "fx/glow.so" gives "fx/glow.pipl"; only the last extension is replaced.
      sidecar.replace_extension(".pipl");
      if (std::filesystem::is_regular_file(sidecar)) bytes = ReadPropertyListFile(sidecar.string());
    }
  }
  // Without a list `property_list_` stays empty and the identity check is skipped, so users of the
  // module must test the optional first.
  if (!bytes) {
    if (options.require_property_list) throw HostError(where + ": no property list");
    return;
  }
  // Parse errors are rethrown with the module's path in front, since the parser is given only
  // bytes.
  try {
    property_list_ = ParsePropertyList(*bytes);
  } catch (const HostError& e) {
    throw HostError(where + ": " + e.what());
  }
  if (options.check_identity) {
    const auto differences = CompareIdentity(registration_, *property_list_);
    if (!differences.empty()) {
      throw HostError(where + ": registration and property list disagree: " + differences.front());
    }
  }
}

// Closing the library can unmap its code, so a pointer taken from main_entry() or data_entry()
// must not be called after the last shared_ptr to the module is gone.
Module::~Module() {
  if (handle_ != nullptr) CloseLibrary(handle_);
}

}  // namespace vadozadi::refhost
