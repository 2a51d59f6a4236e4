// SPDX-License-Identifier: MIT
// The side outputs of a run: map, palette and report files.
#include "tools/side_outputs.h"

#include "tools/errors.h"
#include "tools/frame_pattern.h"
#include "tools/image_writer.h"

namespace vadozadi::tools {

// Decides after a frame which side files are due and writes them under names made by FramePath.
// Wanted holds the common choice, and NeedObservations answers before rendering whether the hosts
// must keep data for it. The frame count is one past the last frame's number: a run ending at
// frame 99 passes 100. The damage log is borrowed, so it must outlive this object, and its lines
// are read afresh for each report.
SideOutputs::SideOutputs(SideOutputPaths paths, refhost::Depth depth, std::int64_t frames,
                         const DamageLog* damage)
    : paths_(std::move(paths)), depth_(depth), frames_(frames), damage_(damage) {}

bool SideOutputs::NeedObservations() const {
  return !paths_.save_map.empty() || !paths_.print_palette.empty() || !paths_.report.empty();
}

// With frames_ at 100, "map.png" is due at frame 99 only, "map.%04d.png" at every frame.
bool SideOutputs::Wanted(const std::string& path, std::int64_t frame) const {
  return !path.empty() && (frame + 1 == frames_ || HasFramePattern(path));
}

void SideOutputs::WriteMapAndPalette(std::int64_t frame, const refhost::Observations& seen) const {
  const auto at = static_cast<std::int32_t>(frame);
  if (Wanted(paths_.save_map, frame)) {
    // back() on an empty vector is undefined, so a host that kept no images ends in an error here.
    if (seen.scratch_images.empty()) throw RunError("the render kept no map to save");
    WriteMap(FramePath(paths_.save_map, at), seen.scratch_images.back());
  }
  if (Wanted(paths_.print_palette, frame)) {
    WriteTextFile(FramePath(paths_.print_palette, at), PaletteJson(seen, depth_));
  }
}

void SideOutputs::WriteReport(std::int64_t frame, const refhost::CommandResult& result,
                              const refhost::Observations& seen, const std::vector<Stage>& stages,
                              bool failed) const {
  // A failed frame is seldom the last one, so Wanted would skip a report path without a pattern;
  // on failure a path alone is enough.
  if (!(failed ? !paths_.report.empty() : Wanted(paths_.report, frame))) return;
  const auto at = static_cast<std::int32_t>(frame);
  // The file name takes the frame number from 0, ReportJson the number from 1.
  WriteTextFile(FramePath(paths_.report, at),
                ReportJson(result, seen, stages, at + 1,
                           damage_ ? damage_->lines() : std::vector<std::string>{}));
}

}  // namespace vadozadi::tools
