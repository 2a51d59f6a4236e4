// SPDX-License-Identifier: MIT
// The filter's lines to the user: a frei0r host has no way to hear of a problem, so the filter
// writes one line to standard error, once per instance and topic, and carries on.
#pragma once

#include <bitset>
#include <functional>
#include <string_view>

namespace vadozadi::frei0r {

// What a line is about; each is told once per instance. The parameters count from 0 in the
// filter's order (FilterParam), then these.
enum MessageTopic : int {
  kTopicPaddedRows = 16,
  kTopicRenderFailed,
  kTopicCount,
};

// Where the lines go: standard error unless a test listens.
using MessageSink = std::function<void(std::string_view line)>;

class MessageLog {
 public:
  explicit MessageLog(MessageSink sink = {});

  // Writes the line (without its newline) unless a line on this topic was written before.
  void Tell(int topic, std::string_view line) noexcept;

 private:
  MessageSink sink_;
  std::bitset<kTopicCount> told_;
};

}  // namespace vadozadi::frei0r
