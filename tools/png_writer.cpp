// SPDX-License-Identifier: MIT
// The PNG encoder: bands deflated on worker threads, written in order on the caller's.
#include "tools/png_writer.h"

#include <zlib.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cmath>
#include <condition_variable>
#include <exception>
#include <mutex>
#include <stdexcept>
#include <system_error>
#include <thread>
#include <vector>

#include "refhost/usable_cpus.h"
#include "tools/errors.h"
#include "tools/text.h"

namespace vadozadi::tools {

namespace {

// A band's raw rows at least this many bytes: below it, the compression lost to a band's
// fresh start (no earlier rows to refer to) outweighs the time saved.
constexpr std::size_t kDefaultBandBytes = std::size_t{512} << 10;
// And at most this many, so that one band's IDAT stays below PNG's 2^31 - 1 chunk limit even
// stored (level 0).
constexpr std::size_t kMaxBandBytes = std::size_t{256} << 20;

void PutU32(std::uint8_t* at, std::uint32_t v) {
  at[0] = static_cast<std::uint8_t>(v >> 24);
  at[1] = static_cast<std::uint8_t>(v >> 16);
  at[2] = static_cast<std::uint8_t>(v >> 8);
  at[3] = static_cast<std::uint8_t>(v);
}

void AppendU32(std::vector<std::uint8_t>& out, std::uint32_t v) {
  std::uint8_t bytes[4];
  PutU32(bytes, v);
  out.insert(out.end(), bytes, bytes + 4);
}

void AppendChunk(std::vector<std::uint8_t>& out, const char* type,
                 const std::vector<std::uint8_t>& data) {
  AppendU32(out, static_cast<std::uint32_t>(data.size()));
  const std::size_t start = out.size();
  out.insert(out.end(), type, type + 4);
  out.insert(out.end(), data.begin(), data.end());
  const uLong crc = crc32(0, out.data() + start, static_cast<uInt>(out.size() - start));
  AppendU32(out, static_cast<std::uint32_t>(crc));
}

// The two-byte zlib header: deflate with a 32 KiB window, the level class zlib itself would
// record, and the check bits that make it a multiple of 31.
std::array<std::uint8_t, 2> ZlibHeader(int level) {
  const unsigned cmf = 0x78;
  const unsigned level_class = level < 2 ? 0 : level < 6 ? 1 : level == 6 ? 2 : 3;
  unsigned flg = level_class << 6;
  flg += 31 - (cmf * 256 + flg) % 31;
  return {static_cast<std::uint8_t>(cmf), static_cast<std::uint8_t>(flg)};
}

std::vector<std::uint8_t> HeaderChunks(const PngPicture& picture, const PngSettings& settings) {
  static const std::uint8_t kSignature[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n'};
  std::vector<std::uint8_t> out(kSignature, kSignature + 8);
  std::vector<std::uint8_t> ihdr;
  AppendU32(ihdr, static_cast<std::uint32_t>(picture.width));
  AppendU32(ihdr, static_cast<std::uint32_t>(picture.height));
  static const std::uint8_t kColourType[5] = {0, 0, 4, 2, 6};
  ihdr.insert(ihdr.end(),
              {static_cast<std::uint8_t>(picture.bits), kColourType[picture.channels], 0, 0, 0});
  AppendChunk(out, "IHDR", ihdr);
  const ImageMetadata* m = settings.metadata;
  if (m != nullptr && !m->icc_profile.empty()) {
    // The profile's name as OpenImageIO's writer gave it, then the zlib-compressed bytes.
    static const char kName[] = "Embedded Profile";
    std::vector<std::uint8_t> iccp(kName, kName + sizeof kName);  // with its NUL
    iccp.push_back(0);                                            // compression method: deflate
    uLongf size = compressBound(static_cast<uLong>(m->icc_profile.size()));
    std::vector<std::uint8_t> packed(size);
    if (compress2(packed.data(), &size, m->icc_profile.data(),
                  static_cast<uLong>(m->icc_profile.size()), Z_DEFAULT_COMPRESSION) != Z_OK) {
      throw std::runtime_error("zlib could not compress the ICC profile");
    }
    iccp.insert(iccp.end(), packed.begin(), packed.begin() + static_cast<std::ptrdiff_t>(size));
    AppendChunk(out, "iCCP", iccp);
  }
  if (m != nullptr && m->x_resolution > 0 && m->y_resolution > 0) {
    // Pixels per metre for a known unit, else the bare numbers as an aspect ratio.
    const std::string unit = Lower(m->resolution_unit);
    double scale = 1;
    std::uint8_t metre = 1;
    if (unit == "in" || unit == "inch") {
      scale = 100.0 / 2.54;
    } else if (unit == "cm") {
      scale = 100;
    } else if (unit != "m" && unit != "meter") {
      metre = 0;
    }
    const auto per_unit = [&](float r) {
      return static_cast<std::uint32_t>(std::min(std::lround(r * scale), 0x7fffffffL));
    };
    std::vector<std::uint8_t> phys;
    AppendU32(phys, per_unit(m->x_resolution));
    AppendU32(phys, per_unit(m->y_resolution));
    phys.push_back(metre);
    AppendChunk(out, "pHYs", phys);
  }
  return out;
}

// One band of rows deflated into a whole IDAT chunk: length, type, data, CRC. The first band's
// data starts with the zlib header; the last band's ends with a gap for the stream's Adler-32,
// known only when every band is done, and its CRC is finished then.
struct Band {
  std::int32_t first_row = 0, rows = 0;
  std::vector<std::uint8_t> chunk;
  std::size_t data_end = 0;  // where the deflate data (and the zlib header) ends in `chunk`
  uLong adler = 1;           // of the band's raw rows alone
  uLong crc = 0;             // of the type and data so far
  std::exception_ptr error;
  bool done = false;
};

void DeflateBand(const PngPicture& picture, int level, std::size_t row_bytes, bool first, bool last,
                 Band& band) {
  z_stream zs{};
  if (deflateInit2(&zs, level, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY) != Z_OK) {
    throw std::runtime_error("zlib could not start a deflate stream");
  }
  struct End {
    z_stream& zs;
    ~End() { deflateEnd(&zs); }
  } end{zs};
  const uLong raw = static_cast<uLong>(row_bytes * static_cast<std::size_t>(band.rows));
  constexpr std::size_t kTail = 8;  // the Adler-32 and the CRC
  std::size_t used = 8;             // length and type
  band.chunk.resize(used + 2 + deflateBound(&zs, raw) + 64 + kTail);
  if (first) {
    const auto header = ZlibHeader(level);
    band.chunk[used++] = header[0];
    band.chunk[used++] = header[1];
  }
  zs.next_out = band.chunk.data() + used;
  zs.avail_out = static_cast<uInt>(band.chunk.size() - used - kTail);
  // Runs deflate over what zs holds; grows the chunk when deflate runs out of room.
  const auto run = [&](int flush) {
    for (;;) {
      if (zs.avail_out == 0) {
        const std::size_t at = static_cast<std::size_t>(zs.next_out - band.chunk.data());
        band.chunk.resize(band.chunk.size() * 2);
        zs.next_out = band.chunk.data() + at;
        zs.avail_out = static_cast<uInt>(band.chunk.size() - at - kTail);
      }
      const int r = deflate(&zs, flush);
      if (r == Z_STREAM_ERROR) throw std::runtime_error("zlib failed to deflate");
      if (flush == Z_FINISH ? r == Z_STREAM_END : zs.avail_in == 0 && zs.avail_out != 0) return;
    }
  };
  std::vector<std::uint8_t> row(row_bytes, 0);  // row[0]: filter type none
  for (std::int32_t i = 0; i < band.rows; ++i) {
    picture.row(band.first_row + i, row.data() + 1);
    band.adler = adler32(band.adler, row.data(), static_cast<uInt>(row_bytes));
    zs.next_in = row.data();
    zs.avail_in = static_cast<uInt>(row_bytes);
    run(Z_NO_FLUSH);
  }
  // A full flush ends the band on a byte boundary with no reference back into it, so the next
  // band's independent stream follows on directly.
  run(last ? Z_FINISH : Z_FULL_FLUSH);
  band.data_end = static_cast<std::size_t>(zs.next_out - band.chunk.data());
  const std::size_t length = band.data_end - 8 + (last ? 4 : 0);
  PutU32(band.chunk.data(), static_cast<std::uint32_t>(length));
  std::copy_n("IDAT", 4, band.chunk.data() + 4);
  band.crc = crc32(0, band.chunk.data() + 4, static_cast<uInt>(band.data_end - 4));
  if (!last) {
    PutU32(band.chunk.data() + band.data_end, static_cast<std::uint32_t>(band.crc));
    band.chunk.resize(band.data_end + 4);
  }
}

// Worker threads taking bands in order; each band's result waits for the caller in `bands`.
class BandWorkers {
 public:
  BandWorkers(const PngPicture& picture, int level, std::size_t row_bytes, std::vector<Band>& bands,
              int threads)
      : picture_(picture), level_(level), row_bytes_(row_bytes), bands_(bands) {
    for (int i = 0; i < threads; ++i) {
      try {
        workers_.emplace_back([this] { Work(); });
      } catch (const std::system_error&) {
        break;  // the caller deflates what no worker takes
      }
    }
  }
  ~BandWorkers() {
    stop_ = true;
    for (auto& worker : workers_) worker.join();
  }
  BandWorkers(const BandWorkers&) = delete;
  BandWorkers& operator=(const BandWorkers&) = delete;

  // Band i, deflated by a worker or, when none has taken it yet, here.
  Band& Wait(std::size_t i) {
    if (TakeOne(i)) return bands_[i];
    std::unique_lock<std::mutex> lock(mutex_);
    ready_.wait(lock, [&] { return bands_[i].done; });
    return bands_[i];
  }

 private:
  void Work() {
    while (!stop_ && TakeOne(bands_.size())) {
    }
  }
  // Deflates the next band nobody has taken; false when none is left. With `only` a band's
  // index, takes it only if it is that one.
  bool TakeOne(std::size_t only) {
    std::size_t i = next_.load();
    do {
      if (i >= bands_.size() || (only < bands_.size() && i != only)) return false;
    } while (!next_.compare_exchange_weak(i, i + 1));
    Band& band = bands_[i];
    try {
      DeflateBand(picture_, level_, row_bytes_, i == 0, i + 1 == bands_.size(), band);
    } catch (...) {
      band.error = std::current_exception();
    }
    {
      std::lock_guard<std::mutex> lock(mutex_);
      band.done = true;
    }
    ready_.notify_all();
    return true;
  }

  const PngPicture& picture_;
  int level_;
  std::size_t row_bytes_;
  std::vector<Band>& bands_;
  std::atomic<std::size_t> next_{0};
  std::atomic<bool> stop_{false};
  std::mutex mutex_;
  std::condition_variable ready_;
  std::vector<std::thread> workers_;
};

}  // namespace

int PngLevel(const std::string& compression) {
  if (compression.empty()) return 4;
  std::string level = Lower(compression);
  if (level.rfind("zip:", 0) == 0) level = level.substr(4);
  if (level.size() != 1 || level[0] < '0' || level[0] > '9') {
    throw UsageError("--compression for PNG wants zip:0 to zip:9, not '" + compression + "'");
  }
  return level[0] - '0';
}

void EncodePng(const PngPicture& picture, const PngSettings& settings,
               const std::function<void(const void* bytes, std::size_t size)>& write) {
  if (picture.width <= 0 || picture.height <= 0 || picture.channels < 1 || picture.channels > 4 ||
      (picture.bits != 8 && picture.bits != 16)) {
    throw std::invalid_argument("EncodePng: no such PNG layout");
  }
  const std::vector<std::uint8_t> header = HeaderChunks(picture, settings);
  write(header.data(), header.size());

  const std::size_t row_bytes =
      1 + static_cast<std::size_t>(picture.width) * picture.channels * (picture.bits / 8);
  const std::size_t raw = row_bytes * static_cast<std::size_t>(picture.height);
  const std::size_t band_bytes = settings.band_bytes > 0 ? settings.band_bytes : kDefaultBandBytes;
  const int threads = settings.threads > 0 ? settings.threads : refhost::UsableCpus();
  std::size_t count = std::min<std::size_t>(static_cast<std::size_t>(threads),
                                            std::max<std::size_t>(1, raw / band_bytes));
  count = std::max(count, (raw + kMaxBandBytes - 1) / kMaxBandBytes);
  const std::int32_t rows_per_band =
      static_cast<std::int32_t>((static_cast<std::size_t>(picture.height) + count - 1) / count);
  count = static_cast<std::size_t>((picture.height + rows_per_band - 1) / rows_per_band);
  std::vector<Band> bands(count);
  for (std::size_t i = 0; i < count; ++i) {
    bands[i].first_row = static_cast<std::int32_t>(i) * rows_per_band;
    bands[i].rows = std::min(rows_per_band, picture.height - bands[i].first_row);
  }

  // The caller deflates too (while it waits for a band), so one thread fewer is started.
  BandWorkers workers(picture, settings.level, row_bytes, bands,
                      static_cast<int>(std::min<std::size_t>(count, threads)) - 1);
  uLong adler = 1;
  for (std::size_t i = 0; i < count; ++i) {
    Band& band = workers.Wait(i);
    if (band.error) std::rethrow_exception(band.error);
    adler = i == 0
                ? band.adler
                : adler32_combine(adler, band.adler, static_cast<z_off_t>(row_bytes * band.rows));
    if (i + 1 == count) {
      std::uint8_t* tail = band.chunk.data() + band.data_end;
      PutU32(tail, static_cast<std::uint32_t>(adler));
      PutU32(tail + 4, static_cast<std::uint32_t>(crc32(band.crc, tail, 4)));
      band.chunk.resize(band.data_end + 8);
    }
    write(band.chunk.data(), band.chunk.size());
    std::vector<std::uint8_t>().swap(band.chunk);
    if (settings.progress) {
      settings.progress(static_cast<float>(band.first_row + band.rows) / picture.height);
    }
  }
  static const std::uint8_t kEnd[12] = {0, 0, 0, 0, 'I', 'E', 'N', 'D', 0xae, 0x42, 0x60, 0x82};
  write(kEnd, sizeof kEnd);
}

}  // namespace vadozadi::tools
