// SPDX-License-Identifier: MIT
// The files a run writes beside its frames: the smoothed map (--save-map), the palette
// (--print-palette) and the report (--report), of the last frame or, with a frame pattern in
// their name, of every frame.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "refhost/host.h"
#include "tools/render_report.h"

namespace vadozadi::tools {

struct SideOutputPaths {
  std::string save_map, print_palette, report;  // empty: not asked for
};

class SideOutputs {
 public:
  // `damage`, when given, is listed in every report.
  SideOutputs(SideOutputPaths paths, refhost::Depth depth, std::int64_t frames,
              const DamageLog* damage = nullptr);
  // Whether the hosts must keep what the effect did (samples, maps, calls) for these files.
  bool NeedObservations() const;
  // After a frame committed: its map and palette files, where asked for.
  void WriteMapAndPalette(std::int64_t frame, const refhost::Observations& seen) const;
  // The frame's report, where asked for; a failed frame's always. `stages` are the run's
  // timings so far.
  void WriteReport(std::int64_t frame, const refhost::CommandResult& result,
                   const refhost::Observations& seen, const std::vector<Stage>& stages,
                   bool failed) const;

 private:
  bool Wanted(const std::string& path, std::int64_t frame) const;

  SideOutputPaths paths_;
  refhost::Depth depth_;
  std::int64_t frames_;
  const DamageLog* damage_;
};

}  // namespace vadozadi::tools
