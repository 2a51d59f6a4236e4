// SPDX-License-Identifier: MIT
// A BufferAllocator for tests: refuses chosen requests, records every request and release.
#pragma once

#include <cstddef>
#include <set>
#include <vector>

#include "engine/smoothing_filter.h"

namespace vadozadi::test {

// Blocks are filled with 0xFF bytes (NaN as floats) so nothing may rely on zeroed memory.
class FailingAllocator {
 public:
  // Request number fail_at (1-based) returns null; 0 never fails.
  explicit FailingAllocator(int fail_at = 0);
  // Each request numbered in refused (1-based) returns null.
  explicit FailingAllocator(std::vector<int> refused);
  // Every request returns null.
  struct RefuseEverything {};
  explicit FailingAllocator(RefuseEverything);
  ~FailingAllocator();
  FailingAllocator(const FailingAllocator&) = delete;
  FailingAllocator& operator=(const FailingAllocator&) = delete;

  const BufferAllocator& allocator() const { return allocator_; }

  // Every request's size in bytes, the failed one included.
  const std::vector<std::size_t>& requests() const { return requests_; }
  int allocations() const { return allocations_; }  // blocks handed out
  int releases() const { return releases_; }        // blocks given back
  // Blocks handed out and not given back.
  std::size_t outstanding() const { return live_.size(); }
  // The most blocks that were out at any one time.
  std::size_t peak_outstanding() const { return peak_outstanding_; }
  // Releases of null or of a block this allocator did not hand out (or gave back already).
  int bad_releases() const { return bad_releases_; }
  // The order in which blocks came back, as 1-based request numbers.
  const std::vector<int>& release_order() const { return release_order_; }

 private:
  static void* Allocate(void* state, std::size_t bytes);
  static void Release(void* state, void* block);

  BufferAllocator allocator_;
  std::set<int> refused_;
  bool refuse_all_ = false;
  std::vector<std::size_t> requests_;
  std::vector<void*> blocks_;  // by request, null when refused
  std::set<void*> live_;
  std::vector<int> release_order_;
  int allocations_ = 0;
  int releases_ = 0;
  int bad_releases_ = 0;
  std::size_t peak_outstanding_ = 0;
};

}  // namespace vadozadi::test
