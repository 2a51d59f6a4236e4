// SPDX-License-Identifier: MIT
// Many renders at once through one loaded module, each bit for bit as when rendered alone.
//
// Every render has its own host, images and parameters, and the host's iteration runs the
// lookup on several threads, so the module sees concurrent Render commands and concurrent
// lookups within each. Run under ThreadSanitizer by the tsan preset.
#include <gtest/gtest.h>

#include <cstdint>
#include <iostream>
#include <memory>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "hostapi/host_interface.h"
#include "refhost/refhost.h"
#include "tests/support/countdown_latch.h"

namespace vadozadi {
namespace {

using refhost::CommandResult;
using refhost::Depth;
using refhost::LayerSource;
using refhost::OwnedImage;

constexpr int kConcurrentRenders = 10;
constexpr int kRounds = 2;
constexpr std::int32_t kIterationThreads = 3;

std::shared_ptr<const refhost::Module> LoadedModule() {
  static const std::shared_ptr<const refhost::Module> module =
      refhost::Module::Load(VADOZADI_MODULE_PATH);
  return module;
}

OwnedImage Pattern(std::int32_t width, std::int32_t height, Depth depth, int seed) {
  OwnedImage image(width, height, depth, refhost::ImageLayout{4 * (seed % 3), seed % 2 == 1});
  const double full = depth == Depth::k8 ? 255.0 : depth == Depth::k16 ? 32768.0 : 1.0;
  for (std::int32_t y = 0; y < height; ++y) {
    for (std::int32_t x = 0; x < width; ++x) {
      const int v = (x * (5 + seed) + y * (11 + 2 * seed) + x * y * seed) % 97;
      const auto channel = [&](int k) {
        const double t = static_cast<double>((v * (k + 2) + seed * 17) % 97) / 96.0;
        return depth == Depth::kFloat ? t * full : static_cast<double>(static_cast<int>(t * full));
      };
      image.SetChannels(x, y, {channel(3), channel(0), channel(1), channel(2)});
    }
  }
  return image;
}

// One render's own inputs and parameters.
struct Job {
  Depth depth;
  OwnedImage input;
  std::shared_ptr<const OwnedImage> flow;  // null: no flow layer
  double smoothness;
  double phase;
  double loop;
  double property;
  refhost::RenderSettings settings;
};

Job MakeJob(int i) {
  constexpr Depth kDepths[] = {Depth::k8, Depth::k16, Depth::kFloat};
  Job job;
  job.depth = kDepths[i % 3];
  const std::int32_t width = 37 + 5 * i;
  const std::int32_t height = 23 + 3 * i;
  job.input = Pattern(width, height, job.depth, i);
  if (i % 4 != 3) {
    job.flow = std::make_shared<const OwnedImage>(Pattern(width, height, job.depth, i + 7));
  }
  job.smoothness = 1.5 + 2.0 * i;
  job.phase = -45.0 + 37.0 * i;
  job.loop = 1 + i % 4;
  job.property = 1 + i % 8;
  job.settings.quality = i % 2 == 0 ? kQualityHigh : kQualityLow;
  job.settings.downsample_x = {i % 5 == 4 ? 1 : 2, 2};
  job.settings.pixel_aspect_ratio = {i % 3 == 2 ? 2 : 1, 1};
  return job;
}

struct Rendered {
  CommandResult result;
  std::vector<std::uint8_t> pixels;
  std::int64_t poison = 0;
};

// pool null: the host's own pool of kIterationThreads.
Rendered RenderJob(const Job& job, reliability::CountdownLatch* start,
                   std::shared_ptr<refhost::IterationPool> pool = nullptr) {
  refhost::HostOptions options;
  options.threads = kIterationThreads;
  options.pool = std::move(pool);
  refhost::Host host(LoadedModule(), options);
  Rendered rendered;
  if (start != nullptr) start->arrive_and_wait();
  rendered.result = host.Setup();
  if (!rendered.result.ok()) return rendered;
  host.SetValue("Smoothness", {job.smoothness, 0.0});
  host.SetValue("Phase", {job.phase, 0.0});
  host.SetValue("Sample A", {3.0, job.input.height() - 2.0});
  host.SetValue("Sample B", {job.input.width() - 4.0, 1.0});
  host.SetValue("Color Loop", {job.loop, 0.0});
  host.SetValue("Property", {job.property, 0.0});
  host.SetLayer("Flow Layer",
                job.flow ? LayerSource{LayerSource::Kind::kImage, job.flow} : LayerSource::None());
  OwnedImage output(job.input.width(), job.input.height(), job.depth);
  rendered.result = host.Render(job.input, output, job.settings);
  rendered.pixels = output.PackedBytes();
  rendered.poison = output.CountPoisonPixels();
  return rendered;
}

TEST(ConcurrentRender, RendersAtOnceEqualTheSameRendersOneAtATime) {
  std::vector<Job> jobs;
  for (int i = 0; i < kConcurrentRenders; ++i) jobs.push_back(MakeJob(i));

  std::vector<Rendered> alone;
  for (const Job& job : jobs) {
    alone.push_back(RenderJob(job, nullptr));
    ASSERT_EQ(alone.back().result.code, kErrNone);
    ASSERT_TRUE(alone.back().result.audit.clean()) << alone.back().result.audit.Summary();
    ASSERT_EQ(alone.back().poison, 0);
  }

  // The last round's hosts iterate through one pool, as frames in flight of one clip do.
  const auto shared_pool = std::make_shared<refhost::IterationPool>(kIterationThreads + 1);
  for (int round = 0; round <= kRounds; ++round) {
    const auto pool = round == kRounds ? shared_pool : nullptr;
    std::vector<Rendered> together(jobs.size());
    reliability::CountdownLatch start(static_cast<std::ptrdiff_t>(jobs.size()));
    std::vector<std::thread> threads;
    for (std::size_t i = 0; i < jobs.size(); ++i) {
      threads.emplace_back([&, i] { together[i] = RenderJob(jobs[i], &start, pool); });
    }
    for (std::thread& t : threads) t.join();
    for (std::size_t i = 0; i < jobs.size(); ++i) {
      const std::string which = "render " + std::to_string(i) + ", round " + std::to_string(round);
      EXPECT_EQ(together[i].result.code, kErrNone) << which;
      EXPECT_TRUE(together[i].result.audit.clean())
          << which << ": " << together[i].result.audit.Summary();
      EXPECT_TRUE(together[i].pixels == alone[i].pixels) << which << " differs from alone";
    }
  }
  std::cout << "concurrent renders: " << jobs.size() << " at once, " << kRounds << " rounds, "
            << kIterationThreads << " iteration threads each, then one round through one pool of "
            << shared_pool->threads() << "\n";
}

// Two hosts that share one module and render the same frame at once agree with each other.
TEST(ConcurrentRender, SameFrameOnManyThreadsGivesOneResult) {
  const Job job = MakeJob(4);
  std::vector<Rendered> together(8);
  reliability::CountdownLatch start(static_cast<std::ptrdiff_t>(together.size()));
  std::vector<std::thread> threads;
  for (std::size_t i = 0; i < together.size(); ++i) {
    threads.emplace_back([&, i] { together[i] = RenderJob(job, &start); });
  }
  for (std::thread& t : threads) t.join();
  for (std::size_t i = 0; i < together.size(); ++i) {
    EXPECT_EQ(together[i].result.code, kErrNone) << i;
    EXPECT_TRUE(together[i].result.audit.clean()) << i;
    EXPECT_EQ(together[i].poison, 0) << i;
    EXPECT_TRUE(together[i].pixels == together[0].pixels) << i;
  }
  // Another phase gives other pixels: the renders agree on a frame that shows its inputs.
  Job shifted = MakeJob(4);
  shifted.phase += 90.0;
  const Rendered apart = RenderJob(shifted, nullptr);
  ASSERT_EQ(apart.result.code, kErrNone);
  EXPECT_FALSE(apart.pixels == together[0].pixels);
}

}  // namespace
}  // namespace vadozadi
