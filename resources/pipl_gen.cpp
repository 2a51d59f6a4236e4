// SPDX-License-Identifier: MIT
// Build tool: writes the property-list bytes to the file named on the command line.
#include <cstdio>

#include "resources/property_list.h"

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: pipl_gen OUTPUT\n");
    return 2;
  }
  std::FILE* file = std::fopen(argv[1], "wb");
  if (file == nullptr) {
    std::fprintf(stderr, "pipl_gen: cannot open '%s' for writing\n", argv[1]);
    return 1;
  }
  const auto& bytes = vadozadi::kPropertyList;
  const bool written = std::fwrite(bytes.data(), 1, bytes.size(), file) == bytes.size();
  if (std::fclose(file) != 0 || !written) {
    std::fprintf(stderr, "pipl_gen: cannot write '%s'\n", argv[1]);
    std::remove(argv[1]);
    return 1;
  }
  return 0;
}
