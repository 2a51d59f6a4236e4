// SPDX-License-Identifier: MIT
// A page's newest change, by its own numbering.
#include "tools/preview/change_order.h"

#include <algorithm>

namespace vadozadi::tools {

bool ChangeOrder::Arrive(const std::string& page, std::uint64_t seq) {
  std::lock_guard<std::mutex> lock(mutex_);
  ++arrivals_;
  auto at = pages_.find(page);
  if (at == pages_.end()) {
    if (pages_.size() >= kPages) {
      pages_.erase(std::min_element(pages_.begin(), pages_.end(), [](const auto& a, const auto& b) {
        return a.second.heard < b.second.heard;
      }));
    }
    pages_.emplace(page, Seen{seq, arrivals_});
    return true;
  }
  at->second.heard = arrivals_;
  if (seq < at->second.seq) return false;
  at->second.seq = seq;
  return true;
}

bool ChangeOrder::Newest(const std::string& page, std::uint64_t seq) const {
  std::lock_guard<std::mutex> lock(mutex_);
  const auto at = pages_.find(page);
  // A page forgotten since has not been heard from for kPages other pages: nothing newer came.
  return at == pages_.end() || at->second.seq == seq;
}

}  // namespace vadozadi::tools
