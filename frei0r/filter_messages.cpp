// SPDX-License-Identifier: MIT
// The filter's lines to the user, once per instance and topic.
#include "frei0r/filter_messages.h"

#include <cstdio>
#include <string>
#include <utility>

namespace vadozadi::frei0r {

MessageLog::MessageLog(MessageSink sink) : sink_(std::move(sink)) {}

void MessageLog::Tell(int topic, std::string_view line) noexcept {
  if (topic < 0 || topic >= kTopicCount || told_.test(static_cast<std::size_t>(topic))) return;
  told_.set(static_cast<std::size_t>(topic));
  try {
    if (sink_) {
      sink_(line);
      return;
    }
    // One write, so lines of instances on other threads do not interleave with it.
    std::string text(line);
    text += '\n';
    std::fwrite(text.data(), 1, text.size(), stderr);
  } catch (...) {
    // Out of memory for the line itself: nothing better to do than render on.
  }
}

}  // namespace vadozadi::frei0r
