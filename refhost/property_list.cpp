// SPDX-License-Identifier: MIT
// Reading, decoding and checking the plug-in property list.
#include "refhost/property_list.h"

#include <algorithm>
#include <fstream>
#include <iterator>

#include "refhost/errors.h"

#ifdef _WIN32
#include <windows.h>
#endif

namespace vadozadi::refhost {

namespace {

// Little-endian reader that refuses to run past the end.
class ByteReader {
 public:
  // Keeps a view and copies nothing, so the caller's buffer must outlive the reader and each span
  // that Take hands out.
  explicit ByteReader(std::span<const std::uint8_t> bytes) : bytes_(bytes) {}

  std::size_t offset() const { return offset_; }
  std::size_t remaining() const { return bytes_.size() - offset_; }

  // Compares n with what is left instead of adding it to the offset, so a huge length taken from
  // the list cannot wrap the sum. The offset in the message is where the refused field starts,
  // counted within this reader's own span.
  void Need(std::size_t n, const char* what) const {
    if (remaining() < n) {
      throw HostError(std::string("malformed property list: ") + what + " at byte " +
                      std::to_string(offset_) + " runs past the end");
    }
  }
  std::uint32_t U32(const char* what) {
    Need(4, what);
    std::uint32_t v = 0;
    // Goes from the highest byte down so that the first byte ends up lowest: 54 4B 46 65 becomes
    // 0x65464B54.
    for (int i = 3; i >= 0; --i) v = (v << 8) | bytes_[offset_ + static_cast<std::size_t>(i)];
    offset_ += 4;
    return v;
  }
  std::uint16_t U16(const char* what) {
    Need(2, what);
    const auto v = static_cast<std::uint16_t>(bytes_[offset_] | (bytes_[offset_ + 1] << 8));
    offset_ += 2;
    return v;
  }
  std::span<const std::uint8_t> Take(std::size_t n, const char* what) {
    Need(n, what);
    auto part = bytes_.subspan(offset_, n);
    offset_ += n;
    return part;
  }
  void Skip(std::size_t n, const char* what) { Take(n, what); }

 private:
  std::span<const std::uint8_t> bytes_;
  // Never exceeds bytes_.size(), because it moves only after Need has passed. remaining() depends
  // on that: its unsigned subtraction would otherwise wrap to a huge number.
  std::size_t offset_ = 0;
};

// Takes the highest byte first, so 0x65464B54 gives "eFKT". As U32 reads little-endian, the
// characters of a code lie reversed in the bytes: "8BIM" is stored as "MIB8".
std::string CodeText(std::uint32_t code) {
  std::string text(4, ' ');
  for (int i = 0; i < 4; ++i)
    text[static_cast<std::size_t>(i)] = static_cast<char>((code >> (24 - 8 * i)) & 0xFFu);
  return text;
}

// Decodes a length byte followed by that many characters: 3, 'a', 'b', 'c' gives "abc". Bytes
// after the counted ones are ignored, so padding included in the data does no harm.
std::string CountedString(std::span<const std::uint8_t> data, const std::string& key) {
  // The empty test must come first, since data[0] is read next. The added 1 is the length byte
  // itself: 4 bytes of data hold at most 3 characters.
  if (data.empty() || data[0] + 1u > data.size()) {
    throw HostError("malformed property list: counted string of '" + key + "' is too long");
  }
  return std::string(reinterpret_cast<const char*>(data.data() + 1), data[0]);
}

std::uint32_t DataU32(std::span<const std::uint8_t> data, const std::string& key) {
  ByteReader r(data);
  // Demands exactly 4 bytes before reading, so data that is too long is refused as well, and the
  // message can name the key.
  if (data.size() != 4) {
    throw HostError("malformed property list: '" + key + "' holds " + std::to_string(data.size()) +
                    " bytes, not 4");
  }
  return r.U32(key.c_str());
}

}  // namespace

std::vector<std::uint8_t> ReadPropertyListFile(const std::string& path) {
  // Binary mode keeps Windows from translating line ends inside the data. An empty file yields an
  // empty vector, which ParsePropertyList refuses at its first field.
  std::ifstream in(path, std::ios::binary);
  if (!in) throw HostError("cannot read property list '" + path + "'");
  return std::vector<std::uint8_t>(std::istreambuf_iterator<char>(in),
                                   std::istreambuf_iterator<char>());
}

// Reads a 10-byte header, then `count` records of a 16-byte header, data and padding. A key that
// is absent leaves its field at the default, and a repeated key overwrites the earlier value.
// Bytes after the last counted record are not looked at.
PropertyList ParsePropertyList(std::span<const std::uint8_t> bytes) {
  ByteReader r(bytes);
  PropertyList list;
  const std::uint16_t resource_version = r.U16("resource version");
  if (resource_version != 1) {
    throw HostError("malformed property list: resource version " +
                    std::to_string(resource_version) + ", not 1");
  }
  r.U32("list version");
  // Nothing is allocated from this number. A count that is too high ends in Need's error at the
  // first record that is not there.
  const std::uint32_t count = r.U32("property count");
  for (std::uint32_t i = 0; i < count; ++i) {
    const std::uint32_t vendor = r.U32("vendor");
    if (CodeText(vendor) != "8BIM") {
      throw HostError("malformed property list: property " + std::to_string(i) + " has vendor '" +
                      CodeText(vendor) + "', not '8BIM'");
    }
    const std::string key = CodeText(r.U32("key"));
    r.U32("id");
    const std::uint32_t length = r.U32("length");
    // A view into `bytes`; the branches below copy what they keep, so the returned list does not
    // depend on the caller's buffer.
    const auto data = r.Take(length, "property data");
    // Data is padded to 4 bytes; a list may end without the last property's padding.
    const std::size_t padding = (4 - length % 4) % 4;
    // A length of 2 is followed by 2 bytes of padding and a length of 4 by none, the outer % 4
    // turning 4 back into 0. The padding's values are not checked.
    r.Skip(std::min(padding, r.remaining()), "padding");
    // Recorded before the key is examined, so unknown and repeated keys appear here too.
    list.keys.push_back(key);
    if (key == "kind") {
      list.kind = DataU32(data, key);
    } else if (key == "name") {
      list.name = CountedString(data, key);
    } else if (key == "catg") {
      list.category = CountedString(data, key);
    } else if (key == "eMNA") {
      list.match_name = CountedString(data, key);
    } else if (key == "eURL") {
      list.support_url = CountedString(data, key);
    } else if (key == "8664") {
      const auto* begin = reinterpret_cast<const char*>(data.data());
      // Ends at the first zero byte, which drops the terminator and any padding after it. Without
      // a zero byte the whole data is taken.
      list.entry_point.assign(begin, std::find(begin, begin + data.size(), '\0'));
    } else if (key == "ePVR" || key == "eSVR") {
      if (data.size() != 4)
        throw HostError("malformed property list: '" + key + "' is not 4 bytes");
      // Major comes first, each half little-endian: 0D 00 1C 00 reads as 13 and 28.
      ByteReader v(data);
      const std::uint16_t major = v.U16("major");
      const std::uint16_t minor = v.U16("minor");
      (key == "ePVR" ? list.list_major : list.api_major) = major;
      (key == "ePVR" ? list.list_minor : list.api_minor) = minor;
    } else if (key == "eVER") {
      list.version = DataU32(data, key);
    } else if (key == "eINF") {
      if (data.size() < 2) throw HostError("malformed property list: 'eINF' is too short");
      // The two bytes are joined as an int and then narrowed, so FF FF becomes -1. Further bytes
      // are ignored.
      list.info = static_cast<std::int16_t>(data[0] | (data[1] << 8));
    } else if (key == "eGLO") {
      list.out_flags = DataU32(data, key);
    } else if (key == "eGL2") {
      list.out_flags2 = DataU32(data, key);
    } else if (key == "aeFL") {
      list.ae_flags = DataU32(data, key);
    }
  }
  return list;
}

std::vector<std::string> CompareGlobalSetup(const PropertyList& list, std::uint32_t version,
                                            std::uint32_t out_flags, std::uint32_t out_flags2) {
  std::vector<std::string> differences;
  // Compares raw 32-bit values and prints them as unsigned decimals, so a flag word with its top
  // bit set shows as a large positive number. An empty result means that all three agree.
  auto check = [&](const char* what, std::uint32_t reported, std::uint32_t listed) {
    if (reported != listed) {
      differences.push_back(std::string("global setup ") + what + " " + std::to_string(reported) +
                            " differs from the property list's " + std::to_string(listed));
    }
  };
  check("version", version, list.version);
  check("flags", out_flags, list.out_flags);
  check("second flags", out_flags2, list.out_flags2);
  return differences;
}

std::optional<std::vector<std::uint8_t>> ReadPropertyListResource(void* module_handle) {
#ifdef _WIN32
  auto* module = static_cast<HMODULE>(module_handle);
  HRSRC info = FindResourceExW(module, L"PIPL", MAKEINTRESOURCEW(16000),
                               MAKELANGID(LANG_ENGLISH, SUBLANG_ENGLISH_US));
  if (info == nullptr) return std::nullopt;
  HGLOBAL loaded = LoadResource(module, info);
  const DWORD size = SizeofResource(module, info);
  const void* data = loaded != nullptr ? LockResource(loaded) : nullptr;
  if (data == nullptr) return std::nullopt;
  const auto* begin = static_cast<const std::uint8_t*>(data);
  // Copied because the locked resource is part of the module's own memory and goes away when the
  // module is unloaded.
  return std::vector<std::uint8_t>(begin, begin + size);
#else
  (void)module_handle;
  return std::nullopt;
#endif
}

}  // namespace vadozadi::refhost
