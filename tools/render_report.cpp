// SPDX-License-Identifier: MIT
// The JSON files vadozadi-render writes: the palette it sampled and the report of a render.
#include "tools/render_report.h"

#include <cmath>
#include <cstdio>
#include <sstream>

namespace vadozadi::tools {

// Builds two JSON documents as plain text, with no JSON library: one for a palette, one for the
// outcome of a render. Strings pass through JsonString and fractional values through JsonNumber,
// so quotes, control characters and non-finite numbers cannot break the syntax, while integers are
// streamed directly. Separators come from the loop index, so an empty list gives valid empty
// brackets.
std::string JsonString(const std::string& text) {
  std::string out = "\"";
  // Unsigned, so that UTF-8 bytes from 0x80 up do not turn negative and fall into the control
  // character branch; they are copied unchanged.
  for (const unsigned char c : text) {
    if (c == '"' || c == '\\') {
      out += '\\';
      out += static_cast<char>(c);
    } else if (c < 0x20) {
      char escaped[8];
      std::snprintf(escaped, sizeof escaped, "\\u%04x", c);
      out += escaped;
    } else {
      out += static_cast<char>(c);
    }
  }
  return out + "\"";
}

namespace {

std::string JsonNumber(double value) {
  // JSON has no way to write infinity or NaN.
  if (!std::isfinite(value)) return "null";
  char text[32];
  std::snprintf(text, sizeof text, "%.9g", value);
  return text;
}

}  // namespace

std::string PaletteJson(const refhost::Observations& seen, refhost::Depth depth) {
  std::ostringstream json;
  const auto& samples = seen.samples;
  // The first sample stands for all of them; without samples both figures are 0.
  const Fixed radius = samples.empty() ? 0 : samples[0].x_radius;
  const Fixed area = samples.empty() ? 0 : samples[0].area;
  // The radius is 16.16 fixed point, written raw and in pixels: 98304 gives 1.5. The area is
  // written raw only.
  json << "{\n  \"depth\": " << JsonString(refhost::DepthName(depth))
       << ",\n  \"radius\": " << radius
       << ",\n  \"radius_pixels\": " << JsonNumber(radius / 65536.0) << ",\n  \"area\": " << area
       << ",\n  \"samples\": [\n";
  auto colour = [&](const std::array<double, 4>& argb) {
    std::string text = "[";
    for (int c = 0; c < 4; ++c) {
      text += JsonNumber(argb[static_cast<std::size_t>(c)]);
      text += c < 3 ? ", " : "]";
    }
    return text;
  };
  for (std::size_t i = 0; i < samples.size(); ++i) {
    json << "    {\"x\": " << samples[i].x << ", \"y\": " << samples[i].y
         << ", \"argb\": " << colour(samples[i].argb) << "}" << (i + 1 < samples.size() ? "," : "")
         << "\n";
  }
  json << "  ],\n  \"entries\": [\n";
  std::vector<std::array<double, 4>> entries;
  for (const auto& s : samples) entries.push_back(s.argb);
  // Samples a, b, c make the entries a, b, c, c; no samples make no entries.
  if (!entries.empty()) entries.push_back(entries.back());
  for (std::size_t i = 0; i < entries.size(); ++i) {
    json << "    " << colour(entries[i]) << (i + 1 < entries.size() ? "," : "") << "\n";
  }
  json << "  ]\n}\n";
  return json.str();
}

std::string ReportJson(const refhost::CommandResult& result, const refhost::Observations& seen,
                       const std::vector<Stage>& stages, std::int32_t frames,
                       const std::vector<std::string>& damage) {
  std::ostringstream json;
  json << "{\n  \"result\": " << result.code << ",\n  \"frames_rendered\": " << frames
       << ",\n  \"audit\": {\"clean\": " << (result.audit.clean() ? "true" : "false")
       << ", \"breaches\": [";
  for (std::size_t i = 0; i < result.audit.breaches.size(); ++i) {
    json << (i ? ", " : "") << JsonString(result.audit.breaches[i]);
  }
  json << "]},\n  \"progress\": [";
  for (std::size_t i = 0; i < seen.progress.size(); ++i) {
    const auto& p = seen.progress[i];
    json << (i ? ", " : "") << "{\"done\": " << p.done << ", \"total\": " << p.total
         << ", \"answer\": " << p.answer
         << ", \"iteration\": " << (p.from_iteration ? "true" : "false") << "}";
  }
  json << "],\n  \"host_calls\": {";
  // The index serves both as the operation's enum value and as its slot in the call counts, so the
  // two must keep the same order.
  for (std::size_t i = 0; i < refhost::kHostOpCount; ++i) {
    json << (i ? ", " : "") << JsonString(refhost::HostOpName(static_cast<refhost::HostOp>(i)))
         << ": " << seen.calls[i];
  }
  json << "},\n  \"stages_ms\": {";
  for (std::size_t i = 0; i < stages.size(); ++i) {
    json << (i ? ", " : "") << JsonString(stages[i].name) << ": " << JsonNumber(stages[i].ms);
  }
  json << "},\n  \"damage\": [";
  for (std::size_t i = 0; i < damage.size(); ++i) {
    json << (i ? ", " : "") << JsonString(damage[i]);
  }
  json << "]\n}\n";
  return json.str();
}

}  // namespace vadozadi::tools
