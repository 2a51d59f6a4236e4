// SPDX-License-Identifier: MIT
// The property-list bytes decoded field by field, and their agreement with the registration
// call and Global Setup.
#include "host/registration.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "host/entry_point.h"
#include "hostapi/identity.h"
#include "resources/property_list.h"
#include "tests/support/scripted_host.h"
#include "tests/support/test_names.h"

namespace vadozadi {
namespace {

using test::HostCallKind;
using test::ScriptedHost;

// A reader over the list's bytes that fails the test instead of reading past the end.
class Reader {
 public:
  explicit Reader(const std::vector<std::uint8_t>& bytes) : bytes_(bytes) {}
  std::uint32_t U32() {
    std::uint32_t value = 0;
    for (int i = 0; i < 4; ++i) value |= static_cast<std::uint32_t>(Byte()) << (8 * i);
    return value;
  }
  std::uint16_t U16() {
    const std::uint16_t low = Byte();
    return static_cast<std::uint16_t>(low | (Byte() << 8));
  }
  std::uint8_t Byte() {
    if (at_ >= bytes_.size()) {
      ADD_FAILURE() << "read past the end at " << at_;
      return 0;
    }
    return bytes_[at_++];
  }
  std::string Chars(std::size_t count) {
    std::string text;
    for (std::size_t i = 0; i < count; ++i) text.push_back(static_cast<char>(Byte()));
    return text;
  }
  std::size_t at() const { return at_; }
  void Seek(std::size_t at) { at_ = at; }

 private:
  const std::vector<std::uint8_t>& bytes_;
  std::size_t at_ = 0;
};

// One property as the list must hold it: the key as it reads in the file (reversed), the
// length field, and the data bytes including padding.
struct ExpectedProperty {
  const char* key;       // as a four-character code
  const char* stored;    // the key's four bytes as they appear in the file
  std::uint32_t length;  // the length field
  std::string data;      // the data bytes up to the next multiple of 4
};

std::string Bytes(std::initializer_list<int> values) {
  std::string bytes;
  for (int v : values) bytes.push_back(static_cast<char>(v));
  return bytes;
}

// A counted string's record length: 1 + characters, rounded up to 4.
std::uint32_t UrlRecordLength(std::string_view url) {
  return static_cast<std::uint32_t>((1 + url.size() + 3) / 4 * 4);
}

std::string CountedUrl(std::string_view url) {
  std::string bytes(1, static_cast<char>(url.size()));
  bytes += url;
  bytes.resize(UrlRecordLength(url), '\0');
  return bytes;
}

const std::vector<ExpectedProperty>& ExpectedProperties() {
  static const std::vector<ExpectedProperty> properties = {
      {"kind", "dnik", 4, "TKFe"},  // "eFKT", reversed like every code
      {"name", "eman", 12, "\x0bQK Vadozadi"},
      {"catg", "gtac", 8, "\x07Stylize"},
      {"8664", "4668", 12, std::string("MainEntry\0\0\0", 12)},
      {"ePVR", "RVPe", 4, Bytes({2, 0, 0, 0})},              // 2.0
      {"eSVR", "RVSe", 4, Bytes({13, 0, 28, 0})},            // 13.28
      {"eVER", "REVe", 4, Bytes({0x00, 0x06, 0x0B, 0x00})},  // 0x000B0600
      {"eINF", "FNIe", 2, Bytes({0, 0, 0, 0})},              // 2 data bytes, 2 of padding
      {"eGLO", "OLGe", 4, Bytes({0, 0, 0, 0x02})},           // 0x02000000
      {"eGL2", "2LGe", 4, Bytes({0, 0, 0, 0x08})},           // 0x08000000
      {"eMNA", "ANMe", 12, "\x0bQK Vadozadi"},
      {"aeFL", "LFea", 4, Bytes({0, 0, 0, 0})},
      // The configured address (VADOZADI_SUPPORT_URL): a length byte, the characters, zeros.
      {"eURL", "LRUe", UrlRecordLength(kSupportUrl), CountedUrl(kSupportUrl)},
  };
  return properties;
}

std::vector<std::uint8_t> GeneratedList() {
  return std::vector<std::uint8_t>(kPropertyList.begin(), kPropertyList.end());
}

TEST(PropertyListTest, HeaderThenThirteenRecordsFieldByField) {
  const std::vector<std::uint8_t> bytes = GeneratedList();
  Reader reader(bytes);
  EXPECT_EQ(reader.U16(), 1u);   // resource version
  EXPECT_EQ(reader.U32(), 0u);   // list version
  EXPECT_EQ(reader.U32(), 13u);  // property count
  ASSERT_EQ(reader.at(), 10u);
  for (const ExpectedProperty& property : ExpectedProperties()) {
    SCOPED_TRACE(property.key);
    const std::size_t start = reader.at();
    EXPECT_EQ(start % 2, 0u);
    EXPECT_EQ(reader.Chars(4), "MIB8");  // "8BIM" reversed
    EXPECT_EQ(reader.Chars(4), property.stored);
    EXPECT_EQ(reader.U32(), 0u);  // id
    const std::uint32_t length = reader.U32();
    EXPECT_EQ(length, property.length);
    // Data starts 16 bytes after the vendor code; the next record after the data rounded up.
    EXPECT_EQ(reader.at(), start + 16);
    EXPECT_EQ(reader.Chars(property.data.size()), property.data);
    EXPECT_EQ(reader.at(), start + 16 + (length + 3) / 4 * 4);
  }
  EXPECT_EQ(reader.at(), bytes.size());
  // 278 bytes before the address's record (the header and twelve records).
  EXPECT_EQ(bytes.size(), 278u + 16u + UrlRecordLength(kSupportUrl));
}

TEST(PropertyListTest, KeysAreReversedFourCharacterCodes) {
  for (const ExpectedProperty& property : ExpectedProperties()) {
    const std::string key = property.key;
    EXPECT_EQ(std::string(key.rbegin(), key.rend()), property.stored);
  }
}

// Lists of other support addresses, to see every amount of padding.
constexpr PropertyListIdentity WithUrl(std::string_view url) {
  PropertyListIdentity id = kPropertyListIdentity;
  id.support_url = url;
  return id;
}
constexpr PropertyListIdentity kUrl0 = WithUrl("");
constexpr PropertyListIdentity kUrl2 = WithUrl("ab");
constexpr PropertyListIdentity kUrl3 = WithUrl("abc");
constexpr PropertyListIdentity kUrl4 = WithUrl("abcd");

template <const PropertyListIdentity& kId>
std::vector<std::uint8_t> ListOf() {
  constexpr auto bytes = BuildPropertyList<PropertyListSize(kId)>(kId);
  return std::vector<std::uint8_t>(bytes.begin(), bytes.end());
}

struct UrlCase {
  const char* label;
  std::vector<std::uint8_t> bytes;
  std::string url;
  std::uint32_t length;  // 1 + characters, rounded up to 4
};

class PropertyListUrlTest : public ::testing::TestWithParam<UrlCase> {};

TEST_P(PropertyListUrlTest, AddressIsCountedAndPaddedWithZeros) {
  const UrlCase& c = GetParam();
  Reader reader(c.bytes);
  // The eURL record is last; everything before it is the same whatever the address.
  const std::size_t start = c.bytes.size() - 16 - c.length;
  reader.Seek(start);
  EXPECT_EQ(reader.Chars(4), "MIB8");
  EXPECT_EQ(reader.Chars(4), "LRUe");
  EXPECT_EQ(reader.U32(), 0u);
  EXPECT_EQ(reader.U32(), c.length);
  EXPECT_EQ(reader.Byte(), c.url.size());
  EXPECT_EQ(reader.Chars(c.url.size()), c.url);
  for (std::size_t i = 1 + c.url.size(); i < c.length; ++i) EXPECT_EQ(reader.Byte(), 0u);
  EXPECT_EQ(reader.at(), c.bytes.size());
  const std::vector<std::uint8_t> standard = GeneratedList();
  EXPECT_TRUE(std::equal(c.bytes.begin(), c.bytes.begin() + static_cast<std::ptrdiff_t>(start),
                         standard.begin()));
}

INSTANTIATE_TEST_SUITE_P(Table, PropertyListUrlTest,
                         ::testing::Values(UrlCase{"empty", ListOf<kUrl0>(), "", 4},
                                           UrlCase{"two", ListOf<kUrl2>(), "ab", 4},
                                           UrlCase{"three", ListOf<kUrl3>(), "abc", 4},
                                           UrlCase{"four", ListOf<kUrl4>(), "abcd", 8},
                                           UrlCase{"ours", GeneratedList(), kSupportUrl,
                                                   UrlRecordLength(kSupportUrl)}),
                         test::LabelName());

// ---------------------------------------------------------------------------------------
// The registration call

struct RegisterResultCase {
  const char* label;
  ErrorCode result;
};

class RegistrationTest : public ::testing::TestWithParam<RegisterResultCase> {};

TEST_P(RegistrationTest, CallsTheCallbackOnceAndReturnsItsResult) {
  ScriptedHost host(kPixelFormat8, 2, 2);
  host.register_result = GetParam().result;
  EXPECT_EQ(PluginDataEntryFunction2(&host, &ScriptedHost::Register), GetParam().result);
  ASSERT_EQ(host.calls.size(), 1u);
  // The kind is "eFKT" read as a four-character code: 0x65464B54.
  EXPECT_EQ(host.calls[0].text,
            "register(host, QK Vadozadi, QK Vadozadi, Stylize, MainEntry, 1699105620, 13, 28, "
            "8, " +
                std::string(kSupportUrl) + ")");
}

INSTANTIATE_TEST_SUITE_P(Results, RegistrationTest,
                         ::testing::Values(RegisterResultCase{"zero", 0},
                                           RegisterResultCase{"refused", 17},
                                           RegisterResultCase{"negative", -3}),
                         test::LabelName());

TEST(RegistrationTest, NullCallbackReturns516) {
  EXPECT_EQ(PluginDataEntryFunction2(nullptr, nullptr), 516);
}

// What the callback receives, captured for comparison with the property list.
struct Registered {
  std::string name, match_name, category, entry_point, url;
  std::int32_t kind = 0, major = 0, minor = 0, reserved = 0;
};

ErrorCode Capture(void* host_ptr, const char* name, const char* match_name, const char* category,
                  const char* entry_point_name, std::int32_t kind, std::int32_t api_major,
                  std::int32_t api_minor, std::int32_t reserved_info, const char* support_url) {
  *static_cast<Registered*>(host_ptr) =
      Registered{name, match_name, category,  entry_point_name, support_url,
                 kind, api_major,  api_minor, reserved_info};
  return 0;
}

// The data of one property, found by key.
std::string PropertyData(const std::vector<std::uint8_t>& bytes, const char (&key)[5]) {
  Reader reader(bytes);
  reader.Seek(10);
  while (reader.at() + 16 <= bytes.size()) {
    reader.U32();
    const std::uint32_t stored = reader.U32();
    reader.U32();
    const std::uint32_t length = reader.U32();
    const std::string data = reader.Chars(length);
    reader.Seek(reader.at() + (4 - length % 4) % 4);
    if (stored == FourCharCode(key)) return data;
  }
  ADD_FAILURE() << "no property " << key;
  return {};
}

std::string Counted(const std::string& data) {
  return data.substr(1, static_cast<unsigned char>(data[0]));
}

std::uint32_t Le32(const std::string& data) {
  std::uint32_t value = 0;
  for (int i = 3; i >= 0; --i) {
    value = (value << 8) | static_cast<unsigned char>(data[static_cast<std::size_t>(i)]);
  }
  return value;
}

TEST(RegistrationTest, AgreesWithThePropertyListAndGlobalSetup) {
  const std::vector<std::uint8_t> bytes = GeneratedList();
  Registered registered;
  ASSERT_EQ(PluginDataEntryFunction2(&registered, &Capture), 0);
  EXPECT_EQ(registered.name, Counted(PropertyData(bytes, "name")));
  EXPECT_EQ(registered.match_name, Counted(PropertyData(bytes, "eMNA")));
  EXPECT_EQ(registered.category, Counted(PropertyData(bytes, "catg")));
  EXPECT_EQ(registered.entry_point, std::string(PropertyData(bytes, "8664").c_str()));
  EXPECT_EQ(registered.url, Counted(PropertyData(bytes, "eURL")));
  EXPECT_EQ(static_cast<std::uint32_t>(registered.kind), Le32(PropertyData(bytes, "kind")));
  const std::uint32_t interface_version = Le32(PropertyData(bytes, "eSVR"));
  EXPECT_EQ(registered.major, static_cast<std::int32_t>(interface_version & 0xFFFF));
  EXPECT_EQ(registered.minor, static_cast<std::int32_t>(interface_version >> 16));
  EXPECT_EQ(registered.reserved, 8);

  ScriptedHost host(kPixelFormat8, 2, 2);
  host.out_data.out_flags = 0;
  host.out_data.out_flags2 = 0;
  ASSERT_EQ(host.Send(kCmdGlobalSetup), 0);
  EXPECT_EQ(host.out_data.version, Le32(PropertyData(bytes, "eVER")));
  EXPECT_EQ(static_cast<std::uint32_t>(host.out_data.out_flags), Le32(PropertyData(bytes, "eGLO")));
  EXPECT_EQ(static_cast<std::uint32_t>(host.out_data.out_flags2),
            Le32(PropertyData(bytes, "eGL2")));
}

TEST(IdentityTest, VersionPackingOfVersion16Release) {
  // Major 1 from bit 19, minor 6 in bits 15-18, stage 3 (release) in bits 9-10.
  EXPECT_EQ(PackVersion(1, 6, 0, 3, 0), 0x000B0600u);
  EXPECT_EQ(PackVersion(0, 0, 0, 0, 0x1FF), 0x1FFu);
  EXPECT_EQ(PackVersion(0, 0, 0xF, 0, 0), 0x7800u);
  EXPECT_EQ(FourCharCode("eFKT"), 0x65464B54u);
}

}  // namespace
}  // namespace vadozadi
