// SPDX-License-Identifier: MIT
// Reading a popup's entries from its choices string.
#include "hostapi/popup_choices.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "hostapi/parameter_set.h"

namespace vadozadi {
namespace {

std::vector<std::string> Strings(const std::vector<std::string_view>& views) {
  return {views.begin(), views.end()};
}

TEST(PopupChoicesTest, EntriesInOrder) {
  const struct {
    const char* choices;
    std::vector<std::string> entries;
  } rows[] = {
      {"", {}},
      {"One", {"One"}},
      {"AB|BA|ABA|BAB", {"AB", "BA", "ABA", "BAB"}},
      // Empty entries are entries: the count and the positions of the others stay right.
      {"A||B", {"A", "", "B"}},
      {"A|", {"A", ""}},
      {"|A", {"", "A"}},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.choices);
    EXPECT_EQ(Strings(PopupEntries(row.choices)), row.entries);
  }
}

TEST(PopupChoicesTest, EntryByValueFromOne) {
  const struct {
    std::int32_t value;
    const char* entry;
  } rows[] = {{0, ""}, {1, "Red"}, {7, "Hue"}, {8, "Saturation"}, {9, ""}, {-1, ""}};
  for (const auto& row : rows) {
    SCOPED_TRACE(row.value);
    EXPECT_EQ(PopupEntry(kPropertyChoices, row.value), row.entry);
  }
}

}  // namespace
}  // namespace vadozadi
