// SPDX-License-Identifier: MIT
// The plug-in property list ("PIPL" resource 16000) as constexpr bytes built from
// hostapi/identity.h.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "hostapi/identity.h"

namespace vadozadi {

// What the property list says about the effect; kPropertyListIdentity fills it from the
// identity constants, tests may build lists of other identities with the same code.
struct PropertyListIdentity {
  // The strings are views, so the text behind them must outlive the identity.
  std::string_view name;
  std::string_view category;
  std::string_view entry_point;
  std::string_view match_name;
  std::string_view support_url;
  std::uint32_t kind;
  std::int16_t list_major, list_minor;
  std::int16_t api_major, api_minor;
  std::uint32_t version;
  std::int32_t out_flags;
  std::int32_t out_flags2;
};

// Filled by position, so the order must follow the struct's fields. Two swapped strings would
// still compile and end up under each other's keys.
inline constexpr PropertyListIdentity kPropertyListIdentity{
    kEffectName,
    kEffectCategory,
    kEntryPointName,
    kEffectMatchName,
    kSupportUrl,
    kEffectKind,
    kPropertyListMajorVersion,
    kPropertyListMinorVersion,
    static_cast<std::int16_t>(kApiMajorVersion),
    static_cast<std::int16_t>(kApiMinorVersion),
    kEffectVersion,
    kEffectOutFlags,
    kEffectOutFlags2,
};

inline constexpr std::uint32_t kPropertyVendor = FourCharCode("8BIM");
// Must equal the number of records that Emit writes. If a record is added there and this stays, a
// reader that goes by the count stops before the last one.
inline constexpr std::int32_t kPropertyCount = 13;
// Resource version (2 bytes), list version (4) and property count (4).
inline constexpr std::size_t kPropertyListHeaderSize = 10;
inline constexpr std::size_t kPropertyRecordHeaderSize = 16;

namespace property_list_detail {

// Gives 8 for 5 and leaves 8 as it is.
constexpr std::size_t RoundUp4(std::size_t n) { return (n + 3) / 4 * 4; }

// Counts the bytes of the list without writing them.
struct SizeSink {
  std::size_t size = 0;
  constexpr void Byte(std::uint8_t) { ++size; }
};

// kSize must be what SizeSink counted for the same identity. Too small a size fails to compile in
// a constant expression, and too large a one leaves zeros at the end.
template <std::size_t kSize>
struct ArraySink {
  std::array<std::uint8_t, kSize> bytes{};
  std::size_t size = 0;
  constexpr void Byte(std::uint8_t value) { bytes[size++] = value; }
};

// Shifts and masks fix the order as low byte first, whatever the byte order of the building
// machine.
template <class Sink>
constexpr void U16(Sink& sink, std::uint16_t value) {
  sink.Byte(static_cast<std::uint8_t>(value & 0xFFu));
  sink.Byte(static_cast<std::uint8_t>(value >> 8));
}

// 0x65464B54 is written as 54 4B 46 65.
template <class Sink>
constexpr void U32(Sink& sink, std::uint32_t value) {
  for (int shift = 0; shift < 32; shift += 8) {
    sink.Byte(static_cast<std::uint8_t>((value >> shift) & 0xFFu));
  }
}

template <class Sink>
constexpr void Zeros(Sink& sink, std::size_t count) {
  for (std::size_t i = 0; i < count; ++i) sink.Byte(0);
}

// Vendor, key, id 0 and the data length: data follows 16 bytes after the vendor code.
template <class Sink>
constexpr void RecordHeader(Sink& sink, std::uint32_t key, std::size_t length) {
  U32(sink, kPropertyVendor);
  U32(sink, key);
  U32(sink, 0);
  U32(sink, static_cast<std::uint32_t>(length));
}

template <class Sink>
constexpr void U32Record(Sink& sink, std::uint32_t key, std::uint32_t value) {
  RecordHeader(sink, key, 4);
  U32(sink, value);
}

// The casts keep the bit pattern, so -1 is written as FF FF.
template <class Sink>
constexpr void TwoU16Record(Sink& sink, std::uint32_t key, std::int16_t first,
                            std::int16_t second) {
  RecordHeader(sink, key, 4);
  U16(sink, static_cast<std::uint16_t>(first));
  U16(sink, static_cast<std::uint16_t>(second));
}

// A length byte and the characters, no terminator; the length field counts the padding.
template <class Sink>
constexpr void CountedStringRecord(Sink& sink, std::uint32_t key, std::string_view text) {
  // A text of 4 characters needs 5 bytes and is rounded up to 8, leaving 3 zeros at the end. One
  // of 3 characters fills its 4 bytes exactly.
  const std::size_t length = RoundUp4(1 + text.size());
  RecordHeader(sink, key, length);
  // One byte limits the text to 255 characters; 256 would be written as 0. The static_assert at
  // the end of the file covers only kPropertyListIdentity, so a caller with another identity must
  // keep to the limit itself.
  sink.Byte(static_cast<std::uint8_t>(text.size()));
  for (char c : text) sink.Byte(static_cast<std::uint8_t>(c));
  Zeros(sink, length - 1 - text.size());
}

template <class Sink>
constexpr void TerminatedStringRecord(Sink& sink, std::uint32_t key, std::string_view text) {
  // The added 1 guarantees a terminating zero: 3 characters take 4 bytes, while 4 characters take
  // 8, four of them zeros.
  const std::size_t length = RoundUp4(text.size() + 1);
  RecordHeader(sink, key, length);
  for (char c : text) sink.Byte(static_cast<std::uint8_t>(c));
  Zeros(sink, length - text.size());
}

// The one description of the layout, run once with each sink, so the counted size and the written
// bytes cannot drift apart. A change to the records belongs here, together with kPropertyCount.
template <class Sink>
constexpr void Emit(Sink& sink, const PropertyListIdentity& id) {
  U16(sink, 1);  // resource version
  U32(sink, 0);  // list version
  U32(sink, kPropertyCount);
  U32Record(sink, FourCharCode("kind"), id.kind);
  CountedStringRecord(sink, FourCharCode("name"), id.name);
  CountedStringRecord(sink, FourCharCode("catg"), id.category);
  TerminatedStringRecord(sink, FourCharCode("8664"), id.entry_point);
  TwoU16Record(sink, FourCharCode("ePVR"), id.list_major, id.list_minor);
  TwoU16Record(sink, FourCharCode("eSVR"), id.api_major, id.api_minor);
  U32Record(sink, FourCharCode("eVER"), id.version);
  // Two data bytes, padded to four; the length counts only the data.
  RecordHeader(sink, FourCharCode("eINF"), 2);
  U16(sink, 0);
  // These two bytes lie outside the record's length, unlike the padding of the strings, which is
  // counted. A reader has to round the length up to 4 to find the next record.
  Zeros(sink, 2);
  U32Record(sink, FourCharCode("eGLO"), static_cast<std::uint32_t>(id.out_flags));
  U32Record(sink, FourCharCode("eGL2"), static_cast<std::uint32_t>(id.out_flags2));
  CountedStringRecord(sink, FourCharCode("eMNA"), id.match_name);
  U32Record(sink, FourCharCode("aeFL"), 0);
  CountedStringRecord(sink, FourCharCode("eURL"), id.support_url);
}

}  // namespace property_list_detail

// Being constexpr, its result can serve as the template argument of BuildPropertyList when the
// identity is a constant.
constexpr std::size_t PropertyListSize(const PropertyListIdentity& id) {
  property_list_detail::SizeSink sink;
  property_list_detail::Emit(sink, id);
  return sink.size;
}

template <std::size_t kSize>
constexpr std::array<std::uint8_t, kSize> BuildPropertyList(const PropertyListIdentity& id) {
  property_list_detail::ArraySink<kSize> sink;
  property_list_detail::Emit(sink, id);
  return sink.bytes;
}

// The identity appears twice, first to size the array and then to fill it; both must be the same
// one.
inline constexpr auto kPropertyList =
    BuildPropertyList<PropertyListSize(kPropertyListIdentity)>(kPropertyListIdentity);

// Counted strings hold at most 255 characters.
static_assert(kPropertyListIdentity.name.size() < 256 &&
              kPropertyListIdentity.match_name.size() < 256 &&
              kPropertyListIdentity.category.size() < 256 &&
              kPropertyListIdentity.support_url.size() < 256);

}  // namespace vadozadi
