// SPDX-License-Identifier: MIT
// Vadozadi.aex as a Windows host loads it: LoadLibraryW, then the property list resource.
#include <gtest/gtest.h>
#include <windows.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "refhost/module.h"

namespace {

// Loads the built module through the Windows loader and compares the property list resource found
// in it, byte for byte, with the generated file. The library is held in a scope guard, so a failed
// ASSERT, which returns early, still releases it.
std::vector<std::uint8_t> ReadBytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Frees the module however the test ends.
struct LoadedLibrary {
  explicit LoadedLibrary(const std::wstring& path) : handle(LoadLibraryW(path.c_str())) {}
  ~LoadedLibrary() {
    if (handle != nullptr) FreeLibrary(handle);
  }
  // A copy would call FreeLibrary a second time for one load.
  LoadedLibrary(const LoadedLibrary&) = delete;
  LoadedLibrary& operator=(const LoadedLibrary&) = delete;
  HMODULE handle;
};

TEST(WindowsModule, ResourceFoundBySystemCallsIsTheGeneratedPropertyList) {
  const std::vector<std::uint8_t> generated = ReadBytes(VADOZADI_PIPL_BIN);
  // ReadBytes gives an empty vector for a missing file, so the test stops here before the
  // comparison.
  ASSERT_FALSE(generated.empty()) << "no generated property list at " << VADOZADI_PIPL_BIN;

  const LoadedLibrary module(std::filesystem::path(VADOZADI_MODULE_PATH).wstring());
  ASSERT_NE(module.handle, nullptr) << "LoadLibraryW failed with " << GetLastError();
  const auto resource = vadozadi::refhost::ReadPropertyListResource(module.handle);
  ASSERT_TRUE(resource.has_value()) << "no PIPL 16000 in language 1033";
  EXPECT_EQ(*resource, generated);
}

}  // namespace
