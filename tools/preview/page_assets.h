// SPDX-License-Identifier: MIT
// The preview page's files (HTML, script, style), compiled into the program: the page needs
// nothing from any other server.
#pragma once

#include <cstddef>
#include <span>

namespace vadozadi::tools {

struct PageAsset {
  const char* path;  // "/index.html", "/preview.js", ...
  const unsigned char* bytes;
  std::size_t size;
};

std::span<const PageAsset> PageAssets();

}  // namespace vadozadi::tools
