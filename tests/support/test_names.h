// SPDX-License-Identifier: MIT
// Names the cases of a table-driven test after the label field of their rows.
#pragma once

#include <gtest/gtest.h>

#include <string>

namespace vadozadi::test {

// The last argument of INSTANTIATE_TEST_SUITE_P for rows with a `label` member, so that a
// failure names its row: INSTANTIATE_TEST_SUITE_P(Table, SomeTest, Values(...), LabelName()).
struct LabelName {
  template <class Row>
  std::string operator()(const ::testing::TestParamInfo<Row>& info) const {
    return std::string(info.param.label);
  }
};

}  // namespace vadozadi::test
