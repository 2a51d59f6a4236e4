// SPDX-License-Identifier: MIT
// Checks on the run's files before the module is loaded or any input decoded.
#include "tools/file_checks.h"

#include <sys/stat.h>

#include <algorithm>
#include <climits>
#include <filesystem>
#include <map>
#include <optional>
#include <set>
#include <vector>

#include "tools/errors.h"
#include "tools/frame_pattern.h"
#include "tools/image_writer.h"
#include "tools/input_checks.h"
#include "tools/libav_support.h"
#include "tools/media_kind.h"
#include "tools/sequence_files.h"
#include "tools/text.h"

namespace vadozadi::tools {

namespace fs = std::filesystem;

bool SameFile(const std::string& a, const std::string& b) {
  struct stat sa {
  }, sb{};
  if (stat(a.c_str(), &sa) != 0 || stat(b.c_str(), &sb) != 0) return false;
  return sa.st_dev == sb.st_dev && sa.st_ino == sb.st_ino;
}

namespace {

struct FileId {
  dev_t device;
  ino_t inode;
  auto operator<=>(const FileId&) const = default;
};

std::optional<FileId> IdOf(const std::string& path) {
  struct stat st {};
  if (stat(path.c_str(), &st) != 0) return std::nullopt;
  return FileId{st.st_dev, st.st_ino};
}

// The frames of a path the run touches: a sequence's numbers on disk from `first` on, `count`
// of them (0: every one on disk), or the path itself.
std::vector<std::string> FilesOf(const std::string& path, std::int64_t first, std::int64_t count) {
  if (path.empty()) return {};
  if (!HasFramePattern(path)) return {path};
  std::vector<std::string> files;
  for (const std::int64_t n : FramesOnDisk(path)) {
    if (n < first || (count > 0 && n >= first + count)) continue;
    if (n > INT32_MAX) break;
    files.push_back(FramePath(path, static_cast<std::int32_t>(n)));
  }
  return files;
}

// Where an output lands: its directory resolved (links, "..", another spelling) and its name.
std::string ResolvedOutput(const std::string& path) {
  std::error_code ec;
  const fs::path p(path);
  const fs::path dir = fs::weakly_canonical(p.parent_path().empty() ? "." : p.parent_path(), ec);
  return ec ? path : (dir / p.filename()).string();
}

void CheckOutputsAreNotInputs(const RunFiles& o) {
  // Every file read, by identity, with the name it is read by.
  std::map<FileId, std::string> inputs;
  std::int64_t first = 0;
  std::int64_t count = o.frames > 0 ? o.frames : 0;
  if (HasFramePattern(o.input)) {
    const std::set<std::int64_t> found = FramesOnDisk(o.input);
    // No frame on disk: the open names the missing sequence; the outputs are still checked.
    first = o.start ? *o.start : found.empty() ? 0 : *found.begin();
    if (count == 0 && !found.empty()) {
      while (found.contains(first + count)) ++count;
    }
  }
  for (const std::string& file : FilesOf(o.input, first, 0)) {
    if (const auto id = IdOf(file)) inputs.emplace(*id, file);
  }
  for (const std::string& file : FilesOf(o.flow, 0, 0)) {
    if (const auto id = IdOf(file)) inputs.emplace(*id, file);
  }
  // Every file written: the output's frames keep the input sequence's numbers, the side
  // outputs' frames count from 0.
  const bool numbered = HasFramePattern(o.input);
  struct Output {
    const std::string& path;
    std::int64_t first;
  };
  const Output outputs[] = {
      {o.output, numbered ? first : 0}, {o.save_map, 0}, {o.print_palette, 0}, {o.report, 0}};
  if (!o.overwrite_input) {
    for (const Output& output : outputs) {
      for (const std::string& file : FilesOf(output.path, output.first, count)) {
        const auto id = IdOf(file);
        if (!id) continue;
        if (const auto in = inputs.find(*id); in != inputs.end()) {
          throw UsageError("output '" + file + "' is the input file '" + in->second +
                           "': give another output, or --overwrite-input to replace it");
        }
      }
    }
  }
  // Two outputs into one file would leave one of them lost, whatever --overwrite-input says.
  std::map<std::string, std::string> landing;
  for (const Output& output : outputs) {
    if (output.path.empty()) continue;
    const std::string file = FramePath(output.path, static_cast<std::int32_t>(output.first));
    const auto [at, added] = landing.emplace(ResolvedOutput(file), file);
    if (!added) {
      throw UsageError("outputs '" + at->second + "' and '" + file + "' are the same file");
    }
  }
}

// A sequence's or video's folder (frames/ in frames/out.%04d.png) is made when the folder it
// goes in exists: one level, so that a mistyped path is still refused.
void MakeOutputFolder(const std::string& output) {
  const fs::path folder = fs::path(output).parent_path();
  std::error_code ec;
  if (folder.empty() || fs::exists(folder, ec)) return;
  const fs::path above = folder.parent_path();
  if (!above.empty() && !fs::is_directory(above, ec)) return;  // refused as "no directory"
  fs::create_directory(folder, ec);
  if (ec) {
    throw RunError("cannot make the folder '" + folder.string() + "' for '" + output +
                   "': " + Lower(ec.message()));
  }
}

}  // namespace

void CheckFilesBeforeWork(const RunFiles& options) {
  if (MediaKindOf(options.output, PathRole::kOutput) != MediaKind::kStill) {
    MakeOutputFolder(options.output);
  }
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

  CheckOutputsAreNotInputs(options);
}

}  // namespace vadozadi::tools
