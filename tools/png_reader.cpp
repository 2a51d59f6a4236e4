// SPDX-License-Identifier: MIT
// The fast PNG reader: libpng up to the first IDAT, then libdeflate and our own unfiltering.
#include "tools/png_reader.h"

#include <libdeflate.h>
#include <png.h>

#include <algorithm>
#include <csetjmp>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>
#include <string_view>
#include <utility>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace vadozadi::tools {

namespace {

// Bytes to spare at the end of the row buffers, for the unfiltering's 8-byte loads and stores.
constexpr std::size_t kSpare = 8;

struct Source {
  const std::vector<std::uint8_t>& file;
  std::size_t at = 0;
};

void ReadBytes(png_structp png, png_bytep out, png_size_t size) {
  auto* source = static_cast<Source*>(png_get_io_ptr(png));
  if (source->file.size() - source->at < size) png_error(png, "truncated");
  std::memcpy(out, source->file.data() + source->at, size);
  source->at += size;
}

// Errors end the fast read (the file goes to OpenImageIO, which reports them); warnings such as
// libpng's "known incorrect sRGB profile" are the library's business, as they are there.
void OnError(png_structp png, png_const_charp) { png_longjmp(png, 1); }
void OnWarning(png_structp, png_const_charp) {}

// libpng's reading of everything before the pixels, with no C++ object alive across its
// longjmp.
bool ReadInfo(png_structp png, png_infop info) {
  if (setjmp(png_jmpbuf(png))) return false;
  png_read_info(png, info);
  return true;
}

class PngReadStruct {
 public:
  PngReadStruct()
      : png_(png_create_read_struct(PNG_LIBPNG_VER_STRING, nullptr, &OnError, &OnWarning)),
        info_(png_ != nullptr ? png_create_info_struct(png_) : nullptr) {}
  ~PngReadStruct() { png_destroy_read_struct(&png_, info_ != nullptr ? &info_ : nullptr, nullptr); }
  PngReadStruct(const PngReadStruct&) = delete;
  PngReadStruct& operator=(const PngReadStruct&) = delete;
  png_structp png() const { return png_; }
  png_infop info() const { return info_; }

 private:
  png_structp png_;
  png_infop info_;
};

std::uint32_t BigEndian32(const std::uint8_t* p) {
  return std::uint32_t{p[0]} << 24 | std::uint32_t{p[1]} << 16 | std::uint32_t{p[2]} << 8 | p[3];
}

// Text keywords through which OpenImageIO would set the metadata we keep (it takes text chunks
// as attributes by name, Exif and XMP packets by their contents): files with them go to it.
bool TextMayCarryMetadata(std::string_view key) {
  return key == "Orientation" || key == "XResolution" || key == "YResolution" ||
         key == "ResolutionUnit" || key == "ICCProfile" || key.rfind("Raw profile", 0) == 0 ||
         key == "XML:com.adobe.xmp";
}

// The orientation in an eXIf chunk's first IFD; false when the chunk holds anything that
// OpenImageIO would read into the metadata we keep otherwise (resolution tags) or cannot be
// read plainly.
bool ExifOrientation(const std::uint8_t* exif, std::size_t size, int& orientation) {
  if (size < 8) return false;
  const bool big = exif[0] == 'M' && exif[1] == 'M';
  if (!big && !(exif[0] == 'I' && exif[1] == 'I')) return false;
  const auto u16 = [&](std::size_t at) {
    return big ? static_cast<unsigned>(exif[at] << 8 | exif[at + 1])
               : static_cast<unsigned>(exif[at + 1] << 8 | exif[at]);
  };
  const auto u32 = [&](std::size_t at) {
    return big ? BigEndian32(exif + at)
               : std::uint32_t{exif[at + 3]} << 24 | std::uint32_t{exif[at + 2]} << 16 |
                     std::uint32_t{exif[at + 1]} << 8 | exif[at];
  };
  if (u16(2) != 42) return false;
  const std::size_t ifd = u32(4);
  if (ifd > size || size - ifd < 2) return false;
  const std::size_t count = u16(ifd);
  if ((size - ifd - 2) / 12 < count) return false;
  for (std::size_t i = 0; i < count; ++i) {
    const std::size_t entry = ifd + 2 + 12 * i;
    const unsigned tag = u16(entry);
    if (tag == 0x011a || tag == 0x011b || tag == 0x0128) return false;  // resolution
    if (tag == 0x0112) {
      if (u16(entry + 2) != 3 || u32(entry + 4) != 1) return false;  // one SHORT
      orientation = static_cast<int>(u16(entry + 8));
    }
  }
  return true;
}

// The metadata as OpenImageIO 2.4's PNG reader and our MetadataOf make of it; false when the
// file has something only OpenImageIO reads the same way.
bool ReadMetadata(png_structp png, png_infop info, ImageMetadata& m) {
  png_textp text = nullptr;
  int texts = 0;
  png_get_text(png, info, &text, &texts);
  for (int i = 0; i < texts; ++i) {
    if (TextMayCarryMetadata(text[i].key)) return false;
  }
  png_charp name = nullptr;
  int compression = 0;
  png_bytep profile = nullptr;
  png_uint_32 length = 0;
  if (png_get_iCCP(png, info, &name, &compression, &profile, &length) != 0) {
    m.icc_profile.assign(profile, profile + length);
  }
  png_uint_32 exif_size = 0;
  png_bytep exif = nullptr;
  if (png_get_eXIf_1(png, info, &exif_size, &exif) != 0 &&
      !ExifOrientation(exif, exif_size, m.orientation)) {
    return false;
  }
  png_uint_32 x = 0, y = 0;
  int unit = 0;
  if (png_get_pHYs(png, info, &x, &y, &unit) != 0) {
    const bool metre = unit == PNG_RESOLUTION_METER;
    m.x_resolution = metre ? static_cast<float>(x) * 0.0254f : static_cast<float>(x);
    m.y_resolution = metre ? static_cast<float>(y) * 0.0254f : static_cast<float>(y);
    m.resolution_unit = metre ? "in" : "none";
  }
  return true;
}

// PNG's Paeth predictor of a (left), b (up) and c (up and left), without branches.
inline std::uint8_t Paeth(int a, int b, int c) {
  const int pa = std::abs(b - c);
  const int pb = std::abs(a - c);
  const int pc = std::abs(a + b - 2 * c);
  const int ab = pb < pa ? b : a;
  return static_cast<std::uint8_t>(pc < std::min(pa, pb) ? c : ab);
}

#if defined(__SSE2__)
// Eight bytes from p as 16-bit lanes: one load, where a load of 3 bytes would go through
// memory a byte at a time.
__m128i Load8(const std::uint8_t* p) {
  std::uint64_t bytes = 0;
  std::memcpy(&bytes, p, 8);
  return _mm_unpacklo_epi8(_mm_cvtsi64_si128(static_cast<long long>(bytes)), _mm_setzero_si128());
}
// The low 8 lanes' bytes stored at p: a pixel and whatever follows it, which the next pixel
// overwrites (the buffers have kSpare bytes to spare at their end).
void Store8(std::uint8_t* p, __m128i lanes) {
  const auto bytes = static_cast<std::uint64_t>(_mm_cvtsi128_si64(
      _mm_packus_epi16(_mm_and_si128(lanes, _mm_set1_epi16(0xff)), _mm_setzero_si128())));
  std::memcpy(p, &bytes, 8);
}
__m128i Abs16(__m128i v) { return _mm_max_epi16(v, _mm_sub_epi16(_mm_setzero_si128(), v)); }
// Lanes where `mask` is set from `yes`, else from `no`.
__m128i Select(__m128i mask, __m128i yes, __m128i no) {
  return _mm_or_si128(_mm_and_si128(mask, yes), _mm_andnot_si128(mask, no));
}
#endif

// One row's filter undone from `in` (its filtered bytes) into `out`, `prior` the row above as
// unfiltered (zeros above the first); kBpp bytes a pixel. Separate buffers, so that no load
// waits on the store just before it. The filters that refer to the left pixel run a pixel at a
// time in vector lanes (as libpng's own SSE2 filters do): byte by byte, each byte would wait
// for the one kBpp before it.
template <std::size_t kBpp>
bool UnfilterRow(std::uint8_t type, const std::uint8_t* in, std::uint8_t* out,
                 const std::uint8_t* prior, std::size_t n) {
  switch (type) {
    case 0:
      std::memcpy(out, in, n);
      return true;
    case 2:
      for (std::size_t i = 0; i < n; ++i) out[i] = static_cast<std::uint8_t>(in[i] + prior[i]);
      return true;
#if defined(__SSE2__)
    case 1: {
      __m128i left = _mm_setzero_si128();
      for (std::size_t i = 0; i < n; i += kBpp) {
        left = _mm_add_epi16(Load8(in + i), left);
        Store8(out + i, left);
        left = _mm_and_si128(left, _mm_set1_epi16(0xff));
      }
      return true;
    }
    case 3: {
      __m128i left = _mm_setzero_si128();
      for (std::size_t i = 0; i < n; i += kBpp) {
        const __m128i average = _mm_srli_epi16(_mm_add_epi16(left, Load8(prior + i)), 1);
        left = _mm_and_si128(_mm_add_epi16(Load8(in + i), average), _mm_set1_epi16(0xff));
        Store8(out + i, left);
      }
      return true;
    }
    case 4: {
      __m128i a = _mm_setzero_si128(), c = _mm_setzero_si128();
      for (std::size_t i = 0; i < n; i += kBpp) {
        const __m128i b = Load8(prior + i);
        const __m128i to_b = _mm_sub_epi16(b, c);  // p - a
        const __m128i to_a = _mm_sub_epi16(a, c);  // p - b
        const __m128i pa = Abs16(to_b), pb = Abs16(to_a), pc = Abs16(_mm_add_epi16(to_b, to_a));
        const __m128i smallest = _mm_min_epi16(pc, _mm_min_epi16(pa, pb));
        const __m128i nearest =
            Select(_mm_cmpeq_epi16(pa, smallest), a, Select(_mm_cmpeq_epi16(pb, smallest), b, c));
        a = _mm_and_si128(_mm_add_epi16(Load8(in + i), nearest), _mm_set1_epi16(0xff));
        Store8(out + i, a);
        c = b;
      }
      return true;
    }
#else
    case 1:
      for (std::size_t i = 0; i < n; ++i) {
        out[i] = static_cast<std::uint8_t>(in[i] + (i >= kBpp ? out[i - kBpp] : 0));
      }
      return true;
    case 3:
      for (std::size_t i = 0; i < n; ++i) {
        const unsigned left = i >= kBpp ? out[i - kBpp] : 0;
        out[i] = static_cast<std::uint8_t>(in[i] + ((left + prior[i]) >> 1));
      }
      return true;
    case 4:
      for (std::size_t i = 0; i < n; ++i) {
        const int left = i >= kBpp ? out[i - kBpp] : 0;
        const int corner = i >= kBpp ? prior[i - kBpp] : 0;
        out[i] = static_cast<std::uint8_t>(in[i] + Paeth(left, prior[i], corner));
      }
      return true;
#endif
    default:
      return false;
  }
}

template <std::size_t kBpp>
bool UnfilterRows(const std::uint8_t* in, std::uint8_t* out, std::size_t stride,
                  std::int32_t height) {
  const std::size_t n = stride - 1;
  const std::vector<std::uint8_t> zeros(n + kSpare, 0);
  const std::uint8_t* prior = zeros.data();
  for (std::int32_t y = 0; y < height; ++y) {
    const std::size_t at = static_cast<std::size_t>(y) * stride;
    if (!UnfilterRow<kBpp>(in[at], in + at + 1, out + at + 1, prior, n)) return false;
    prior = out + at + 1;
  }
  return true;
}

// The filtered rows `in` unfiltered into `out` (the same layout, each row after a byte of its
// own); false for a filter type PNG does not define.
bool Unfilter(const std::uint8_t* in, std::uint8_t* out, std::size_t stride, std::int32_t height,
              std::size_t bpp) {
  switch (bpp) {
    case 1:
      return UnfilterRows<1>(in, out, stride, height);
    case 2:
      return UnfilterRows<2>(in, out, stride, height);
    case 3:
      return UnfilterRows<3>(in, out, stride, height);
    case 4:
      return UnfilterRows<4>(in, out, stride, height);
    case 6:
      return UnfilterRows<6>(in, out, stride, height);
    default:
      return UnfilterRows<8>(in, out, stride, height);
  }
}

// The size and the layout of the samples; false for what this reader leaves to OpenImageIO:
// interlacing, other than 8 or 16 bits, transparency or significant-bit chunks, a palette.
bool ReadLayout(png_structp png, png_infop info, PngRows& rows) {
  rows.width = static_cast<std::int32_t>(png_get_image_width(png, info));
  rows.height = static_cast<std::int32_t>(png_get_image_height(png, info));
  rows.bits = png_get_bit_depth(png, info);
  const int type = png_get_color_type(png, info);
  if (png_get_interlace_type(png, info) != PNG_INTERLACE_NONE ||
      (rows.bits != 8 && rows.bits != 16) || png_get_valid(png, info, PNG_INFO_tRNS) != 0 ||
      png_get_valid(png, info, PNG_INFO_sBIT) != 0 || rows.width <= 0 || rows.height <= 0) {
    return false;
  }
  switch (type) {
    case PNG_COLOR_TYPE_GRAY:
      rows.channels = 1;
      break;
    case PNG_COLOR_TYPE_GRAY_ALPHA:
      rows.channels = 2;
      break;
    case PNG_COLOR_TYPE_RGB:
      rows.channels = 3;
      break;
    case PNG_COLOR_TYPE_RGB_ALPHA:
      rows.channels = 4;
      break;
    default:
      return false;  // palette
  }
  return true;
}

// The pixel data of the IDAT chunks in a row, from the first, whose length and type libpng
// read last (it stopped at `read_to`); none when a chunk runs short or its CRC is wrong.
std::optional<std::vector<std::uint8_t>> PixelStream(const std::vector<std::uint8_t>& file,
                                                     std::size_t read_to) {
  // libpng stops after the first IDAT's length and type.
  if (read_to < 8 || std::memcmp(file.data() + read_to - 4, "IDAT", 4) != 0) {
    return std::nullopt;
  }
  std::vector<std::uint8_t> stream;
  for (std::size_t at = read_to - 8; file.size() - at >= 8;) {
    const std::uint32_t length = BigEndian32(file.data() + at);
    if (std::memcmp(file.data() + at + 4, "IDAT", 4) != 0) break;
    if (length > 0x7fffffffu || file.size() - at - 8 < std::size_t{length} + 4) return std::nullopt;
    const std::uint8_t* data = file.data() + at + 8;
    if (libdeflate_crc32(0, file.data() + at + 4, length + 4) != BigEndian32(data + length)) {
      return std::nullopt;
    }
    stream.insert(stream.end(), data, data + length);
    at += std::size_t{length} + 12;
  }
  return stream;
}

// Inflates the stream into exactly the rows' bytes, frees it, and unfilters the rows into
// rows.data; false for a stream or a filter that is wrong.
bool InflateRows(std::vector<std::uint8_t> stream, PngRows& rows) {
  const std::size_t bpp = static_cast<std::size_t>(rows.channels) * (rows.bits / 8);
  rows.stride = 1 + bpp * static_cast<std::size_t>(rows.width);
  const std::size_t size = rows.stride * static_cast<std::size_t>(rows.height);
  std::vector<std::uint8_t> filtered(size + kSpare);
  std::unique_ptr<libdeflate_decompressor, void (*)(libdeflate_decompressor*)> inflater(
      libdeflate_alloc_decompressor(), &libdeflate_free_decompressor);
  if (!inflater) throw std::bad_alloc();
  // Exactly the rows' bytes, or the file goes to the library (too little data is an error
  // there, too much a warning).
  if (libdeflate_zlib_decompress(inflater.get(), stream.data(), stream.size(), filtered.data(),
                                 size, nullptr) != LIBDEFLATE_SUCCESS) {
    return false;
  }
  std::vector<std::uint8_t>().swap(stream);
  rows.data.resize(size + kSpare);
  return Unfilter(filtered.data(), rows.data.data(), rows.stride, rows.height, bpp);
}

}  // namespace

std::optional<PngRows> DecodePng(const std::vector<std::uint8_t>& file,
                                 const PngHeaderCheck& check) {
  PngReadStruct reader;
  if (reader.png() == nullptr || reader.info() == nullptr) return std::nullopt;
  Source source{file};
  png_set_read_fn(reader.png(), &source, &ReadBytes);
  if (!ReadInfo(reader.png(), reader.info())) return std::nullopt;

  PngRows rows;
  if (!ReadLayout(reader.png(), reader.info(), rows) ||
      !ReadMetadata(reader.png(), reader.info(), rows.metadata)) {
    return std::nullopt;
  }
  std::optional<std::vector<std::uint8_t>> stream = PixelStream(file, source.at);
  if (!stream) return std::nullopt;
  check(rows.width, rows.height, rows.channels, rows.bits);
  if (!InflateRows(std::move(*stream), rows)) return std::nullopt;
  return rows;
}

}  // namespace vadozadi::tools
