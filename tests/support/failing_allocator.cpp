// SPDX-License-Identifier: MIT
// A BufferAllocator for tests: refuses chosen requests, records every request and release.
#include "tests/support/failing_allocator.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

namespace vadozadi::test {

// Serves real heap blocks through two static callbacks, which recover the object from their state
// pointer. A request is logged before anything else, so its 1-based number is the length of the
// log, and that number decides whether it is refused. Blocks still out when the object is
// destroyed are freed with it.
FailingAllocator::FailingAllocator(int fail_at)
    : FailingAllocator(fail_at == 0 ? std::vector<int>{} : std::vector<int>{fail_at}) {}

FailingAllocator::FailingAllocator(std::vector<int> refused)
    : allocator_{&FailingAllocator::Allocate, &FailingAllocator::Release, this},
      refused_(refused.begin(), refused.end()) {}

FailingAllocator::FailingAllocator(RefuseEverything) : FailingAllocator() { refuse_all_ = true; }

FailingAllocator::~FailingAllocator() {
  for (void* block : live_) {
    std::free(block);
  }
}

void* FailingAllocator::Allocate(void* state, std::size_t bytes) {
  auto* self = static_cast<FailingAllocator*>(state);
  self->requests_.push_back(bytes);
  if (self->refuse_all_ || self->refused_.count(static_cast<int>(self->requests_.size())) != 0) {
    self->blocks_.push_back(nullptr);
    return nullptr;
  }
  void* block = std::malloc(bytes == 0 ? 1 : bytes);
  if (block == nullptr) {
    self->blocks_.push_back(nullptr);
    return nullptr;
  }
  std::memset(block, 0xFF, bytes);
  self->blocks_.push_back(block);
  self->live_.insert(block);
  self->peak_outstanding_ = std::max(self->peak_outstanding_, self->live_.size());
  ++self->allocations_;
  return block;
}

void FailingAllocator::Release(void* state, void* block) {
  auto* self = static_cast<FailingAllocator*>(state);
  ++self->releases_;
  // Erasing from live_ doubles as the check, so a repeated or foreign pointer is only counted and
  // does not reach free.
  if (block == nullptr || self->live_.erase(block) == 0) {
    ++self->bad_releases_;
    return;
  }
  for (std::size_t i = 0; i < self->blocks_.size(); ++i) {
    if (self->blocks_[i] == block) {
      // The slot index plus one is the request number: if request 2 was refused, returning the
      // block of request 3 logs 3.
      self->release_order_.push_back(static_cast<int>(i) + 1);
      self->blocks_[i] = nullptr;  // a later block may reuse the address
      break;
    }
  }
  std::free(block);
}

}  // namespace vadozadi::test
