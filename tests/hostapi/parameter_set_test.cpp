// SPDX-License-Identifier: MIT
// Params Setup against the scripted host: the seven records, byte for byte, and refusals.
#include "hostapi/parameter_set.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "host/entry_point.h"
#include "tests/support/scripted_host.h"
#include "tests/support/test_names.h"

namespace vadozadi {
namespace {

using test::HostCallKind;
using test::ScriptedHost;
using ::testing::ElementsAre;

// Checks the parameter declaration by holding the records a scripted host received against records
// built by hand. ExpectedRecords starts each one from Cleared and fills in the fields its type
// uses; the list is then compared with host.added in order. Some tests call AddParameterSet
// directly, while others send kCmdParamsSetup, so the path through the entry point is covered
// along with its handling of refusals.
ParamDef Cleared(std::int32_t id, std::int32_t type, const char* name) {
  ParamDef def;
  // Clearing the whole object also zeroes its padding and the unused part of the union, which the
  // byte comparison below reads too.
  std::memset(&def, 0, sizeof def);
  def.id = id;
  def.param_type = type;
  std::strcpy(def.name, name);
  return def;
}

// The seven records as the host must receive them, written out field by field.
std::vector<ParamDef> ExpectedRecords() {
  std::vector<ParamDef> records;

  ParamDef flow = Cleared(1, 0, "Flow Layer");
  flow.u.layer.dephault = -1;
  records.push_back(flow);

  ParamDef property = Cleared(2, 7, "Property");
  // Popup values count from 1, so 5 of the 8 property choices selects Luminance.
  property.u.popup.value = 5;
  property.u.popup.num_choices = 8;
  property.u.popup.dephault = 5;
  // The byte comparison sees this pointer and not the text, so it must be the same constant the
  // declared record points to.
  property.u.popup.choices = kPropertyChoices;
  records.push_back(property);

  ParamDef smoothness = Cleared(3, 2, "Smoothness");
  // Slider numbers are 16.16 fixed point: 0x40000 / 0x10000 = 4. The valid range, 0 to 511, is
  // wider than the 0 to 50 that the slider spans.
  smoothness.u.slider.value = 0x40000;  // 4.0
  smoothness.u.slider.valid_min = 0;
  smoothness.u.slider.valid_max = 0x1FF0000;  // 511.0
  smoothness.u.slider.slider_min = 0;
  smoothness.u.slider.slider_max = 0x320000;  // 50.0
  smoothness.u.slider.dephault = 0x40000;
  smoothness.u.slider.precision = 1;
  records.push_back(smoothness);

  ParamDef sample_a = Cleared(4, 6, "Sample A");
  sample_a.u.point.x_value = sample_a.u.point.y_value = 0x190000;  // 25.0
  sample_a.u.point.x_dephault = sample_a.u.point.y_dephault = 0x190000;
  records.push_back(sample_a);

  ParamDef sample_b = Cleared(5, 6, "Sample B");
  sample_b.u.point.x_value = sample_b.u.point.y_value = 0x4B0000;  // 75.0
  sample_b.u.point.x_dephault = sample_b.u.point.y_dephault = 0x4B0000;
  records.push_back(sample_b);

  // Nothing beyond id, type and name is set, so the rest of this record has to arrive as zeros.
  records.push_back(Cleared(6, 3, "Phase"));

  ParamDef color_loop = Cleared(7, 7, "Color Loop");
  color_loop.u.popup.value = 1;
  color_loop.u.popup.num_choices = 4;
  color_loop.u.popup.dephault = 1;
  color_loop.u.popup.choices = kColorLoopChoices;
  records.push_back(color_loop);
  return records;
}

TEST(ParameterSetTest, AcceptingHostGetsSevenRecordsByteForByteAndCountEight) {
  ScriptedHost host(kPixelFormat8, 2, 2);
  // Start from a count that no correct run leaves behind, so the 8 below proves it was written.
  host.out_data.num_params = 99;
  ASSERT_EQ(AddParameterSet(host.in_data, host.out_data), 0);
  EXPECT_THAT(host.CallTexts(),
              ElementsAre("add_param(-1, 1, Flow Layer)", "add_param(-1, 2, Property)",
                          "add_param(-1, 3, Smoothness)", "add_param(-1, 4, Sample A)",
                          "add_param(-1, 5, Sample B)", "add_param(-1, 6, Phase)",
                          "add_param(-1, 7, Color Loop)"));
  const std::vector<ParamDef> expected = ExpectedRecords();
  ASSERT_EQ(host.added.size(), expected.size());
  for (std::size_t i = 0; i < expected.size(); ++i) {
    EXPECT_EQ(std::memcmp(&host.added[i], &expected[i], sizeof(ParamDef)), 0)
        << "record of parameter " << i + 1;
  }
  // One more than the seven added records, because index 0 is the input layer, which is not added
  // here.
  EXPECT_EQ(host.out_data.num_params, 8);
  // The popup entries the host shows, in order.
  EXPECT_STREQ(host.added[1].u.popup.choices,
               "Red|Green|Blue|Alpha|Luminance|Lightness|Hue|Saturation");
  EXPECT_STREQ(host.added[6].u.popup.choices, "AB|BA|ABA|BAB");
}

struct RefusalCase {
  const char* label;
  int refused;  // 1-based add call that the host refuses
  ErrorCode code;
};

class ParameterSetRefusalTest : public ::testing::TestWithParam<RefusalCase> {};

TEST_P(ParameterSetRefusalTest, FirstRefusalEndsItAndLeavesTheCountAlone) {
  const RefusalCase& c = GetParam();
  ScriptedHost host(kPixelFormat8, 2, 2);
  host.out_data.num_params = 99;
  host.FailCall(HostCallKind::kAddParam, c.refused, c.code);
  EXPECT_EQ(host.Send(kCmdParamsSetup), c.code);
  // The refused call is logged too: with call 4 refused, three are accepted, the fourth returns 33
  // and no fifth follows.
  EXPECT_EQ(host.CallsOf(HostCallKind::kAddParam).size(), static_cast<std::size_t>(c.refused));
  EXPECT_EQ(host.out_data.num_params, 99);
}

INSTANTIATE_TEST_SUITE_P(Table, ParameterSetRefusalTest,
                         ::testing::Values(RefusalCase{"first", 1, 7}, RefusalCase{"fourth", 4, 33},
                                           RefusalCase{"seventh_negative", 7, -5}),
                         test::LabelName());

TEST(ParameterSetTest, ParamsSetupThroughTheEntryPointDeclaresTheSet) {
  ScriptedHost host(kPixelFormat8, 2, 2);
  ASSERT_EQ(host.Send(kCmdParamsSetup), 0);
  EXPECT_EQ(host.CallsOf(HostCallKind::kAddParam).size(), 7u);
  EXPECT_EQ(host.out_data.num_params, 8);
}

TEST(ParameterSetTest, LongNameIsCutAt31CharactersAndTerminated) {
  ParamSpec param = kParamTable[5];
  param.name = "An exceedingly long parameter name, 44 chars";
  // The 44 characters are cut to the first 31, ending in "parameter n", and byte 31 is left for
  // the terminator.
  const ParamDef def = MakeParamDef(param);
  EXPECT_EQ(std::string(def.name, 31), std::string(param.name, 31));
  EXPECT_EQ(def.name[31], '\0');
}

}  // namespace
}  // namespace vadozadi
