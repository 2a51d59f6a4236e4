// SPDX-License-Identifier: MIT
// A frame taken from its source in order whose pixels are made when first asked for: a video's
// decoded picture is converted, a sequence's file read, on the thread that renders the frame,
// so that the conversions of the frames in flight run at once instead of one after another on
// the reading thread.
#pragma once

#include <functional>
#include <memory>
#include <utility>

#include "refhost/image.h"

namespace vadozadi::tools {

class PendingFrame {
 public:
  PendingFrame() = default;
  static PendingFrame Ready(std::shared_ptr<const refhost::OwnedImage> image) {
    PendingFrame frame;
    frame.image_ = std::move(image);
    return frame;
  }
  static PendingFrame Later(std::function<refhost::OwnedImage()> make) {
    PendingFrame frame;
    frame.make_ = std::move(make);
    return frame;
  }

  // False for no frame at all.
  explicit operator bool() const { return image_ != nullptr || make_ != nullptr; }

  // The pixels, made by the first call (which throws what making them threw); one thread at
  // a time.
  std::shared_ptr<const refhost::OwnedImage> Get() {
    if (!image_ && make_) {
      image_ = std::make_shared<const refhost::OwnedImage>(make_());
      make_ = nullptr;  // what it held (a decoded picture) is no longer needed
    }
    return image_;
  }

 private:
  std::shared_ptr<const refhost::OwnedImage> image_;
  std::function<refhost::OwnedImage()> make_;
};

}  // namespace vadozadi::tools
