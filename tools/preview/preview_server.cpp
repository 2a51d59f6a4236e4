// SPDX-License-Identifier: MIT
// The preview's web server: the page's files, its renders and Save, behind the request guard.
#include <httplib.h>
#include <spawn.h>
#include <sys/wait.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <iostream>
#include <mutex>
#include <sstream>
#include <thread>

#include "hostapi/parameter_set.h"
#include "tools/errors.h"
#include "tools/frame_pattern.h"
#include "tools/image_writer.h"
#include "tools/media_kind.h"
#include "tools/preview/change_order.h"
#include "tools/preview/page_assets.h"
#include "tools/preview/page_png.h"
#include "tools/preview/preview.h"
#include "tools/preview/preview_commands.h"
#include "tools/preview/render_session.h"
#include "tools/preview/request_guard.h"
#include "tools/quiet_stderr.h"
#include "tools/render_report.h"

// Runs a small web server on the loopback that turns each query into settings, renders them and
// answers with PNG, JSON or a saved file. RunPreview opens one RenderSession, binds the port,
// registers the same routes for IPv4 and IPv6, then blocks while serving. A request passes the
// guard first, then a handler, which for the /api routes is wrapped by Answer so that exceptions
// become HTTP errors. No current settings are kept: every query is applied to the session's
// initial ones. Handlers hold references to objects in RunPreview's frame, which must outlive both
// servers; the last palette is shared under a mutex.
extern char** environ;

namespace vadozadi::tools {

namespace {

namespace fs = std::filesystem;
using refhost::OwnedImage;

// Where the page's files name the session's token.
constexpr char kTokenMark[] = "{{TOKEN}}";

std::string Number(double value) { return ShortestNumber(value); }

// The guard sends nosniff with each accepted request, so browsers refuse a script or style sheet
// served under the wrong type. A new kind of asset needs its own line here.
const char* ContentType(const std::string& path) {
  if (path.ends_with(".html")) return "text/html; charset=utf-8";
  if (path.ends_with(".js")) return "text/javascript; charset=utf-8";
  if (path.ends_with(".css")) return "text/css; charset=utf-8";
  return "application/octet-stream";
}

// The page's settings from a request's query: the parameters by their names, in the command
// line's text, and frame.
PreviewSettings SettingsOf(const httplib::Request& req, RenderSession& session) {
  // Parameters the query leaves out keep their starting values from the command line.
  PreviewSettings settings = session.initial();
  std::vector<ParamArgument> values;
  for (const auto& [name, value] : req.params) {
    // These keys steer the request and are not effect parameters. A new key of that sort must be
    // added here, or it would be passed to ApplyValues as a parameter name.
    if (name == "token" || name == "size" || name == "frame" || name == "seq" || name == "page") {
      continue;
    }
    values.push_back({name, value});
  }
  ApplyValues(settings, session.params(), values, session.input().width, session.input().height);
  if (req.has_param("frame")) {
    try {
      settings.frame = std::stoll(req.get_param_value("frame"));
    } catch (const std::exception&) {
      // std::stoll throws for text without a leading number and for one out of range. Turning both
      // into UsageError makes the answer a 400 instead of a 500.
      throw UsageError("frame wants a number, not '" + req.get_param_value("frame") + "'");
    }
  }
  return settings;
}

// The change a render request stands for: the page that sent it and the page's number for it.
std::pair<std::string, std::uint64_t> ChangeOf(const httplib::Request& req) {
  const std::string page = req.get_param_value("page");
  const std::string seq = req.get_param_value("seq");
  // At most 19 digits are accepted: the largest such number, 9999999999999999999, is below the
  // 64-bit limit of 18446744073709551615, so the std::stoull below can neither overflow nor meet a
  // non-digit.
  if (page.empty() || seq.empty() || seq.find_first_not_of("0123456789") != std::string::npos ||
      seq.size() > 19) {
    throw UsageError("a render request names its page and change number (page=ID&seq=N)");
  }
  return {page, std::stoull(seq)};
}

// Where Save writes, or why it cannot.
struct SaveTarget {
  bool enabled = false;
  // Shown to the user in three places: the state JSON, the console at start, and the body of the
  // 409 that /api/save answers.
  std::string reason;
};

// Decided once at start; the first condition that applies gives the reason.
SaveTarget SaveTargetOf(const PreviewRequest& request, const SourceInfo& in, std::int64_t frames) {
  if (request.output.empty()) {
    return {false, "no output was named: start the preview with -o FILE to save"};
  }
  if (MediaKindOf(request.output, PathRole::kOutput) == MediaKind::kVideo) {
    return {false, "Save writes images; run the command shown to write the video '" +
                       request.output + "'"};
  }
  // Without a pattern, saving a second frame would overwrite the first.
  if (frames > 1 && !HasFramePattern(request.output)) {
    return {false, "the input has " + std::to_string(frames) +
                       " frames: name OUT with a frame "
                       "pattern, such as out.%04d.png"};
  }
  std::error_code ec;
  for (const std::string& source : {request.input, request.flow}) {
    if (source.empty() || HasFramePattern(source)) continue;
    // Compares the files themselves, not the spelling, so ./a.png and a.png count as the same. The
    // error_code overload returns false instead of throwing when the output does not exist yet,
    // which is the usual case.
    if (fs::equivalent(request.output, source, ec)) {
      return {false, "the output '" + request.output + "' is an input of the render"};
    }
  }
  (void)in;
  return {true, ""};
}

std::string StateJson(const PreviewRequest& request, RenderSession& session,
                      const SaveTarget& save) {
  const SourceInfo& in = session.input();
  std::ostringstream json;
  json << "{\"input\":" << JsonString(request.input) << ",\"width\":" << in.width
       << ",\"height\":" << in.height << ",\"frames\":" << session.frames()
       << ",\"depth\":" << JsonString(refhost::DepthName(session.depth()))
       << ",\"preview_factor\":" << session.preview_factor().den
       << ",\"output\":" << JsonString(request.output)
       << ",\"save\":{\"enabled\":" << (save.enabled ? "true" : "false")
       << ",\"reason\":" << JsonString(save.reason) << "}"
       << ",\"params\":[";
  bool first = true;
  const PreviewSettings& s = session.initial();
  // The values go out in the command line's text form, matched to the parameters by name below, so
  // the page can send them back unchanged and SettingsOf can read them.
  std::vector<ParamArgument> values = ParamArguments(s, session.params());
  for (const refhost::ParamInfo& p : session.params()) {
    // Layers are not controls the page can set, so they are left out.
    if (p.index <= kParamInputLayer || p.type == kParamLayer) continue;
    std::string value;
    for (const ParamArgument& v : values) {
      if (v.name == p.name) value = v.value;
    }
    // The comma depends on what has been written, not on the loop position: skipped entries at the
    // front would otherwise leave a leading comma and break the JSON.
    json << (first ? "" : ",") << "{\"name\":" << JsonString(p.name)
         << ",\"type\":" << JsonString(p.TypeName()) << ",\"valid_min\":" << Number(p.valid_min)
         << ",\"valid_max\":" << Number(p.valid_max) << ",\"slider_min\":" << Number(p.slider_min)
         << ",\"slider_max\":" << Number(p.slider_max) << ",\"default_x\":" << Number(p.default_x)
         << ",\"default_y\":" << Number(p.default_y) << ",\"precision\":" << p.precision
         << ",\"value\":" << JsonString(value) << ",\"choices\":[";
    for (std::size_t i = 0; i < p.choices.size(); ++i) {
      json << (i ? "," : "") << JsonString(p.choices[i]);
    }
    json << "]}";
    first = false;
  }
  json << "],\"quality\":" << JsonString(s.quality == kQualityHigh ? "high" : "low") << "}";
  return json.str();
}

// The melt values are written as an array of [name, value] pairs, which keeps them in the order
// AddMelt chose.
std::string CommandsJson(const Commands& c) {
  std::ostringstream json;
  json << "{\"render\":" << JsonString(c.render)
       << ",\"frei0r_filter\":" << JsonString(c.frei0r_filter)
       << ",\"ffmpeg\":" << JsonString(c.ffmpeg)
       << ",\"melt_command\":" << JsonString(c.melt_command) << ",\"melt\":[";
  for (std::size_t i = 0; i < c.melt.size(); ++i) {
    json << (i ? "," : "") << "[" << JsonString(c.melt[i].first) << ","
         << JsonString(c.melt[i].second) << "]";
  }
  json << "],\"notes\":[";
  for (std::size_t i = 0; i < c.notes.size(); ++i) json << (i ? "," : "") << JsonString(c.notes[i]);
  json << "]}";
  return json.str();
}

// The smoothed map as grey, from its least value (black) to its greatest (white).
OwnedImage MapPicture(const refhost::ScratchObservation& map) {
  float lo = 0, hi = 0;
  bool any = false;
  for (std::int32_t y = 0; y < map.height; ++y) {
    for (std::int32_t x = 0; x < map.width; ++x) {
      const float v = map.MapValue(x, y);
      // NaN and infinity are kept out of the range: one infinite value would make the span
      // infinite and flatten the rest of the picture.
      if (!std::isfinite(v)) continue;
      // The first finite value seeds both ends. Starting from the zeros above would be wrong for a
      // map of 10 to 20, whose black must lie at 10.
      lo = any ? std::min(lo, v) : v;
      hi = any ? std::max(hi, v) : v;
      any = true;
    }
  }
  OwnedImage picture(map.width, map.height, refhost::Depth::k8);
  // A flat map would divide by zero. With a span of 1 every v - lo is 0, so the picture comes out
  // black.
  const float span = hi > lo ? hi - lo : 1.0f;
  for (std::int32_t y = 0; y < map.height; ++y) {
    for (std::int32_t x = 0; x < map.width; ++x) {
      const float v = map.MapValue(x, y);
      // For a map from 10 to 20, the value 15 gives 0.5 * 255 = 127.5, rounded to 128. Values that
      // are not finite are drawn black, since converting them to an integer has no defined result.
      const auto grey =
          static_cast<std::uint8_t>(std::isfinite(v) ? std::lround((v - lo) / span * 255.0f) : 0);
      // Alpha comes first and is full, so EncodePagePng finds the picture opaque and writes RGB
      // only.
      picture.At<Pixel8>(x, y) = Pixel8{255, grey, grey, grey};
    }
  }
  return picture;
}

// The picture as the page's PNG, handed to the server without a copy.
void SendPng(httplib::Response& res, const OwnedImage& image, RenderSession& session) {
  const auto start = std::chrono::steady_clock::now();
  // The encoder's string becomes the body directly, which is why the content type is set as a
  // plain header below and not through set_content.
  res.body = EncodePagePng(image, session.pool());
  res.set_header(
      "X-Encode-Ms",
      Number(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start)
                 .count()));
  res.set_header("Content-Type", "image/png");
  // Tells the browser to keep no copy of the picture.
  res.set_header("Cache-Control", "no-store");
}

// Sent as plain text because a message can quote the query, as SettingsOf does for a bad frame,
// and must not be read as HTML.
void SendError(httplib::Response& res, int status, const std::string& message) {
  res.status = status;
  res.set_content(message, "text/plain; charset=utf-8");
}

// Runs `handler`, turning what it throws into an answer that names the cause.
template <class Handler>
httplib::Server::Handler Answer(Handler handler) {
  // The handler is copied into the returned function, which the server keeps long after the
  // registering call has ended. What the handler itself captured by reference is still shared, not
  // copied.
  return [handler](const httplib::Request& req, httplib::Response& res) {
    try {
      handler(req, res);
    } catch (const UsageError& e) {
      SendError(res, 400, e.what());
    } catch (const std::exception& e) {
      SendError(res, 500, e.what());
    }
  };
}

// Starts the desktop's browser on the page: xdg-open with the address as its one argument,
// no shell. Its exit is collected on a thread of its own.
void OpenBrowser(const std::string& url) {
  pid_t pid = 0;
  // argv wants pointers to writable characters, so the name and the address are copied into local
  // strings first.
  std::string program = "xdg-open";
  std::string argument = url;
  char* argv[] = {program.data(), argument.data(), nullptr};
  // posix_spawnp looks the program up in PATH and returns the error number instead of setting
  // errno, hence strerror(failed) below.
  const int failed = posix_spawnp(&pid, "xdg-open", nullptr, nullptr, argv, environ);
  if (failed != 0) {
    SayOnStderr("vadozadi-render: cannot start xdg-open (" + std::string(std::strerror(failed)) +
                "): open the address by hand");
    return;
  }
  // Without waitpid the finished child would stay a zombie for as long as the preview runs, and
  // waiting here would hold up the server's start. The pid is captured by value because this
  // function returns before the thread ends.
  std::thread([pid] {
    int status = 0;
    waitpid(pid, &status, 0);
    // Covers both an exit with an error code and an end by a signal.
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
      SayOnStderr("vadozadi-render: xdg-open could not open the page: open the address by hand");
    }
  }).detach();
}

// Every request: the loopback Host, no other site's Origin, the token; then a page that
// cannot be sniffed or leak its address.
void GuardRequests(httplib::Server& server, const RequestGuard& guard) {
  // This runs before any route is looked up, so it covers the page's own files as well as the API.
  // Returning Handled ends the request with the error already set; Unhandled lets routing go on.
  // The guard is held by reference and must outlive the server.
  server.set_pre_routing_handler([&guard](const httplib::Request& req, httplib::Response& res) {
    if (!guard.HostAllowed(req.get_header_value("Host"))) {
      SendError(res, 403, "this server answers only requests to its loopback address");
      return httplib::Server::HandlerResponse::Handled;
    }
    if (!guard.OriginAllowed(req.get_header_value("Origin"))) {
      SendError(res, 403, "requests from other sites are refused");
      return httplib::Server::HandlerResponse::Handled;
    }
    // The token is read from the query, so every address the page requests, its script and style
    // included, has to carry it.
    if (!guard.TokenMatches(req.get_param_value("token"))) {
      SendError(res, 403, "a request needs the token printed with the address");
      return httplib::Server::HandlerResponse::Handled;
    }
    res.set_header("X-Content-Type-Options", "nosniff");
    res.set_header("Referrer-Policy", "no-referrer");
    return httplib::Server::HandlerResponse::Unhandled;
  });
}

// The page's HTML, script and style, built into the program, with the token written in.
void ServePage(httplib::Server& server, const RequestGuard& guard) {
  for (const PageAsset& asset : PageAssets()) {
    const std::string path = asset.path;
    // asset and path are captured by value because the loop variables are gone when a request
    // arrives. The copied asset still points at bytes compiled into the program.
    auto serve = [asset, path, &guard](const httplib::Request&, httplib::Response& res) {
      std::string text(reinterpret_cast<const char*>(asset.bytes), asset.size);
      // The page names its script and style with the token, as every request must carry it.
      for (std::size_t at; (at = text.find(kTokenMark)) != std::string::npos;) {
        // sizeof counts the terminating zero: the mark has 9 characters and sizeof gives 10. The
        // text is a fresh copy for each request, so the asset's bytes stay as they are.
        text.replace(at, sizeof kTokenMark - 1, guard.token());
      }
      res.set_content(text, ContentType(path));
      // This policy also blocks inline script and style, so both must stay in files of their own.
      // The blob: source lets the page show pictures it has fetched by script.
      res.set_header("Content-Security-Policy",
                     "default-src 'self'; img-src 'self' blob:; connect-src 'self'");
    };
    server.Get(path, serve);
    // The address RunPreview prints has the path "/", so the page must answer there too.
    if (path == "/index.html") server.Get("/", serve);
  }
}

// The state, renders at either size, the palette of the last render, the map and the input.
void ServeRenders(httplib::Server& server, const PreviewRequest& request, RenderSession& session,
                  const SaveTarget& save, ChangeOrder& changes, std::mutex& palette_mutex,
                  std::string& palette) {
  // Capturing by reference is sound here although this function returns: its parameters are
  // themselves references, so the handlers reach RunPreview's objects.
  server.Get("/api/state", Answer([&](const httplib::Request&, httplib::Response& res) {
               res.set_content(StateJson(request, session, save), "application/json");
             }));
  server.Get("/api/render", Answer([&](const httplib::Request& req, httplib::Response& res) {
               const PreviewSettings settings = SettingsOf(req, session);
               const bool preview = req.get_param_value("size") == "preview";
               const auto [page, seq] = ChangeOf(req);
               // Passed to Render so that it can ask during the work whether this change is still
               // the newest of its page.
               auto wanted = [&changes, &page, seq] { return changes.Newest(page, seq); };
               std::optional<RenderedFrame> rendered;
               // A request that is already outdated on arrival skips the render altogether and
               // falls through to the 409 below.
               if (changes.Arrive(page, seq))
                 rendered = session.Render(settings, preview, false, wanted);
               // Asked once more after the render, since a newer change may have come in the
               // meantime. Leaving here saves the encoding and keeps an outdated result from
               // replacing the palette.
               if (!rendered || !wanted()) {
                 SendError(res, 409, "dropped: a newer change came");
                 return;
               }
               {
                 // The lock ends with this block, before the PNG is encoded, so a palette request
                 // does not wait for the encoder.
                 std::lock_guard<std::mutex> lock(palette_mutex);
                 palette = PaletteJson(rendered->seen, session.depth());
               }
               res.set_header("X-Render-Ms", Number(rendered->render_ms));
               SendPng(res, rendered->image, session);
             }));
  server.Get("/api/palette", Answer([&](const httplib::Request&, httplib::Response& res) {
               std::lock_guard<std::mutex> lock(palette_mutex);
               // Before the first finished render the palette is empty text, which is not valid
               // JSON, so an empty object is sent instead.
               res.set_content(palette.empty() ? "{}" : palette, "application/json");
             }));
  server.Get("/api/map", Answer([&](const httplib::Request& req, httplib::Response& res) {
               const PreviewSettings settings = SettingsOf(req, session);
               // The map is rendered at full size whatever the query's size says, and with no
               // check for newer changes, so this request is not dropped.
               auto rendered = session.Render(settings, false, true);
               // back() on an empty list would be undefined behaviour, so a render without scratch
               // images ends as a 500 with this message.
               if (!rendered || rendered->seen.scratch_images.empty()) {
                 throw RunError("the render kept no map");
               }
               SendPng(res, MapPicture(rendered->seen.scratch_images.back()), session);
             }));
  server.Get("/api/input", Answer([&](const httplib::Request& req, httplib::Response& res) {
               // Only the frame is used, but the whole query is parsed, so a bad parameter value
               // fails here as it does for a render.
               const PreviewSettings settings = SettingsOf(req, session);
               SendPng(res,
                       session.InputFrame(settings.frame, req.get_param_value("size") == "preview"),
                       session);
             }));
}

// The command line, ffmpeg and melt texts of the current settings.
void ServeCommands(httplib::Server& server, const PreviewRequest& request, RenderSession& session) {
  server.Get(
      "/api/commands", Answer([&](const httplib::Request& req, httplib::Response& res) {
        const PreviewSettings settings = SettingsOf(req, session);
        CommandContext context;
        context.program = request.program;
        context.input = request.input;
        context.flow = request.flow;
        context.output = request.output;
        // Set only when -d was given, so that the shown command repeats the user's choice and not
        // a depth taken from the file.
        if (request.depth) context.depth = refhost::DepthName(*request.depth);
        context.width = session.input().width;
        context.height = session.input().height;
        context.clip = session.frames() > 1;
        if (request.start) context.start = std::to_string(*request.start);
        if (request.fps) {
          // Written as a fraction to stay exact: 30000/1001 has no finite decimal form.
          context.fps = std::to_string(request.fps->num) + "/" + std::to_string(request.fps->den);
        }
        Commands commands = MakeCommands(context, settings, session.params());
        // Complements AddFrei0rNotes, which handles a depth given with -d. Testing for an empty
        // context.depth keeps the note from appearing twice.
        if (session.depth() != refhost::Depth::k8 && context.depth.empty()) {
          commands.notes.push_back("frei0r renders 8-bit frames; this input is " +
                                   std::string(refhost::DepthName(session.depth())) + "-bit");
        }
        if (context.clip) {
          // settings.frame is an offset into the clip: with a first number of 1001, frame 4 is
          // output number 1005. ServeSave computes its file number the same way, and the two must
          // agree.
          const std::int64_t number = session.plan().first_number + settings.frame;
          commands.notes.push_back(
              "the commands render every frame; the picture shown "
              "is frame " +
              std::to_string(number) + " of their output");
        }
        res.set_content(CommandsJson(commands), "application/json");
      }));
}

// Save: the output file the command would write, through the same safe output.
void ServeSave(httplib::Server& server, const PreviewRequest& request, RenderSession& session,
               const SaveTarget& save) {
  server.Post("/api/save", Answer([&](const httplib::Request& req, httplib::Response& res) {
                // The reason was fixed at start, so the answer matches what the page was told in
                // the state.
                if (!save.enabled) {
                  SendError(res, 409, save.reason);
                  return;
                }
                const PreviewSettings settings = SettingsOf(req, session);
                // Renders afresh at full size from the query's settings, so the file does not
                // depend on a reduced picture the page may be showing.
                auto rendered = session.Render(settings, false, false);
                const std::int64_t number = session.plan().first_number + settings.frame;
                const std::string path =
                    FramePath(request.output, static_cast<std::int32_t>(number));
                WriteOptions writing;
                // Only a pointer is passed; the session owns the metadata and outlives the write.
                writing.metadata = &session.metadata();
                writing.compression = request.compression;
                WriteImage(path, rendered->image, writing);
                res.set_content("{\"path\":" + JsonString(path) + "}", "application/json");
              }));
}

// Called once per server with the same objects, so a change that arrives over one address can
// outdate a render asked for over the other, and both see the same last palette.
void Route(httplib::Server& server, const PreviewRequest& request, RenderSession& session,
           const RequestGuard& guard, const SaveTarget& save, ChangeOrder& changes,
           std::mutex& palette_mutex, std::string& palette) {
  GuardRequests(server, guard);
  ServePage(server, guard);
  ServeRenders(server, request, session, save, changes, palette_mutex, palette);
  ServeCommands(server, request, session);
  ServeSave(server, request, session, save);
}

}  // namespace

int RunPreview(const PreviewRequest& request) {
  if (!request.output.empty()) {
    // Checked before the session opens the sources, so a bad output name fails at once. A pattern
    // is first turned into the name of frame 0, as the check needs a real file name.
    CheckOutputFormat(HasFramePattern(request.output) ? FramePath(request.output, 0)
                                                      : request.output);
    CheckWritableTarget(FramePath(request.output, 0), "image");
  }
  RenderSession session(request);
  const SaveTarget save = SaveTargetOf(request, session.input(), session.frames());

  httplib::Server v4;
  httplib::Server v6;
  // Binding is separate from listening because the port must be known first: the guard, the second
  // server and the printed address all depend on it.
  const int port = v4.bind_to_any_port("127.0.0.1");
  if (port < 0) throw RunError("cannot listen on 127.0.0.1: no free port");
  // ::1 on the same port where the machine has IPv6; 127.0.0.1 alone otherwise.
  const bool has_v6 = v6.bind_to_port("::1", port);
  const RequestGuard guard(RandomToken(), port);
  // Declared here and not inside Route, since the handlers of both servers use these objects until
  // listening ends.
  ChangeOrder changes;
  std::mutex palette_mutex;
  std::string palette;
  Route(v4, request, session, guard, save, changes, palette_mutex, palette);
  if (has_v6) Route(v6, request, session, guard, save, changes, palette_mutex, palette);

  const std::string url = "http://127.0.0.1:" + std::to_string(port) + "/?token=" + guard.token();
  // std::endl flushes, so a program reading the output through a pipe gets the address before this
  // function blocks.
  std::cout << "vadozadi-render: preview of '" << request.input << "' (Ctrl-C stops it):\n"
            << url << std::endl;
  if (!save.enabled) std::cout << "vadozadi-render: Save is off: " << save.reason << std::endl;
  if (request.open_browser) OpenBrowser(url);
  std::thread v6_thread;
  // listen_after_bind blocks until its server stops, so the IPv6 server needs a thread while IPv4
  // uses this one.
  if (has_v6) v6_thread = std::thread([&v6] { v6.listen_after_bind(); });
  const bool served = v4.listen_after_bind();
  // Stop must come before join, which would otherwise wait forever. The join is needed because
  // destroying a joinable std::thread ends the program.
  v6.stop();
  if (v6_thread.joinable()) v6_thread.join();
  // Thrown only after the join, so unwinding does not destroy objects that the other thread still
  // uses.
  if (!served) throw RunError("the preview server on port " + std::to_string(port) + " failed");
  return 0;
}

}  // namespace vadozadi::tools
