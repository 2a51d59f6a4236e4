// SPDX-License-Identifier: MIT
// Image files for vadozadi-render through OpenImageIO: channel order, alpha, 16-bit scaling,
// and writing through a temporary file.
#include "tools/image_files.h"

#include <OpenImageIO/imageio.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <vector>

#include "tools/render_cli.h"

#ifndef _WIN32
#include <fcntl.h>
#include <unistd.h>
#endif

namespace vadozadi::tools {

namespace fs = std::filesystem;
using refhost::Depth;
using refhost::OwnedImage;

namespace {

std::string Extension(const std::string& path) {
  return Lower(fs::path(path).extension().string());
}

std::string CleanError(std::string text) {
  while (!text.empty() && (text.back() == '\n' || text.back() == ' ')) text.pop_back();
  const auto newline = text.find('\n');
  if (newline != std::string::npos) text = text.substr(0, newline);
  return text.empty() ? "unknown error" : text;
}

// The temporary file beside the target, keeping its extension so the format is the same.
std::string TemporaryPath(const std::string& path) {
  static std::atomic<int> counter{0};
  const fs::path target(path);
  long pid = 0;
#ifndef _WIN32
  pid = static_cast<long>(getpid());
#endif
  std::string name = ".";
  name += target.stem().string();
  name += ".tmp";
  name += std::to_string(pid);
  name += "-";
  name += std::to_string(counter++);
  name += target.extension().string();
  return (target.parent_path() / name).string();
}

// Runs write(temporary) and renames the result into place; removes the temporary on failure.
template <class Write>
void WriteThroughTemporary(const std::string& path, const char* what, Write write) {
  CheckWritableTarget(path, what);
  const std::string temporary = TemporaryPath(path);
  try {
    write(temporary);
    std::error_code ec;
    fs::rename(temporary, path, ec);
    if (ec) {
      throw RunError(std::string("cannot write ") + what + " '" + path + "': " + ec.message());
    }
  } catch (const RunError& e) {
    std::error_code ignored;
    fs::remove(temporary, ignored);
    // Name the file the user asked for, not the temporary one.
    std::string message = e.what();
    for (auto at = message.find(temporary); at != std::string::npos; at = message.find(temporary)) {
      message.replace(at, temporary.size(), path);
    }
    throw RunError(message);
  } catch (...) {
    std::error_code ignored;
    fs::remove(temporary, ignored);
    throw;
  }
}

// Some format libraries (libpng) print their own complaints on stderr besides reporting them;
// the tool reports every failure itself in one line, so their stderr is muted meanwhile.
class QuietStderr {
 public:
  QuietStderr() {
#ifndef _WIN32
    std::fflush(stderr);
    saved_ = dup(2);
    const int null = open("/dev/null", O_WRONLY);
    if (saved_ >= 0 && null >= 0) dup2(null, 2);
    if (null >= 0) close(null);
#endif
  }
  ~QuietStderr() {
#ifndef _WIN32
    std::fflush(stderr);
    if (saved_ >= 0) {
      dup2(saved_, 2);
      close(saved_);
    }
#endif
  }
  QuietStderr(const QuietStderr&) = delete;
  QuietStderr& operator=(const QuietStderr&) = delete;

 private:
  int saved_ = -1;
};

Depth FileDepth(const OIIO::TypeDesc& format) {
  if (format == OIIO::TypeDesc::UINT8 || format == OIIO::TypeDesc::INT8) return Depth::k8;
  if (format == OIIO::TypeDesc::UINT16 || format == OIIO::TypeDesc::INT16) return Depth::k16;
  return Depth::kFloat;
}

}  // namespace

void CheckWritableTarget(const std::string& path, const char* what) {
  if (path.empty()) throw RunError(std::string("no ") + what + " path given");
  std::error_code ec;
  if (fs::is_directory(path, ec)) {
    throw RunError(std::string("cannot write ") + what + " '" + path + "': it is a directory");
  }
  const fs::path parent = fs::path(path).parent_path();
  if (!parent.empty() && !fs::is_directory(parent, ec)) {
    throw RunError(std::string("cannot write ") + what + " '" + path + "': no directory '" +
                   parent.string() + "'");
  }
}

LoadedImage ReadImage(const std::string& path, std::optional<Depth> depth) {
  std::error_code ec;
  if (!fs::exists(path, ec)) throw RunError("cannot read image '" + path + "': file not found");
  if (fs::is_directory(path, ec))
    throw RunError("cannot read image '" + path + "': it is a directory");
  QuietStderr quiet;
  OIIO::ImageSpec config;
  config.attribute("oiio:UnassociatedAlpha", 1);
  auto in = OIIO::ImageInput::open(path, &config);
  if (!in) {
    throw RunError("cannot read image '" + path + "': " + CleanError(OIIO::geterror()));
  }
  const OIIO::ImageSpec& header = in->spec();
  if (header.width <= 0 || header.height <= 0) {
    throw RunError("cannot read image '" + path + "': it has no pixels (" +
                   std::to_string(header.width) + "x" + std::to_string(header.height) + ")");
  }
  if (header.nchannels < 1 || header.nchannels > 4) {
    throw RunError("cannot read image '" + path + "': " + std::to_string(header.nchannels) +
                   " channels (1 to 4 are supported)");
  }
  if (static_cast<std::int64_t>(header.width) * header.height > (std::int64_t{1} << 28)) {
    throw RunError("cannot read image '" + path + "': " + std::to_string(header.width) + "x" +
                   std::to_string(header.height) + " is too large");
  }
  const Depth file_depth = FileDepth(header.format);
  const int n = header.nchannels;
  const bool has_alpha = n == 2 || n == 4;
  const std::size_t count = static_cast<std::size_t>(header.width) * header.height * n;
  OwnedImage image(header.width, header.height, file_depth);
  auto place = [&](auto* values, auto opaque, auto convert) {
    for (int y = 0; y < header.height; ++y) {
      for (int x = 0; x < header.width; ++x) {
        const auto* p = values + (static_cast<std::size_t>(y) * header.width + x) * n;
        const auto grey = convert(p[0]);
        std::array<double, 4> argb{};
        argb[0] = has_alpha ? convert(p[n - 1]) : opaque;
        argb[1] = grey;
        argb[2] = n >= 3 ? convert(p[1]) : grey;
        argb[3] = n >= 3 ? convert(p[2]) : grey;
        image.SetChannels(x, y, argb);
      }
    }
  };
  bool ok = false;
  if (file_depth == Depth::k8) {
    std::vector<std::uint8_t> values(count);
    ok = in->read_image(0, 0, 0, n, OIIO::TypeDesc::UINT8, values.data());
    place(values.data(), 255.0, [](std::uint8_t v) { return double(v); });
  } else if (file_depth == Depth::k16) {
    std::vector<std::uint16_t> values(count);
    ok = in->read_image(0, 0, 0, n, OIIO::TypeDesc::UINT16, values.data());
    place(values.data(), 32768.0, [](std::uint16_t v) {
      const std::uint64_t scaled = (2ull * v * 32768ull + 65535ull) / (2ull * 65535ull);
      return double(scaled);
    });
  } else {
    std::vector<float> values(count);
    ok = in->read_image(0, 0, 0, n, OIIO::TypeDesc::FLOAT, values.data());
    place(values.data(), 1.0, [](float v) { return double(v); });
  }
  if (!ok) {
    throw RunError("cannot read image '" + path + "': " + CleanError(in->geterror()));
  }
  in->close();
  LoadedImage loaded{std::move(image), file_depth, n};
  if (depth && *depth != file_depth) loaded.image = refhost::ConvertDepth(loaded.image, *depth);
  return loaded;
}

void WriteImage(const std::string& path, const OwnedImage& image) {
  WriteThroughTemporary(path, "image", [&](const std::string& temporary) {
    QuietStderr quiet;
    auto out = OIIO::ImageOutput::create(temporary);
    if (!out) {
      throw RunError("cannot write image '" + path + "': " + CleanError(OIIO::geterror()));
    }
    const int n = out->supports("alpha") ? 4 : 3;
    OIIO::TypeDesc format = OIIO::TypeDesc::UINT8;
    if (image.depth() == Depth::k16) format = OIIO::TypeDesc::UINT16;
    if (image.depth() == Depth::kFloat) {
      const std::string ext = Extension(path);
      format = (ext == ".exr" || ext == ".tif" || ext == ".tiff" || ext == ".hdr" || ext == ".pfm")
                   ? OIIO::TypeDesc::FLOAT
                   : (ext == ".png" ? OIIO::TypeDesc::UINT16 : OIIO::TypeDesc::UINT8);
    }
    OIIO::ImageSpec header(image.width(), image.height(), n, format);
    header.attribute("oiio:UnassociatedAlpha", 1);
    if (n == 4) header.alpha_channel = 3;
    if (!out->open(temporary, header)) {
      throw RunError("cannot write image '" + path + "': " + CleanError(out->geterror()));
    }
    const std::size_t count = static_cast<std::size_t>(image.width()) * image.height() * n;
    auto gather = [&](auto* values, auto convert) {
      for (int y = 0; y < image.height(); ++y) {
        for (int x = 0; x < image.width(); ++x) {
          const auto argb = image.Channels(x, y);
          auto* p = values + (static_cast<std::size_t>(y) * image.width() + x) * n;
          p[0] = convert(argb[1]);
          p[1] = convert(argb[2]);
          p[2] = convert(argb[3]);
          if (n == 4) p[3] = convert(argb[0]);
        }
      }
    };
    bool ok = false;
    if (image.depth() == Depth::k8) {
      std::vector<std::uint8_t> values(count);
      gather(values.data(), [](double v) { return static_cast<std::uint8_t>(v); });
      ok = out->write_image(OIIO::TypeDesc::UINT8, values.data());
    } else if (image.depth() == Depth::k16) {
      std::vector<std::uint16_t> values(count);
      gather(values.data(), [](double v) {
        const std::uint64_t h = static_cast<std::uint64_t>(std::min(v, 32768.0));
        return static_cast<std::uint16_t>((h * 65535ull + 16384ull) / 32768ull);
      });
      ok = out->write_image(OIIO::TypeDesc::UINT16, values.data());
    } else {
      std::vector<float> values(count);
      gather(values.data(), [](double v) { return static_cast<float>(v); });
      ok = out->write_image(OIIO::TypeDesc::FLOAT, values.data());
    }
    if (!ok || !out->close()) {
      throw RunError("cannot write image '" + path + "': " + CleanError(out->geterror()));
    }
  });
}

void WriteMap(const std::string& path, const refhost::ScratchObservation& map) {
  const std::string ext = Extension(path);
  if (ext != ".exr" && ext != ".tif" && ext != ".tiff") {
    throw UsageError("--save-map writes EXR or TIFF, not '" + path + "'");
  }
  WriteThroughTemporary(path, "map", [&](const std::string& temporary) {
    auto out = OIIO::ImageOutput::create(temporary);
    if (!out) throw RunError("cannot write map '" + path + "': " + CleanError(OIIO::geterror()));
    OIIO::ImageSpec header(map.width, map.height, 1, OIIO::TypeDesc::FLOAT);
    header.channelnames = {"Y"};
    if (!out->open(temporary, header)) {
      throw RunError("cannot write map '" + path + "': " + CleanError(out->geterror()));
    }
    std::vector<float> values(static_cast<std::size_t>(map.width) * map.height);
    for (int y = 0; y < map.height; ++y) {
      for (int x = 0; x < map.width; ++x) {
        values[static_cast<std::size_t>(y) * map.width + x] = map.MapValue(x, y);
      }
    }
    if (!out->write_image(OIIO::TypeDesc::FLOAT, values.data()) || !out->close()) {
      throw RunError("cannot write map '" + path + "': " + CleanError(out->geterror()));
    }
  });
}

void WriteTextFile(const std::string& path, const std::string& text) {
  WriteThroughTemporary(path, "file", [&](const std::string& temporary) {
    std::ofstream out(temporary, std::ios::binary);
    out << text;
    out.close();
    if (!out) throw RunError("cannot write file '" + path + "'");
  });
}

}  // namespace vadozadi::tools
