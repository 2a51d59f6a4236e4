// SPDX-License-Identifier: MIT
// vadozadi-join: joins the lossless chunks a farm rendered (vadozadi-render --range) into the
// video one whole run writes; vadozadi-farm's assembly step runs it.
#include <algorithm>
#include <climits>
#include <cstdio>
#include <exception>
#include <iostream>
#include <optional>
#include <string>
#include <vector>

#include "tools/chunk_join.h"
#include "tools/errors.h"
#include "tools/quiet_stderr.h"
#include "tools/text.h"
#include "tools/video_reader.h"

namespace vadozadi::tools {
namespace {

// Turns the command line into a JoinRequest and hands it to JoinChunks. ParseCommand walks the
// arguments with one index, which ValueAfter moves onto each option's value; Run then checks that
// an output and chunks are there, settles the output plan, rate and pixel aspect, and joins.
// --help and --count are answered during parsing and set done, which stops Run. Errors travel as
// exceptions up to main, which prints them and picks the exit status.
constexpr const char kProgram[] = "vadozadi-join";
constexpr const char kHelp[] = R"(usage: vadozadi-join -o OUT [options] -- CHUNK...
       vadozadi-join --count VIDEO
Joins video chunks (each a range of a job's frames, in order) into OUT, encoded once as a
whole vadozadi-render run would write it.

  -o OUT              the video to write (a temporary beside it, renamed when complete)
  --codec NAME        OUT's codec (default: the container's), as vadozadi-render --codec
  --crf N             the codec's constant quality, as vadozadi-render --crf
  --pix-fmt NAME --preset NAME --encoder-threads N --codec-opt KEY=VALUE
                      the encoder's settings, as vadozadi-render takes them
  --fps N/D           the job's frame rate (default: the first chunk's)
  --par N/D           the job's pixel aspect ratio (default: the first chunk's)
  --frames N,N,...    each chunk's frames, checked before anything is written
  --audio-from IN     copy the audio of IN, the job's input, as the whole run does
  --no-audio          no audio (the default without --audio-from)
  --count VIDEO       print the frames of VIDEO and exit
Exit status: 0 done, 1 file failure, 2 usage error.
)";

// "N/D" of positive whole numbers, as the farm passes a job's rate and pixel aspect.
Ratio ParseRatioValue(const std::string& text, const std::string& option) {
  // Splits at the first slash; "1/2/3" fails because ParseInt refuses "2/3".
  const auto slash = text.find('/');
  std::int64_t num = 0, den = 0;
  // The INT32_MAX limits let both casts below keep their values.
  if (slash == std::string::npos || !ParseInt(text.substr(0, slash), num) ||
      !ParseInt(text.substr(slash + 1), den) || num <= 0 || den <= 0 || num > INT32_MAX ||
      den > INT32_MAX) {
    throw UsageError(option + " wants a ratio N/D of positive whole numbers, not '" + text + "'");
  }
  return Ratio{static_cast<std::int32_t>(num), static_cast<std::uint32_t>(den)};
}

// The value after the option args[i], which steps onto it.
std::string ValueAfter(const std::vector<std::string>& args, std::size_t& i) {
  // Whatever follows counts as the value, even text that begins with a dash. The caller's index
  // ends on the value, so its loop's ++i reaches the next option.
  if (i + 1 >= args.size()) throw UsageError(args[i] + " needs a value");
  return args[++i];
}

// "N,N,...": each chunk's frames, from 1.
std::vector<std::int64_t> ParseFrames(const std::string& text) {
  std::vector<std::int64_t> frames;
  // The <= gives a last, empty piece after a trailing comma, and one for empty text, which
  // ParseInt then refuses. For "10,12" the pieces start at 0 and 3, and at = 6 ends the loop.
  for (std::size_t at = 0; at <= text.size();) {
    const std::size_t comma = std::min(text.find(',', at), text.size());
    std::int64_t n = 0;
    if (!ParseInt(text.substr(at, comma - at), n) || n < 1) {
      throw UsageError("--frames wants each chunk's frames, N,N,..., not '" + text + "'");
    }
    frames.push_back(n);
    at = comma + 1;
  }
  return frames;
}

// The encoder's settings, as vadozadi-render takes them; false for an option that is none.
bool ParseEncoderOption(const std::vector<std::string>& args, std::size_t& i,
                        VideoOutputOptions& video) {
  // Bound before ValueAfter moves i, so it still names the option afterwards.
  const std::string& arg = args[i];
  if (arg == "--codec") {
    video.codec = ValueAfter(args, i);
  } else if (arg == "--crf") {
    std::int64_t crf = 0;
    const std::string text = ValueAfter(args, i);
    // Checked while still 64 bits wide, so the cast to int cannot change the number.
    if (!ParseInt(text, crf) || crf < 0 || crf > 1000) {
      throw UsageError("--crf wants a whole number from 0, not '" + text + "'");
    }
    video.crf = static_cast<int>(crf);
  } else if (arg == "--pix-fmt") {
    video.pixel_format = ValueAfter(args, i);
  } else if (arg == "--preset") {
    video.preset = ValueAfter(args, i);
  } else if (arg == "--encoder-threads") {
    std::int64_t n = 0;
    const std::string text = ValueAfter(args, i);
    if (!ParseInt(text, n) || n < 1 || n > 1024) {
      throw UsageError("--encoder-threads wants a number from 1 to 1024, not '" + text + "'");
    }
    video.encoder_threads = static_cast<std::int32_t>(n);
  } else if (arg == "--codec-opt") {
    const std::string text = ValueAfter(args, i);
    const auto equals = text.find('=');
    // The first '=' splits, so "a=b=c" is key "a" with value "b=c". An empty value passes, an
    // empty key does not.
    if (equals == std::string::npos || equals == 0) {
      throw UsageError("--codec-opt wants KEY=VALUE, not '" + text + "'");
    }
    // Repeated --codec-opt options add up in order; for the other encoder settings the last one
    // given wins.
    video.codec_options.emplace_back(text.substr(0, equals), text.substr(equals + 1));
  } else {
    return false;
  }
  return true;
}

// What ParseCommand read. fps and par stay outside the request because, when unset, they come from
// the first chunk, which Run opens only later.
struct Command {
  JoinRequest request;
  std::optional<Ratio> fps, par;
  bool no_audio = false;
  bool done = false;  // --help or --count answered
};

// Works strictly from left to right: --help or --count answers at once and leaves later arguments
// unread, while a wrong option before it throws first.
Command ParseCommand(const std::vector<std::string>& args) {
  Command command;
  JoinRequest& request = command.request;
  for (std::size_t i = 0; i < args.size(); ++i) {
    const std::string& arg = args[i];
    if (arg == "-h" || arg == "--help") {
      std::cout << kHelp;
      command.done = true;
      return command;
    } else if (arg == "--count") {
      std::cout << VideoReader(ValueAfter(args, i), std::nullopt).info().frames << "\n";
      command.done = true;
      return command;
    } else if (arg == "-o") {
      request.output = ValueAfter(args, i);
    } else if (ParseEncoderOption(args, i, request.video)) {
      // --codec, --crf and the encoder's other settings
    } else if (arg == "--fps") {
      command.fps = ParseRatioValue(ValueAfter(args, i), "--fps");
    } else if (arg == "--par") {
      command.par = ParseRatioValue(ValueAfter(args, i), "--par");
    } else if (arg == "--frames") {
      // A repeated --frames appends to the list instead of replacing it.
      for (const std::int64_t n : ParseFrames(ValueAfter(args, i))) request.frames.push_back(n);
    } else if (arg == "--audio-from") {
      request.audio_from = ValueAfter(args, i);
    } else if (arg == "--no-audio") {
      command.no_audio = true;
    } else if (arg == "--") {
      // All that follows "--" is a chunk, even a name that begins with a dash, so options must
      // come before it.
      request.chunks.assign(args.begin() + static_cast<std::ptrdiff_t>(i) + 1, args.end());
      break;
    } else {
      throw UsageError("unknown option '" + arg + "' (see --help)");
    }
  }
  return command;
}

// The checks that need only the command line come first, so a missing output or chunk list is
// reported before any video is opened.
int Run(const std::vector<std::string>& args) {
  Command command = ParseCommand(args);
  if (command.done) return 0;
  JoinRequest& request = command.request;
  if (request.output.empty()) throw UsageError("no output given: add -o OUT");
  if (request.chunks.empty()) throw UsageError("no chunks given: add -- CHUNK...");
  // Applied after parsing, so --no-audio beats --audio-from in either order.
  if (command.no_audio) request.audio_from.clear();
  // The output's plan is fixed before the first chunk is opened; an output that is refused costs
  // no reading.
  request.plan = CheckVideoOutput(request.output, request.video);
  {
    // front() relies on the check for empty chunks above. The block closes this reader before
    // JoinChunks starts.
    const VideoReader first(request.chunks.front(), std::nullopt);
    // The first chunk stands in only for what was not given: with --fps alone, the rate is the
    // option's and the pixel aspect the chunk's.
    request.video.rate = command.fps.value_or(first.info().rate);
    request.video.pixel_aspect = command.par.value_or(first.info().pixel_aspect);
  }
  // Each chunk is either copied or encoded again, so the second count is the rest: 5 chunks with 3
  // copied leave 2.
  const JoinResult joined = JoinChunks(request);
  std::cerr << kProgram << ": wrote " << joined.frames << " frames of " << request.chunks.size()
            << " chunks (" << joined.copied << " copied, "
            << request.chunks.size() - static_cast<std::size_t>(joined.copied)
            << " encoded again) to " << request.output << "\n";
  return 0;
}

}  // namespace
}  // namespace vadozadi::tools

int main(int argc, char** argv) {
  using namespace vadozadi::tools;
  try {
    // argv + 1 leaves out the program's name, so args[0] is the first option.
    return Run(std::vector<std::string>(argv + 1, argv + argc));
  } catch (const UsageError& e) {
    // Handlers are tried in order: UsageError stands before the general one so that it keeps its
    // own exit status.
    SayOnStderr(std::string(kProgram) + ": " + e.what());
    return 2;
  } catch (const std::exception& e) {
    SayOnStderr(std::string(kProgram) + ": " + e.what());
    return 1;
  }
}
