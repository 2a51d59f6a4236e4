// SPDX-License-Identifier: MIT
// vadozadi-render's command line: parsing the options.
#include "tools/command_line.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstdio>

namespace vadozadi::tools {

namespace {

// A whole number from 1 to max as an option's value; throws UsageError naming the option.
std::int32_t ParseCount(const std::string& text, const std::string& option, std::int32_t max) {
  std::int64_t n = 0;
  if (!ParseInt(text, n) || n < 1 || n > max) {
    throw UsageError(option + " wants a number from 1 to " + std::to_string(max) + ", not '" +
                     text + "'");
  }
  return static_cast<std::int32_t>(n);
}

}  // namespace

Ratio ParseRatio(const std::string& text, const std::string& option) {
  const auto slash = text.find('/');
  std::int64_t num = 0, den = 1;
  const bool ok = slash == std::string::npos ? ParseInt(text, num)
                                             : ParseInt(text.substr(0, slash), num) &&
                                                   ParseInt(text.substr(slash + 1), den);
  if (!ok || num <= 0 || den <= 0 || num > INT32_MAX || den > INT32_MAX) {
    throw UsageError(option + " wants a ratio N/D of positive whole numbers, not '" + text + "'");
  }
  return Ratio{static_cast<std::int32_t>(num), static_cast<std::uint32_t>(den)};
}

std::string HelpText() {
  return R"(usage: vadozadi-render IN -o OUT [options]   or: IN --preview [--open] [-o OUT] [options]
Re-colours IN with the QK Vadozadi effect and writes OUT. IN and OUT: a still (PNG, JPEG,
TIFF, EXR, ...), an image sequence (in.%04d.png or in.####.png) or a video (.mkv, .mp4, ...).

  -o OUT                 output still, sequence pattern or video file
  -p "NAME=VALUE"        set a parameter by its name (see --list-params), e.g.
                           -p Smoothness=12  -p "Sample A=100,40"  -p "Sample B=75%,75%"
                           -p Property=hue  -p "Color Loop=3"  -p Phase=-90
                         over several frames, a ramp from first to last: -p "Phase=0..360"
  --flow FILE            the "Flow Layer": a still, sequence or video, frame by frame
  -d 8|16|float          depth handed to the effect (default: the input's)
  --quality high|low     interpolate between palette entries (high) or not (low)
  --downsample N/D[,N/D] preview at N/D resolution: layers and output scaled (see README)
  --par N/D              pixel aspect ratio (default: the video's, else 1)
  --frames N             render N frames (a still: N times, the time advancing)
  --start N              a sequence's first frame number (default: the lowest found)
  --fps N[/D]            frame rate of stills and sequences (default 30; videos: their own)
  --codec NAME --crf N   video output codec (default: the container's) and its quality
  --no-audio             leave out the input video's audio (else copied unchanged)
  --frames-in-flight N   frames rendered at once (default: from the cores and memory)
  --threads N            pixel-iteration threads, shared by all frames (default: all cores)
  --plugin PATH          the module (default: the one built or installed beside this program)
  --property-list FILE   the module's property list, where it has no resources
  --save-map FILE        write the smoothed scalar map (EXR or TIFF, one float channel)
  --print-palette F.json write the sampling radius and area, samples and palette entries
  --report F.json        write the result code, progress, host calls, audit and timings
  --audit                the host's test-only checks too (poison, copies; same output)
  --compression NAME[:N] output compression: PNG zip:0..9, JPEG jpeg:1..100 (quality),
                         TIFF none|lzw|zip, EXR none|zip|piz|dwaa:N ...
  --overwrite-input      allow OUT to be the input file itself
  --memory-limit SIZE    refuse inputs whose render needs more (default: the cgroup's,
                         address-space or physical limit), e.g. 2G
  --list-params, --about, --version   print and exit
  -v, -q, --progress     more or fewer messages; progress even off a terminal
  -h, --help             this text

16-bit values 0..65535 map to the effect's 0..32768 and back, rounding to nearest.
No alpha means opaque alpha; colour values are never premultiplied or converted; the
input's ICC profile, orientation and resolution go to OUT where it can.
Exit status: 0 done, 1 file or render failure, 2 usage error.
)";
}

Options ParseArguments(const std::vector<std::string>& args) {
  Options options;
  std::vector<std::string> positional;
  for (std::size_t i = 0; i < args.size(); ++i) {
    std::string arg = args[i];
    std::string inline_value;
    bool has_inline = false;
    if (arg.rfind("--", 0) == 0) {
      const auto eq = arg.find('=');
      if (eq != std::string::npos) {
        inline_value = arg.substr(eq + 1);
        arg = arg.substr(0, eq);
        has_inline = true;
      }
    }
    auto value = [&]() -> std::string {
      if (has_inline) return inline_value;
      if (i + 1 >= args.size()) throw UsageError(arg + " needs a value");
      return args[++i];
    };
    auto flag = [&]() {
      if (has_inline) throw UsageError(arg + " takes no value");
    };
    if (arg == "-o") {
      options.output = value();
    } else if (arg == "-p" || arg == "--param") {
      const std::string setting = value();
      const auto eq = setting.find('=');
      if (eq == std::string::npos || Trim(setting.substr(0, eq)).empty()) {
        throw UsageError("-p wants \"NAME=VALUE\", not '" + setting + "'");
      }
      options.params.push_back({Trim(setting.substr(0, eq)), Trim(setting.substr(eq + 1))});
    } else if (arg == "--flow") {
      options.flow = value();
    } else if (arg == "-d" || arg == "--depth") {
      const std::string text = value();
      options.depth = refhost::ParseDepth(text);
      if (!options.depth) throw UsageError("-d wants 8, 16 or float, not '" + text + "'");
    } else if (arg == "--quality") {
      const std::string text = Lower(value());
      if (text == "high") {
        options.quality = kQualityHigh;
      } else if (text == "low") {
        options.quality = kQualityLow;
      } else {
        throw UsageError("--quality wants high or low, not '" + text + "'");
      }
    } else if (arg == "--downsample") {
      const std::string text = value();
      const auto comma = text.find(',');
      options.downsample_x = ParseRatio(text.substr(0, comma), "--downsample");
      options.downsample_y = comma == std::string::npos
                                 ? options.downsample_x
                                 : ParseRatio(text.substr(comma + 1), "--downsample");
      for (const Ratio r : {options.downsample_x, options.downsample_y}) {
        if (static_cast<std::uint32_t>(r.num) > r.den) {
          throw UsageError("--downsample wants factors N/D of at most 1 (a preview), not '" + text +
                           "'");
        }
      }
    } else if (arg == "--par") {
      options.pixel_aspect_ratio = ParseRatio(value(), "--par");
    } else if (arg == "--threads") {
      options.threads = ParseCount(value(), arg, 1024);
    } else if (arg == "--frames") {
      options.frames = ParseCount(value(), arg, 1000000);
    } else if (arg == "--start") {
      std::int64_t n = -1;
      const std::string text = value();
      if (!ParseInt(text, n) || n < 0 || n > 999999999) {
        throw UsageError("--start wants a frame number from 0, not '" + text + "'");
      }
      options.start = static_cast<std::int32_t>(n);
    } else if (arg == "--fps") {
      options.fps = ParseRatio(value(), "--fps");
    } else if (arg == "--codec") {
      options.codec = value();
    } else if (arg == "--crf") {
      std::int64_t n = -1;
      const std::string text = value();
      if (!ParseInt(text, n) || n < 0 || n > 1000) {
        throw UsageError("--crf wants a whole number from 0, not '" + text + "'");
      }
      options.crf = static_cast<int>(n);
    } else if (arg == "--no-audio") {
      flag();
      options.no_audio = true;
    } else if (arg == "--frames-in-flight") {
      options.frames_in_flight = ParseCount(value(), arg, 1024);
    } else if (arg == "--plugin") {
      options.plugin = value();
    } else if (arg == "--property-list") {
      options.property_list = value();
    } else if (arg == "--save-map") {
      options.save_map = value();
    } else if (arg == "--print-palette") {
      options.print_palette = value();
    } else if (arg == "--report") {
      options.report = value();
    } else if (arg == "--compression") {
      options.compression = value();
    } else if (arg == "--memory-limit") {
      options.memory_limit = ParseByteCount(value(), arg);
    } else if (arg == "--audit") {
      flag();
      options.audit = true;
    } else if (arg == "--overwrite-input") {
      flag();
      options.overwrite_input = true;
    } else if (arg == "--progress") {
      flag();
      options.progress = true;
    } else if (arg == "--preview") {
      flag();
      options.preview = true;
    } else if (arg == "--open") {
      flag();
      options.open_browser = true;
    } else if (arg == "--list-params") {
      flag();
      options.list_params = true;
    } else if (arg == "--about") {
      flag();
      options.about = true;
    } else if (arg == "--version") {
      flag();
      options.version = true;
    } else if (arg == "-h" || arg == "--help") {
      options.help = true;
    } else if (arg == "-v" || arg == "--verbose") {
      options.verbosity = 2;
    } else if (arg == "-q" || arg == "--quiet") {
      options.verbosity = 0;
    } else if (arg.size() > 1 && arg[0] == '-') {
      throw UsageError("unknown option '" + arg + "' (see --help)");
    } else {
      positional.push_back(arg);
    }
  }
  if (options.help || options.version || options.list_params || options.about) return options;
  if (positional.empty()) throw UsageError("no input image given (see --help)");
  if (positional.size() > 1) {
    throw UsageError("more than one input image: '" + positional[0] + "' and '" + positional[1] +
                     "'");
  }
  options.input = positional[0];
  if (options.open_browser && !options.preview) throw UsageError("--open goes with --preview");
  if (options.output.empty() && !options.preview) {
    throw UsageError("no output image given: add -o OUT");
  }
  CheckFramePattern(options.input, "IN");
  CheckFramePattern(options.output, "OUT");
  CheckFramePattern(options.save_map, "--save-map");
  CheckFramePattern(options.print_palette, "--print-palette");
  CheckFramePattern(options.report, "--report");
  return options;
}

std::uint64_t ParseByteCount(const std::string& text, const std::string& option) {
  const std::string t = Trim(text);
  std::uint64_t scale = 1;
  std::string digits = t;
  if (!t.empty()) {
    switch (std::toupper(static_cast<unsigned char>(t.back()))) {
      case 'K':
        scale = 1ull << 10;
        break;
      case 'M':
        scale = 1ull << 20;
        break;
      case 'G':
        scale = 1ull << 30;
        break;
      case 'T':
        scale = 1ull << 40;
        break;
      default:
        break;
    }
    if (scale != 1) digits.pop_back();
  }
  std::int64_t n = 0;
  if (!ParseInt(digits, n) || n < 1 || static_cast<std::uint64_t>(n) > (UINT64_MAX >> 10) / scale) {
    throw UsageError(option + " wants a size such as 3G, 512M or a number of bytes, not '" + text +
                     "'");
  }
  return static_cast<std::uint64_t>(n) * scale;
}

}  // namespace vadozadi::tools
