// SPDX-License-Identifier: MIT
// Parameter values as given on the command line: numbers, points, popup entries and ramps.
#include "tools/param_values.h"

#include <cmath>

#include "refhost/host.h"
#include "tools/errors.h"
#include "tools/text.h"

namespace vadozadi::tools {

namespace {

// One value of the parameter from one piece of text.
refhost::Value ParseOne(const refhost::ParamInfo& param, const std::string& raw, std::int32_t width,
                        std::int32_t height) {
  // Trimmed here so that spaces around either end of a ramp, as in "0 .. 10", do no harm.
  const std::string text = Trim(raw);
  const std::string where = "parameter '" + param.name + "'";
  switch (param.type) {
    case kParamSlider: {
      double v = 0;
      if (!ParseNumber(text, v)) {
        throw UsageError(where + " wants a number from " + FormatNumber(param.valid_min) + " to " +
                         FormatNumber(param.valid_max) + ", not '" + text + "'");
      }
      // Both limits are themselves accepted; a value beyond them is refused, not clamped.
      if (v < param.valid_min || v > param.valid_max) {
        throw UsageError(where + " value " + text + " is outside " + FormatNumber(param.valid_min) +
                         ".." + FormatNumber(param.valid_max));
      }
      return {v, 0.0};
    }
    case kParamAngle: {
      double v = 0;
      if (!ParseNumber(text, v)) throw UsageError(where + " wants degrees, not '" + text + "'");
      // The host hands angles over in 16.16 fixed point.
      const double fixed = std::round(v * 65536.0);
      // Tested after rounding, so the limits are those of a signed 32-bit integer: 32767.99999
      // rounds to 2147483647 and passes, 32768 gives 2147483648 and is refused. Only the test uses
      // the fixed-point number; the keyframe keeps the degrees as parsed.
      if (fixed < -2147483648.0 || fixed > 2147483647.0) {
        throw UsageError(where + " value " + text +
                         " is outside the host's range of -32768..32767.99998 degrees");
      }
      return {v, 0.0};
    }
    case kParamPoint: {
      const auto comma = text.find(',');
      // Takes its part by value because it trims it and cuts off the '%'. Each coordinate is
      // judged alone, so "50%,20" on an input 1920 wide gives 960 and 20.
      auto coordinate = [&](std::string part, std::int32_t size) {
        part = Trim(part);
        const bool percent = !part.empty() && part.back() == '%';
        if (percent) part.pop_back();
        double v = 0;
        if (!ParseNumber(part, v)) {
          throw UsageError(where + " wants \"X,Y\" in pixels or \"X%,Y%\", not '" + text + "'");
        }
        return percent ? v * size / 100.0 : v;
      };
      // Must come before the split: npos + 1 wraps to 0, so without this test "100" would be read
      // as the point 100,100.
      if (comma == std::string::npos) {
        throw UsageError(where + " wants \"X,Y\" in pixels or \"X%,Y%\", not '" + text + "'");
      }
      return {coordinate(text.substr(0, comma), width), coordinate(text.substr(comma + 1), height)};
    }
    case kParamPopup: {
      if (const auto entry = refhost::MatchPopupEntry(param.choices, Trim(text))) {
        return {double(*entry), 0.0};
      }
      std::string valid;
      for (std::size_t i = 0; i < param.choices.size(); ++i) {
        valid += (i ? ", " : "") + param.choices[i];
      }
      // An empty suggestion drops the "did you mean" part; the full list of entries follows either
      // way.
      const std::string near = Suggest(text, param.choices);
      throw UsageError(where + " has no entry '" + text + "'" +
                       (near.empty() ? "" : " (did you mean '" + near + "'?)") +
                       "; valid: " + valid + ", or 1.." + std::to_string(param.choices.size()));
    }
    default:
      throw UsageError(where + " is a layer: use --flow FILE");
  }
}

}  // namespace

std::vector<refhost::Keyframe> ParseParamValue(const refhost::ParamInfo& param,
                                               const std::string& text, std::int32_t width,
                                               std::int32_t height, double last_time) {
  // The first ".." splits the text, so "0...5" is a ramp from 0 to .5.
  const auto dots = text.find("..");
  if (dots == std::string::npos) return {{0.0, ParseOne(param, text, width, height)}};
  if (param.type == kParamPopup) {
    throw UsageError("parameter '" + param.name + "' is a popup and cannot be a ramp");
  }
  // Written as a negation so that a NaN time is refused too. At zero both keyframes would fall on
  // the same time.
  if (!(last_time > 0.0)) {
    throw UsageError("parameter '" + param.name + "' ramp '" + text +
                     "' needs several frames: add --frames N or give a clip or sequence");
  }
  // Each end goes through the same checks as a single value, the start first, so its error is the
  // one reported when both are bad.
  return {{0.0, ParseOne(param, text.substr(0, dots), width, height)},
          {last_time, ParseOne(param, text.substr(dots + 2), width, height)}};
}

}  // namespace vadozadi::tools
