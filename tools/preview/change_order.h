// SPDX-License-Identifier: MIT
// Which render request is a page's newest change: by the numbers the page gives its changes,
// not by when the requests reach the server. A request the page has already abandoned (aborted
// for a newer change) can arrive after the one that replaced it, on another connection; by
// arrival it would drop the render the page is waiting for.
#pragma once

#include <cstdint>
#include <map>
#include <mutex>
#include <string>

namespace vadozadi::tools {

class ChangeOrder {
 public:
  // Records that `page` asked for its change `seq`. False when the page has already asked for
  // a newer one: the request is stale.
  bool Arrive(const std::string& page, std::uint64_t seq);
  // Whether `seq` is still the newest change `page` has asked for.
  bool Newest(const std::string& page, std::uint64_t seq) const;

  // Pages remembered at most; the one heard from longest ago is forgotten first.
  static constexpr std::size_t kPages = 64;

 private:
  struct Seen {
    std::uint64_t seq = 0;
    std::uint64_t heard = 0;  // when, in arrivals
  };
  mutable std::mutex mutex_;
  std::map<std::string, Seen> pages_;
  std::uint64_t arrivals_ = 0;
};

}  // namespace vadozadi::tools
