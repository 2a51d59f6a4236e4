// SPDX-License-Identifier: MIT
// The JSON files vadozadi-render writes: the palette it sampled and the report of a render.
#pragma once

#include <chrono>
#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

#include "refhost/host.h"

namespace vadozadi::tools {

// Time since it was made, for the stages of a report.
class Stopwatch {
 public:
  Stopwatch() : start_(std::chrono::steady_clock::now()) {}
  double Milliseconds() const {
    return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start_)
        .count();
  }

 private:
  std::chrono::steady_clock::time_point start_;
};

// How long one stage of a run took (load_module, setup, read_input, render, write_output).
struct Stage {
  const char* name;
  double ms;
};

// A JSON string literal of `text`, quotes and control characters escaped.
std::string JsonString(const std::string& text);

// --print-palette: the sampling radius and area, the samples the host observed in call order,
// and the palette entries they make (the samples and the last one again).
std::string PaletteJson(const refhost::Observations& seen, refhost::Depth depth);

// The damage of the run's clips gone past under --ignore-damage, a line each; added to from
// the reading thread, read for the report.
class DamageLog {
 public:
  void Add(const std::string& line) {
    std::lock_guard<std::mutex> lock(mutex_);
    lines_.push_back(line);
  }
  std::vector<std::string> lines() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return lines_;
  }

 private:
  mutable std::mutex mutex_;
  std::vector<std::string> lines_;
};

// --report: the result code, the audit, every progress report, the host calls by kind, the
// stage timings and the damage gone past so far.
std::string ReportJson(const refhost::CommandResult& result, const refhost::Observations& seen,
                       const std::vector<Stage>& stages, std::int32_t frames,
                       const std::vector<std::string>& damage = {});

}  // namespace vadozadi::tools
