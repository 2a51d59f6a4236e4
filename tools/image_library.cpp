// SPDX-License-Identifier: MIT
// Loading the image library module: beside the program (build tree), where it is installed,
// or where this build put it.
#include "tools/image_library.h"

#include <dlfcn.h>

#include <filesystem>
#include <mutex>
#include <vector>

#include "tools/errors.h"

namespace vadozadi::tools {

namespace {

namespace fs = std::filesystem;

constexpr const char kModuleFile[] = "vadozadi_image_library.so";

std::vector<fs::path> Candidates() {
  std::vector<fs::path> paths;
  std::error_code ec;
  const fs::path self = fs::read_symlink("/proc/self/exe", ec);
  if (!ec) {
    const fs::path dir = self.parent_path();
    paths.push_back(dir / kModuleFile);
    paths.push_back(dir / ".." / "lib" / "vadozadi" / kModuleFile);
  }
#ifdef VADOZADI_IMAGE_LIBRARY_BUILT
  paths.emplace_back(VADOZADI_IMAGE_LIBRARY_BUILT);  // for the tests' own programs
#endif
  return paths;
}

struct Loaded {
  ImageLibrary* library = nullptr;
  std::string error;
};

Loaded Load() {
  std::string looked;
  for (const fs::path& candidate : Candidates()) {
    std::error_code ec;
    const std::string path = candidate.lexically_normal().string();
    if (!fs::is_regular_file(candidate, ec)) {
      looked += (looked.empty() ? "" : ", ") + path;
      continue;
    }
    // Kept loaded until the process ends: its static library state lives as long as ours.
    void* handle = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (handle == nullptr) {
      const char* why = dlerror();
      return {nullptr, "cannot load the image library '" + path + "': " + (why ? why : "?")};
    }
    auto entry = reinterpret_cast<ImageLibraryEntry>(dlsym(handle, kImageLibraryEntry));
    ImageLibrary* library = entry != nullptr ? entry(kImageLibraryVersion) : nullptr;
    if (library == nullptr) {
      return {nullptr,
              "the image library '" + path + "' is not the one this program was built with"};
    }
    return {library, ""};
  }
  return {nullptr, "no image library module found (looked at " + looked + ")"};
}

}  // namespace

ImageLibrary& TheImageLibrary() {
  static std::once_flag once;
  static Loaded loaded;
  std::call_once(once, [] { loaded = Load(); });
  if (loaded.library == nullptr) throw RunError(loaded.error);
  return *loaded.library;
}

}  // namespace vadozadi::tools
