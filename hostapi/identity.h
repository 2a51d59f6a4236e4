// SPDX-License-Identifier: MIT
// Who the effect is: the one set of names, versions and flags that the property list, the
// registration call, Global Setup and the About text are all built from.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "hostapi/host_interface.h"
#include "hostapi/support_url.h"
#include "hostapi/version.h"

namespace vadozadi {

inline constexpr char kEffectName[] = "QK Vadozadi";
inline constexpr char kEffectMatchName[] = "QK Vadozadi";
inline constexpr char kEffectCategory[] = "Stylize";
inline constexpr char kEntryPointName[] = "MainEntry";

// A four-character code read as a number: the first character is the most significant byte.
constexpr std::uint32_t FourCharCode(const char (&code)[5]) {
  return (static_cast<std::uint32_t>(static_cast<std::uint8_t>(code[0])) << 24) |
         (static_cast<std::uint32_t>(static_cast<std::uint8_t>(code[1])) << 16) |
         (static_cast<std::uint32_t>(static_cast<std::uint8_t>(code[2])) << 8) |
         static_cast<std::uint32_t>(static_cast<std::uint8_t>(code[3]));
}

// The kind of plug-in: an effect.
inline constexpr std::uint32_t kEffectKind = FourCharCode("eFKT");
static_assert(kEffectKind == 0x65464B54);

// The host interface version the module is written against.
inline constexpr std::int32_t kApiMajorVersion = 13;
inline constexpr std::int32_t kApiMinorVersion = 28;
inline constexpr std::int32_t kReservedInfo = 8;

// The property list's own format version.
inline constexpr std::int16_t kPropertyListMajorVersion = 2;
inline constexpr std::int16_t kPropertyListMinorVersion = 0;
inline constexpr std::int32_t kPropertyListResourceId = 16000;
inline constexpr std::int32_t kPropertyListLanguage = 1033;

// The host's version packing: major from bit 19, minor in bits 15-18, fix in 11-14, stage in
// 9-10, build in 0-8.
constexpr std::uint32_t PackVersion(std::uint32_t major, std::uint32_t minor, std::uint32_t fix,
                                    std::uint32_t stage, std::uint32_t build) {
  return (major << 19) | ((minor & 0xFu) << 15) | ((fix & 0xFu) << 11) | ((stage & 0x3u) << 9) |
         (build & 0x1FFu);
}

static_assert(PackVersion(1, 6, 0, 3, 0) == 0x000B0600);

// The version numbers come from hostapi/version.h, configured from the project's version.
inline constexpr std::uint32_t kStageRelease = 3;
inline constexpr std::uint32_t kEffectVersion =
    PackVersion(kMajorVersion, kMinorVersion, 0, kStageRelease, 0);

// Capability flags, reported at Global Setup and in the property list alike.
inline constexpr std::int32_t kEffectOutFlags = kOutFlagDeepColorAware;
inline constexpr std::int32_t kEffectOutFlags2 = kOutFlag2SupportsThreadedRendering;
static_assert(kEffectOutFlags == 0x02000000 && kEffectOutFlags2 == 0x08000000);

// About text pieces, in the order of the About format's arguments.
inline constexpr char kProductFamily[] = "Dadorira 1.8.9";
inline constexpr char kPlatformName[] = "Win x64";
inline constexpr char kCopyrightLine[] = "Copyright (c) 2026 Vadozadi contributors.";
inline constexpr char kDescription[] = "Map colors to a shape defined by another layer.";

namespace identity_detail {

template <std::size_t... kSizes>
constexpr auto Concatenate(const char (&... parts)[kSizes]) {
  std::array<char, (kSizes + ...) - sizeof...(kSizes) + 1> joined{};
  std::size_t at = 0;
  for (std::string_view part : {std::string_view(parts, kSizes - 1)...}) {
    for (char c : part) joined[at++] = c;
  }
  joined[at] = '\0';
  return joined;
}

inline constexpr auto kAboutNotice = Concatenate(kCopyrightLine, "\r\r", kDescription);

}  // namespace identity_detail

// The copyright line, an empty line, then the description: the About format's sixth argument.
inline constexpr const char* kAboutNotice = identity_detail::kAboutNotice.data();

// The host's message buffer may hold 256 bytes without a terminator, so at most 255 of its
// characters are taken over.
inline constexpr char kAboutFormat[] = "%s\r%s, v%d.%d  (%s)\r%s%.255s";

}  // namespace vadozadi
