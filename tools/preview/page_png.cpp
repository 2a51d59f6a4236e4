// SPDX-License-Identifier: MIT
// The page's PNG: each band of rows is its own deflate stream ended on a byte boundary
// (Z_SYNC_FLUSH), so the bands joined are one zlib stream, its Adler-32 combined from theirs;
// each band is one IDAT chunk.
#include "tools/preview/page_png.h"

#include <zlib.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <cstring>
#include <vector>

#include "tools/errors.h"
#include "tools/image_writer.h"

namespace vadozadi::tools {

namespace {

using refhost::Depth;
using refhost::OwnedImage;

constexpr std::int32_t kBandRows = 32;
// Stored blocks: over the loopback, level 1's 2.5x smaller file costs more time to make and to
// decode than it saves in carrying (docs/speed.md).
constexpr int kLevel = 0;

void PutU32(std::string& out, std::uint32_t v) {
  const char b[4] = {static_cast<char>(v >> 24), static_cast<char>(v >> 16),
                     static_cast<char>(v >> 8), static_cast<char>(v)};
  out.append(b, 4);
}

// A whole chunk: length, type, data, CRC of type and data.
void PutChunk(std::string& out, const char* type, const std::string& data) {
  PutU32(out, static_cast<std::uint32_t>(data.size()));
  const std::size_t type_at = out.size();
  out.append(type, 4);
  out += data;
  const auto* p = reinterpret_cast<const Bytef*>(out.data() + type_at);
  PutU32(out, static_cast<std::uint32_t>(crc32(0, p, static_cast<uInt>(4 + data.size()))));
}

void PutU16(std::uint8_t*& p, std::uint16_t v) {
  *p++ = static_cast<std::uint8_t>(v >> 8);
  *p++ = static_cast<std::uint8_t>(v);
}

// EncodePng's 16-bit values: 0..32768 to 0..65535, rounded.
std::uint16_t Wide(std::uint16_t v) {
  const std::uint64_t h = std::min<std::uint64_t>(v, 32768);
  return static_cast<std::uint16_t>((h * 65535ull + 16384ull) / 32768ull);
}

// One row as PNG stores it: filter type 0, then R, G, B[, A] per pixel (16 bits big-endian).
void PackRow(const OwnedImage& image, std::int32_t y, int channels, std::uint8_t* p,
             std::vector<float>& floats, std::vector<std::uint16_t>& converted) {
  const std::int32_t width = image.width();
  *p++ = 0;
  if (image.depth() == Depth::k8) {
    const auto* row = reinterpret_cast<const Pixel8*>(image.Row(y));
    for (std::int32_t x = 0; x < width; ++x) {
      *p++ = row[x].red;
      *p++ = row[x].green;
      *p++ = row[x].blue;
      if (channels == 4) *p++ = row[x].alpha;
    }
  } else if (image.depth() == Depth::k16) {
    const auto* row = reinterpret_cast<const Pixel16*>(image.Row(y));
    for (std::int32_t x = 0; x < width; ++x) {
      PutU16(p, Wide(row[x].red));
      PutU16(p, Wide(row[x].green));
      PutU16(p, Wide(row[x].blue));
      if (channels == 4) PutU16(p, Wide(row[x].alpha));
    }
  } else {
    // Float to 16 bits as EncodePng's writer converts.
    const auto* row = reinterpret_cast<const PixelF*>(image.Row(y));
    floats.resize(static_cast<std::size_t>(width) * channels);
    converted.resize(floats.size());
    float* f = floats.data();
    for (std::int32_t x = 0; x < width; ++x) {
      *f++ = row[x].red;
      *f++ = row[x].green;
      *f++ = row[x].blue;
      if (channels == 4) *f++ = row[x].alpha;
    }
    std::transform(floats.begin(), floats.end(), converted.begin(), &PngFloat16);
    for (std::uint16_t v : converted) PutU16(p, v);
  }
}

// Whether alpha is at full scale in every pixel of rows [y0, y1) of an 8- or 16-bit image.
bool Opaque(const OwnedImage& image, std::int32_t y0, std::int32_t y1) {
  for (std::int32_t y = y0; y < y1; ++y) {
    for (std::int32_t x = 0; x < image.width(); ++x) {
      const bool full = image.depth() == Depth::k8 ? image.At<Pixel8>(x, y).alpha == 255
                                                   : Wide(image.At<Pixel16>(x, y).alpha) == 65535;
      if (!full) return false;
    }
  }
  return true;
}

struct Band {
  std::string chunk;  // the whole IDAT chunk
  std::uint32_t adler = 1;
  std::size_t raw_bytes = 0;
};

// Deflates rows [y0, y1) into one IDAT chunk; the first band carries the zlib header.
void EncodeBand(const OwnedImage& image, std::int32_t y0, std::int32_t y1, int channels,
                std::size_t row_bytes, bool first, bool last, Band& band) {
  std::vector<std::uint8_t> raw(row_bytes * static_cast<std::size_t>(y1 - y0));
  std::vector<float> floats;
  std::vector<std::uint16_t> converted;
  for (std::int32_t y = y0; y < y1; ++y) {
    PackRow(image, y, channels, raw.data() + row_bytes * static_cast<std::size_t>(y - y0), floats,
            converted);
  }
  band.raw_bytes = raw.size();
  band.adler = static_cast<std::uint32_t>(adler32(1, raw.data(), static_cast<uInt>(raw.size())));
  z_stream z{};
  // Raw deflate (negative window bits): the one zlib header is written by hand.
  if (deflateInit2(&z, kLevel, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY) != Z_OK) {
    throw RunError("cannot encode the page's picture: zlib cannot start (out of memory)");
  }
  const std::size_t head = 8 + (first ? 2 : 0);
  band.chunk.resize(head + deflateBound(&z, static_cast<uLong>(raw.size())) + 16);
  auto* out = reinterpret_cast<Bytef*>(band.chunk.data());
  if (first) {
    out[8] = 0x78;  // deflate, 32 KiB window
    out[9] = 0x01;  // the fastest levels, no dictionary; the header's check bits
  }
  z.next_in = raw.data();
  z.avail_in = static_cast<uInt>(raw.size());
  z.next_out = out + head;
  z.avail_out = static_cast<uInt>(band.chunk.size() - head);
  const int result = deflate(&z, last ? Z_FINISH : Z_SYNC_FLUSH);
  const std::size_t data = (first ? 2 : 0) + z.total_out;
  deflateEnd(&z);
  if (result != (last ? Z_STREAM_END : Z_OK) || z.avail_in != 0 || z.avail_out == 0) {
    throw RunError("cannot encode the page's picture: zlib failed (" + std::to_string(result) +
                   ")");
  }
  band.chunk.resize(8 + data);
  const auto length = static_cast<std::uint32_t>(data);
  std::string prefix;
  PutU32(prefix, length);
  prefix += "IDAT";
  std::memcpy(band.chunk.data(), prefix.data(), 8);
  const auto crc = static_cast<std::uint32_t>(
      crc32(0, reinterpret_cast<const Bytef*>(band.chunk.data() + 4), static_cast<uInt>(4 + data)));
  PutU32(band.chunk, crc);
}

}  // namespace

std::string EncodePagePng(const OwnedImage& image, refhost::IterationPool& pool) {
  const std::int32_t width = image.width();
  const std::int32_t height = image.height();
  const std::int32_t bands = (height + kBandRows - 1) / kBandRows;
  const std::int32_t helpers = std::min(pool.threads(), bands) - 1;
  auto rows = [&](std::int32_t b) {
    return std::pair{b * kBandRows, std::min(height, (b + 1) * kBandRows)};
  };

  std::atomic<bool> opaque{image.depth() != Depth::kFloat};
  if (opaque) {
    std::atomic<std::int32_t> next{0};
    pool.Run(helpers, [&] {
      for (std::int32_t b; opaque && (b = next++) < bands;) {
        const auto [y0, y1] = rows(b);
        if (!Opaque(image, y0, y1)) opaque = false;
      }
    });
  }
  const int channels = opaque ? 3 : 4;
  const int bytes = image.depth() == Depth::k8 ? 1 : 2;
  const std::size_t row_bytes = 1 + static_cast<std::size_t>(width) * channels * bytes;

  std::vector<Band> encoded(static_cast<std::size_t>(bands));
  std::atomic<std::int32_t> next{0};
  pool.Run(helpers, [&] {
    for (std::int32_t b; (b = next++) < bands;) {
      const auto [y0, y1] = rows(b);
      EncodeBand(image, y0, y1, channels, row_bytes, b == 0, b == bands - 1, encoded[b]);
    }
  });

  std::uint32_t adler = 1;
  std::size_t size = 8 + 25 + 16 + 12;
  for (const Band& band : encoded) {
    adler = static_cast<std::uint32_t>(
        adler32_combine(adler, band.adler, static_cast<z_off_t>(band.raw_bytes)));
    size += band.chunk.size();
  }
  std::string png;
  png.reserve(size);
  png.append("\x89PNG\r\n\x1a\n", 8);
  std::string header;
  PutU32(header, static_cast<std::uint32_t>(width));
  PutU32(header, static_cast<std::uint32_t>(height));
  header += static_cast<char>(bytes * 8);
  header += static_cast<char>(channels == 4 ? 6 : 2);  // RGBA or RGB
  header.append(3, '\0');                              // deflate, filter set 0, not interlaced
  PutChunk(png, "IHDR", header);
  for (const Band& band : encoded) png += band.chunk;
  std::string check;
  PutU32(check, adler);  // the zlib stream's end
  PutChunk(png, "IDAT", check);
  PutChunk(png, "IEND", "");
  return png;
}

}  // namespace vadozadi::tools
