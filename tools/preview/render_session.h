// SPDX-License-Identifier: MIT
// The preview's renders: the input (and flow layer) frames, one reference host set up once,
// and a render of the page's settings at full size or at the preview size, as vadozadi-render
// renders the same frame.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "refhost/refhost.h"
#include "tools/frame_source.h"
#include "tools/preview/preview.h"
#include "tools/preview/preview_settings.h"
#include "tools/run_plan.h"

namespace vadozadi::tools {

// One source's frames by number: forward by reading on, backward by opening the source again.
class FrameCursor {
 public:
  FrameCursor(std::string path, ReadOptions reading, std::optional<std::int32_t> start);
  const SourceInfo& info() const { return source_->info(); }
  const ImageMetadata& metadata() const { return source_->metadata(); }
  std::shared_ptr<const refhost::OwnedImage> At(std::int64_t frame);

 private:
  std::string path_;
  ReadOptions reading_;
  std::optional<std::int32_t> start_;
  std::unique_ptr<FrameSource> source_;
  std::int64_t next_ = 0;  // the frame Next() gives
  std::int64_t held_ = -1;
  std::shared_ptr<const refhost::OwnedImage> image_;
};

struct RenderedFrame {
  refhost::OwnedImage image;
  refhost::Observations seen;  // the samples (palette) and, when asked for, the map
  double render_ms = 0;
};

class RenderSession {
 public:
  explicit RenderSession(const PreviewRequest& request);

  const SourceInfo& input() const { return input_.info(); }
  const ImageMetadata& metadata() const { return input_.metadata(); }
  // The command line's plan of the run the page shows (with the output it would write).
  const RunPlan& plan() const { return plan_; }
  refhost::Depth depth() const { return plan_.depth; }
  std::int64_t frames() const { return plan_.frames; }
  const std::vector<refhost::ParamInfo>& params() const { return params_; }
  // The factor of the renders made while a control moves: 1/N, the largest that keeps the
  // picture within kPreviewPixels.
  Ratio preview_factor() const { return preview_; }
  // The settings the page starts with: the defaults, then the command line's -p values.
  const PreviewSettings& initial() const { return initial_; }
  // The threads the renders run on, shared with the encoding of the page's pictures.
  refhost::IterationPool& pool() { return *pool_; }

  // Renders the frame the settings name, at full size or at the preview factor; `with_map`
  // keeps the smoothed map in the observations. One render at a time: a render that waited
  // for another and is no longer `wanted` then (a newer change came) is dropped unrendered.
  // Throws RunError when the effect fails.
  std::optional<RenderedFrame> Render(const PreviewSettings& settings, bool preview, bool with_map,
                                      const std::function<bool()>& wanted = {});
  // The input frame as the effect sees it at that size.
  refhost::OwnedImage InputFrame(std::int64_t frame, bool preview);

  static constexpr std::int64_t kPreviewPixels = 640 * 360;

 private:
  refhost::Host& HostFor(bool with_map);
  void CheckFrame(std::int64_t frame) const;

  const PreviewRequest& request_;
  std::mutex mutex_;
  FrameCursor input_;
  std::optional<FrameCursor> flow_;
  RunPlan plan_;
  Ratio preview_{1, 1};
  std::vector<refhost::ParamInfo> params_;
  PreviewSettings initial_;
  std::shared_ptr<refhost::IterationPool> pool_;
  std::unique_ptr<refhost::Host> host_;      // palette samples recorded
  std::unique_ptr<refhost::Host> map_host_;  // made when the map is first asked for
};

}  // namespace vadozadi::tools
