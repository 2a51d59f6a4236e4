// SPDX-License-Identifier: MIT
// OpenImageIO's progress callback forwarding to a FileProgress, for the reader and the writer.
#pragma once

#include <OpenImageIO/imageio.h>

#include "tools/image_file_common.h"

namespace vadozadi::tools {

// Never asks the library to stop.
class ProgressRelay {
 public:
  explicit ProgressRelay(const FileProgress& progress) : progress_(progress) {}
  OIIO::ProgressCallback callback() const { return progress_ ? &Relay : nullptr; }
  void Report(float done) const {
    if (progress_) progress_(done);
  }
  void* data() { return this; }

 private:
  static bool Relay(void* self, float done) {
    static_cast<ProgressRelay*>(self)->progress_(done);
    return false;
  }
  const FileProgress& progress_;
};

}  // namespace vadozadi::tools
