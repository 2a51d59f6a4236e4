// SPDX-License-Identifier: MIT
// The system allocator for the smoothing filter's tables and line buffer.
#include <cstdlib>

#include "engine/smoothing_filter.h"

#if defined(_WIN32)
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>
#endif

namespace vadozadi {
namespace {

// A request for 0 bytes (a map of width and height 0) asks for one byte instead, so that an
// empty block never reads as a failure.
void* SystemAllocate(void* /*state*/, std::size_t bytes) {
  const std::size_t size = bytes == 0 ? 1 : bytes;
#if defined(_WIN32)
  return static_cast<void*>(GlobalAlloc(GMEM_FIXED | GMEM_ZEROINIT, size));
#else
  return std::calloc(size, 1);
#endif
}

void SystemRelease(void* /*state*/, void* block) {
  if (block == nullptr) {
    return;
  }
#if defined(_WIN32)
  GlobalFree(static_cast<HGLOBAL>(block));
#else
  std::free(block);
#endif
}

constexpr BufferAllocator kSystemBufferAllocator{&SystemAllocate, &SystemRelease, nullptr};

}  // namespace

const BufferAllocator& SystemBufferAllocator() { return kSystemBufferAllocator; }

}  // namespace vadozadi
