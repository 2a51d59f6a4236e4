// SPDX-License-Identifier: MIT
// Frames read ahead come in order, with a reading failure after the frames read before it,
// also when the reading thread cannot be started.
#include "tools/frame_prefetch.h"

#include "tests/support/thread_limit.h"

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <system_error>

namespace vadozadi::tools {
namespace {

using refhost::Depth;
using refhost::OwnedImage;

// Frame k is k pixels wide; reading frame `fails_at` throws.
class CountingSource : public FrameSource {
 public:
  // Reads count from 0, so a negative `fails_at` such as -1 matches none of them and the source
  // doesn't throw.
  explicit CountingSource(std::int64_t fails_at) : fails_at_(fails_at) {}
  PendingFrame Next() override {
    const std::int64_t k = next_++;
    if (k == fails_at_) throw std::runtime_error("frame " + std::to_string(k) + " is unreadable");
    // The width is k + 1, so frame 0 is 1 pixel wide and a width read back tells which frame it
    // came from.
    return PendingFrame::Ready(
        std::make_shared<const OwnedImage>(static_cast<std::int32_t>(k + 1), 1, Depth::k8));
  }

 private:
  std::int64_t fails_at_;
  std::int64_t next_ = 0;
};

struct Case {
  const char* label;
  bool thread_starts;
};

class FramePrefetchStarts : public ::testing::TestWithParam<Case> {
 protected:
  // The limit belongs to the fixture, so it outlives the FramePrefetch that a test body builds
  // from this starter.
  refhost::ThreadStarter Starter() { return limit_.Starter(); }

 private:
  // GetParam() can be used here because gtest sets the parameter before it constructs the fixture.
  testing::ThreadLimit limit_{GetParam().thread_starts ? -1 : 0};
};

TEST_P(FramePrefetchStarts, FramesComeInOrderWithTheFlow) {
  // Both sources are declared before the prefetch and so are destroyed after it.
  CountingSource input(-1), flow(-1);
  FramePrefetch prefetch(input, &flow, 5, 2, Starter());
  for (std::int32_t k = 0; k < 5; ++k) {
    SourceFrames next = prefetch.Take();
    EXPECT_EQ(next.input.Get()->width(), k + 1);
    EXPECT_EQ(next.flow.Get()->width(), k + 1);
  }
}

TEST_P(FramePrefetchStarts, AFailureComesAfterTheFramesReadBeforeIt) {
  // The fourth read throws: widths 1, 2 and 3 come out first, though five frames are asked for.
  CountingSource input(3);
  FramePrefetch prefetch(input, nullptr, 5, 2, Starter());
  for (std::int32_t k = 0; k < 3; ++k) EXPECT_EQ(prefetch.Take().input.Get()->width(), k + 1);
  try {
    prefetch.Take();
    FAIL() << "the unreadable frame was taken";
  } catch (const std::runtime_error& e) {
    // The text is the one the source threw, so the failure reaches the caller of Take() with its
    // message intact.
    EXPECT_STREQ(e.what(), "frame 3 is unreadable");
  }
}

INSTANTIATE_TEST_SUITE_P(Threads, FramePrefetchStarts,
                         ::testing::Values(Case{"reading_thread", true},
                                           Case{"no_thread_left", false}),
                         [](const auto& test) { return std::string(test.param.label); });

}  // namespace
}  // namespace vadozadi::tools
