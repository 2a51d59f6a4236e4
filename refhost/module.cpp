// SPDX-License-Identifier: MIT
// Loading a module, its registration call, and reading and checking its property list.
#include "refhost/module.h"

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>

#include "refhost/errors.h"

#ifdef _WIN32
#include <windows.h>
#else
#include <dlfcn.h>
#endif

namespace vadozadi::refhost {

namespace {

std::string Text(const char* s) { return s != nullptr ? std::string(s) : std::string(); }

ErrorCode RecordRegistration(void* host_ptr, const char* name, const char* match_name,
                             const char* category, const char* entry_point_name, std::int32_t kind,
                             std::int32_t api_major, std::int32_t api_minor,
                             std::int32_t reserved_info, const char* support_url) {
  auto* registration = static_cast<Registration*>(host_ptr);
  if (registration == nullptr) return kErrBadArgument;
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

template <class Function>
Function SymbolAs(void* symbol) {
  Function function = nullptr;
  static_assert(sizeof function == sizeof symbol);
  std::memcpy(&function, &symbol, sizeof function);
  return function;
}

#ifdef _WIN32
std::wstring Widen(const std::string& text) {
  if (text.empty()) return {};
  const int n =
      MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0);
  std::wstring wide(static_cast<std::size_t>(n), L'\0');
  MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), wide.data(), n);
  return wide;
}

std::string LastErrorText() {
  char buffer[256] = {};
  FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr,
                 GetLastError(), 0, buffer, sizeof buffer, nullptr);
  std::string text(buffer);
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
  if (explicit_path.find('/') == std::string::npos) explicit_path = "./" + explicit_path;
  void* handle = dlopen(explicit_path.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (handle == nullptr) {
    const char* text = dlerror();
    error = text != nullptr ? text : "unknown error";
  }
  return handle;
}

void* FindSymbol(void* handle, const char* name) { return dlsym(handle, name); }

void CloseLibrary(void* handle) { dlclose(handle); }
#endif

std::vector<std::uint8_t> ReadFileBytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) throw HostError("cannot read property list '" + path + "'");
  return std::vector<std::uint8_t>(std::istreambuf_iterator<char>(in),
                                   std::istreambuf_iterator<char>());
}

// Little-endian reader that refuses to run past the end.
class ByteReader {
 public:
  explicit ByteReader(std::span<const std::uint8_t> bytes) : bytes_(bytes) {}

  std::size_t offset() const { return offset_; }
  std::size_t remaining() const { return bytes_.size() - offset_; }

  void Need(std::size_t n, const char* what) const {
    if (remaining() < n) {
      throw HostError(std::string("malformed property list: ") + what + " at byte " +
                      std::to_string(offset_) + " runs past the end");
    }
  }
  std::uint32_t U32(const char* what) {
    Need(4, what);
    std::uint32_t v = 0;
    for (int i = 3; i >= 0; --i) v = (v << 8) | bytes_[offset_ + static_cast<std::size_t>(i)];
    offset_ += 4;
    return v;
  }
  std::uint16_t U16(const char* what) {
    Need(2, what);
    const auto v = static_cast<std::uint16_t>(bytes_[offset_] | (bytes_[offset_ + 1] << 8));
    offset_ += 2;
    return v;
  }
  std::span<const std::uint8_t> Take(std::size_t n, const char* what) {
    Need(n, what);
    auto part = bytes_.subspan(offset_, n);
    offset_ += n;
    return part;
  }
  void Skip(std::size_t n, const char* what) { Take(n, what); }

 private:
  std::span<const std::uint8_t> bytes_;
  std::size_t offset_ = 0;
};

std::string CodeText(std::uint32_t code) {
  std::string text(4, ' ');
  for (int i = 0; i < 4; ++i)
    text[static_cast<std::size_t>(i)] = static_cast<char>((code >> (24 - 8 * i)) & 0xFFu);
  return text;
}

std::string CountedString(std::span<const std::uint8_t> data, const std::string& key) {
  if (data.empty() || data[0] + 1u > data.size()) {
    throw HostError("malformed property list: counted string of '" + key + "' is too long");
  }
  return std::string(reinterpret_cast<const char*>(data.data() + 1), data[0]);
}

std::uint32_t DataU32(std::span<const std::uint8_t> data, const std::string& key) {
  ByteReader r(data);
  if (data.size() != 4) {
    throw HostError("malformed property list: '" + key + "' holds " + std::to_string(data.size()) +
                    " bytes, not 4");
  }
  return r.U32(key.c_str());
}

}  // namespace

PropertyList ParsePropertyList(std::span<const std::uint8_t> bytes) {
  ByteReader r(bytes);
  PropertyList list;
  const std::uint16_t resource_version = r.U16("resource version");
  if (resource_version != 1) {
    throw HostError("malformed property list: resource version " +
                    std::to_string(resource_version) + ", not 1");
  }
  r.U32("list version");
  const std::uint32_t count = r.U32("property count");
  for (std::uint32_t i = 0; i < count; ++i) {
    const std::uint32_t vendor = r.U32("vendor");
    if (CodeText(vendor) != "8BIM") {
      throw HostError("malformed property list: property " + std::to_string(i) + " has vendor '" +
                      CodeText(vendor) + "', not '8BIM'");
    }
    const std::string key = CodeText(r.U32("key"));
    r.U32("id");
    const std::uint32_t length = r.U32("length");
    const auto data = r.Take(length, "property data");
    // Data is padded to 4 bytes; a list may end without the last property's padding.
    const std::size_t padding = (4 - length % 4) % 4;
    r.Skip(std::min(padding, r.remaining()), "padding");
    list.keys.push_back(key);
    if (key == "kind") {
      list.kind = DataU32(data, key);
    } else if (key == "name") {
      list.name = CountedString(data, key);
    } else if (key == "catg") {
      list.category = CountedString(data, key);
    } else if (key == "eMNA") {
      list.match_name = CountedString(data, key);
    } else if (key == "eURL") {
      list.support_url = CountedString(data, key);
    } else if (key == "8664") {
      const auto* begin = reinterpret_cast<const char*>(data.data());
      list.entry_point.assign(begin, std::find(begin, begin + data.size(), '\0'));
    } else if (key == "ePVR" || key == "eSVR") {
      if (data.size() != 4)
        throw HostError("malformed property list: '" + key + "' is not 4 bytes");
      ByteReader v(data);
      const std::uint16_t major = v.U16("major");
      const std::uint16_t minor = v.U16("minor");
      (key == "ePVR" ? list.list_major : list.api_major) = major;
      (key == "ePVR" ? list.list_minor : list.api_minor) = minor;
    } else if (key == "eVER") {
      list.version = DataU32(data, key);
    } else if (key == "eINF") {
      if (data.size() < 2) throw HostError("malformed property list: 'eINF' is too short");
      list.info = static_cast<std::int16_t>(data[0] | (data[1] << 8));
    } else if (key == "eGLO") {
      list.out_flags = DataU32(data, key);
    } else if (key == "eGL2") {
      list.out_flags2 = DataU32(data, key);
    } else if (key == "aeFL") {
      list.ae_flags = DataU32(data, key);
    }
  }
  return list;
}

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
  number("kind", static_cast<std::uint32_t>(registration.kind), list.kind);
  number("interface major version", registration.api_major, list.api_major);
  number("interface minor version", registration.api_minor, list.api_minor);
  return differences;
}

std::optional<std::vector<std::uint8_t>> ReadPropertyListResource(void* module_handle) {
#ifdef _WIN32
  auto* module = static_cast<HMODULE>(module_handle);
  HRSRC info = FindResourceExW(module, L"PIPL", MAKEINTRESOURCEW(16000),
                               MAKELANGID(LANG_ENGLISH, SUBLANG_ENGLISH_US));
  if (info == nullptr) return std::nullopt;
  HGLOBAL loaded = LoadResource(module, info);
  const DWORD size = SizeofResource(module, info);
  const void* data = loaded != nullptr ? LockResource(loaded) : nullptr;
  if (data == nullptr) return std::nullopt;
  const auto* begin = static_cast<const std::uint8_t*>(data);
  return std::vector<std::uint8_t>(begin, begin + size);
#else
  (void)module_handle;
  return std::nullopt;
#endif
}

std::shared_ptr<const Module> Module::Load(const std::string& path, const LoadOptions& options) {
  std::shared_ptr<Module> module(new Module());
  module->path_ = path;
  if (!std::filesystem::exists(path))
    throw HostError("cannot load module '" + path + "': file not found");
  std::string error;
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
  module->Identify(options);
  const std::string& entry = module->registration_.entry_point_name;
  module->main_entry_ = SymbolAs<MainEntryFunction>(FindSymbol(module->handle_, entry.c_str()));
  if (module->main_entry_ == nullptr) {
    throw HostError("cannot load module '" + path + "': no symbol '" + entry +
                    "', the entry point its registration names");
  }
  return module;
}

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

void Module::Identify(const LoadOptions& options) {
  registration_ = Registration{};
  registration_.result = data_entry_(&registration_, &RecordRegistration);
  const std::string where = "module '" + path_ + "'";
  if (registration_.result != kErrNone) {
    throw HostError(where + ": registration returned " + std::to_string(registration_.result));
  }
  if (registration_.calls != 1) {
    throw HostError(where + ": registration called the callback " +
                    std::to_string(registration_.calls) + " times, not once");
  }
  std::optional<std::vector<std::uint8_t>> bytes;
  if (!options.property_list_file.empty()) {
    bytes = ReadFileBytes(options.property_list_file);
  } else if (handle_ != nullptr) {
    bytes = ReadPropertyListResource(handle_);
    if (!bytes) {
      std::filesystem::path sidecar(path_);
      sidecar.replace_extension(".pipl");
      if (std::filesystem::is_regular_file(sidecar)) bytes = ReadFileBytes(sidecar.string());
    }
  }
  if (!bytes) {
    if (options.require_property_list) throw HostError(where + ": no property list");
    return;
  }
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

Module::~Module() {
  if (handle_ != nullptr) CloseLibrary(handle_);
}

}  // namespace vadozadi::refhost
