// SPDX-License-Identifier: MIT
// Checks on the run's files before the module is loaded or any input decoded.
#include "tools/file_checks.h"

#include <sys/stat.h>

#include <algorithm>
#include <filesystem>

#include "tools/errors.h"
#include "tools/frame_pattern.h"
#include "tools/image_writer.h"
#include "tools/input_checks.h"
#include "tools/libav_support.h"
#include "tools/media_kind.h"
#include "tools/text.h"

namespace vadozadi::tools {

namespace fs = std::filesystem;

bool SameFile(const std::string& a, const std::string& b) {
  struct stat sa {
  }, sb{};
  if (stat(a.c_str(), &sa) != 0 || stat(b.c_str(), &sb) != 0) return false;
  return sa.st_dev == sb.st_dev && sa.st_ino == sb.st_ino;
}

void CheckFilesBeforeWork(const RunFiles& options) {
  const std::int32_t frames = std::max(options.frames, 1);
  if (MediaKindOf(options.output, PathRole::kOutput) == MediaKind::kVideo) {
    CheckWritableTarget(options.output, "video");
  } else {
    CheckWritableTarget(FramePath(options.output, 0), "image");
    CheckOutputFormat(FramePath(options.output, 0));
  }
  if (!options.save_map.empty()) {
    const std::string ext = Lower(fs::path(options.save_map).extension().string());
    if (ext != ".exr" && ext != ".tif" && ext != ".tiff") {
      throw UsageError("--save-map writes EXR or TIFF, not '" + options.save_map + "'");
    }
    CheckWritableTarget(FramePath(options.save_map, 0), "map");
  }
  if (!options.print_palette.empty()) {
    CheckWritableTarget(FramePath(options.print_palette, 0), "file");
  }
  if (!options.report.empty()) CheckWritableTarget(FramePath(options.report, 0), "file");

  // Inputs that are files; a sequence's frames are found, and checked, as it is opened.
  if (!HasFramePattern(options.input)) {
    CheckInputFile(options.input, IsVideoPath(options.input) ? "video" : "image");
  }
  if (!options.flow.empty() && !HasFramePattern(options.flow)) {
    CheckInputFile(options.flow, "flow layer");
  }
  if (!options.property_list.empty()) CheckInputFile(options.property_list, "property list");

  if (options.overwrite_input) return;
  const std::string outputs[] = {options.output, options.save_map, options.print_palette,
                                 options.report};
  for (std::int32_t frame = 0; frame < frames; ++frame) {
    const std::string inputs[] = {FramePath(options.input, frame), options.flow};
    for (const std::string& output : outputs) {
      if (output.empty()) continue;
      const std::string out = FramePath(output, frame);
      for (const std::string& in : inputs) {
        if (!in.empty() && SameFile(in, out)) {
          throw UsageError("output '" + out + "' is the input file '" + in +
                           "': give another output, or --overwrite-input to replace it");
        }
      }
    }
    // Without frame patterns every frame names the same files: one look is enough.
    if (!HasFramePattern(options.input) && !HasFramePattern(options.output)) break;
  }
}

}  // namespace vadozadi::tools
