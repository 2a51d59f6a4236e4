// SPDX-License-Identifier: MIT
// The render queue: frames come back in order with the pixels of a render on one host, also
// when the threads for the frames in flight cannot all be started.
#include "tools/render_queue.h"

#include "tests/support/thread_limit.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <string>
#include <system_error>
#include <vector>

#include "tests/e2e/e2e_support.h"

namespace vadozadi::tools {
namespace {

using refhost::Depth;
using refhost::OwnedImage;

// Frame k: a different picture each, so that frames taken out of order would show.
FrameJob Job(std::int64_t k) {
  static constexpr e2e::Pattern kPatterns[] = {e2e::Pattern::kPhoto, e2e::Pattern::kRamp,
                                               e2e::Pattern::kChecker, e2e::Pattern::kRings};
  FrameJob job;
  job.index = k;
  job.input = PendingFrame::Ready(std::make_shared<const OwnedImage>(
      e2e::MakeImage(kPatterns[k % 4], 24 + static_cast<std::int32_t>(k), 16, Depth::k8)));
  job.settings.time = static_cast<std::int32_t>(k);
  return job;
}

struct StartCase {
  const char* label;
  std::int32_t threads_that_start;  // -1: every one
};

class RenderQueueStarts : public ::testing::TestWithParam<StartCase> {};

TEST_P(RenderQueueStarts, FramesComeBackInOrderWithTheOneHostPixels) {
  constexpr std::int64_t kFrames = 6;
  std::vector<OwnedImage> expected;
  auto reference = e2e::MakeHost();
  for (std::int64_t k = 0; k < kFrames; ++k) {
    FrameJob job = Job(k);
    const std::shared_ptr<const OwnedImage> input = job.input.Get();
    OwnedImage out(input->width(), input->height(), Depth::k8);
    ASSERT_TRUE(reference->Render(*input, out, job.settings).ok());
    expected.push_back(std::move(out));
  }

  testing::ThreadLimit limit(GetParam().threads_that_start);
  refhost::ThreadStarter start = limit.Starter();
  std::vector<std::unique_ptr<refhost::Host>> hosts;
  for (int i = 0; i < 3; ++i) hosts.push_back(e2e::MakeHost());
  RenderQueue queue(std::move(hosts), false, start);

  std::int64_t next = 0;
  for (std::int64_t k = 0; k < kFrames; ++k) {
    if (queue.full()) {
      const FrameResult r = queue.TakeOldest();
      EXPECT_EQ(r.index, next);
      EXPECT_TRUE(r.result.ok()) << r.result.audit.Summary();
      EXPECT_TRUE(e2e::SamePixels(r.output, expected[static_cast<std::size_t>(next)])) << next;
      ++next;
    }
    queue.Submit(Job(k));
  }
  while (!queue.empty()) {
    const FrameResult r = queue.TakeOldest();
    EXPECT_EQ(r.index, next);
    EXPECT_TRUE(e2e::SamePixels(r.output, expected[static_cast<std::size_t>(next)])) << next;
    ++next;
  }
  EXPECT_EQ(next, kFrames);
  // One thread asked for per frame, refused or not.
  EXPECT_EQ(limit.started + limit.refused, kFrames);
  EXPECT_EQ(limit.started.load(),
            GetParam().threads_that_start < 0 ? kFrames : GetParam().threads_that_start);
}

INSTANTIATE_TEST_SUITE_P(Cases, RenderQueueStarts,
                         ::testing::Values(StartCase{"every_thread_starts", -1},
                                           StartCase{"no_thread_starts", 0},
                                           StartCase{"two_threads_start", 2}),
                         [](const auto& row) { return std::string(row.param.label); });

}  // namespace
}  // namespace vadozadi::tools
