/*
 * Checks guided_filter, and guard_mean which builds on it, against plain box blurs of synthetic
 * planes with a hard edge. A tile cache serves as a recorder of the intermediate blurs, and a
 * recording GPU object raises the cancel flag at a chosen blur. The remaining tests use limiting
 * cases of the filter, where the expected plane is the input itself or the input blurred twice.
 */
#include "lq/core/filters/guided.h"

#include <gtest/gtest.h>

#include <cmath>
#include <memory>

#include "blur_recorder.h"
#include "lq/core/blur.h"
#include "lq/core/tiles.h"

namespace lq::core {
namespace {

constexpr std::size_t kW = 48, kH = 36;

// Values stay within 0.1 to 0.9. The phase moves only the wave, so planes made with different
// phases differ in texture but share the edge at column w / 2.
Floats pattern(std::size_t w, std::size_t h, double phase) {
  Floats v(w * h);
  for (std::size_t y = 0; y < h; ++y)
    for (std::size_t x = 0; x < w; ++x) {
      const double step = x < w / 2 ? 0.2 : 0.8;  // a hard edge down the middle
      v[y * w + x] = static_cast<float>(step + 0.1 * std::sin(phase + 0.7 * x + 1.3 * y));
    }
  return v;
}

// The size is fixed, so v must be a plane of kW by kH values.
Floats blurred(std::span<const float> v, double radius) { return *box_blur_plane(v, kW, kH, radius, nullptr); }

// The loop runs over a's length, so b must hold at least as many values. Empty input gives 0.
float max_diff(std::span<const float> a, std::span<const float> b) {
  float d = 0.0f;
  for (std::size_t i = 0; i < a.size(); ++i) d = std::max(d, std::fabs(a[i] - b[i]));
  return d;
}

TEST(GuidedFilter, SixBlursInTheirOrderThroughARecordingTileCache) {
  const Floats guide = pattern(kW, kH, 0.0), input = pattern(kW, kH, 2.0);
  // A tiny scale makes every blur "large", so the cache stores each result in its call's slot.
  auto cache = std::make_shared<TileCache>(0.01, nullptr, nullptr);
  RenderContext context;
  context.tile_cache = cache.get();
  const double radius = 3.0;
  auto out = guided_filter(guide, input, kW, kH, radius, 0.01, context);
  ASSERT_TRUE(out);
  EXPECT_EQ(cache->plane_counter.load(), 6u);
  // The lock is held to the end of the test, because ma and mb below refer to values inside the
  // locked list.
  auto planes = cache->planes.lock();
  ASSERT_EQ(planes->size(), 6u);
  Floats sq(guide.size()), prod(guide.size());
  // The products are formed in float, since the recorded planes are compared for exact equality.
  for (std::size_t i = 0; i < guide.size(); ++i) {
    sq[i] = guide[i] * guide[i];
    prod[i] = guide[i] * input[i];
  }
  // The slot order is part of the check: guide, input, guide squared, guide times input.
  const Floats expected[4] = {blurred(guide, radius), blurred(input, radius), blurred(sq, radius),
                              blurred(prod, radius)};
  for (std::size_t s = 0; s < 4; ++s) {
    ASSERT_TRUE((*planes)[s].values) << "slot " << s;
    EXPECT_EQ(*(*planes)[s].values, std::vector<float>(expected[s].begin(), expected[s].end())) << "slot " << s;
  }
  // Slots 4 and 5 hold the blurs of a and b: the output is mean_a · guide + mean_b.
  const auto& ma = *(*planes)[4].values;
  const auto& mb = *(*planes)[5].values;
  for (std::size_t i = 0; i < guide.size(); ++i) ASSERT_EQ((*out)[i], ma[i] * guide[i] + mb[i]);
}

// A constant guide has no variance and no covariance with the input, so a is 0 and b is the
// blurred input. Blurring b once more gives the output.
TEST(GuidedFilter, ConstantGuideGivesTheTwiceBlurredInput) {
  const Floats guide(kW * kH, 0.4f), input = pattern(kW, kH, 1.0);
  auto out = guided_filter(guide, input, kW, kH, 5.0, 0.0004, RenderContext{});
  ASSERT_TRUE(out);
  const Floats twice = blurred(blurred(input, 5.0), 5.0);
  EXPECT_LE(max_diff(*out, twice), 1e-6f);
}

// With the input as its own guide, a is var / (var + eps). A tiny eps brings a close to 1 and
// returns the input. The values span at most 0.8, so the variance is at most 0.16, and eps 1e4
// holds a below about 2e-5, which leaves the blurred b.
TEST(GuidedFilter, EpsilonMovesTheResultFromTheInputToTheTwiceBlurredInput) {
  const Floats input = pattern(kW, kH, 0.5);
  const Floats twice = blurred(blurred(input, 6.0), 6.0);
  auto sharp = guided_filter(input, input, kW, kH, 6.0, 1e-7, RenderContext{});
  auto soft = guided_filter(input, input, kW, kH, 6.0, 1e4, RenderContext{});
  ASSERT_TRUE(sharp && soft);
  EXPECT_LE(max_diff(*sharp, input), 0.01f);
  EXPECT_GE(max_diff(twice, input), 0.1f);  // the edge really is smoothed by plain blurs
  EXPECT_LE(max_diff(*soft, twice), 1e-4f);
}

TEST(GuidedFilter, ACancelDuringAnyBlurEndsItWithoutAPlane) {
  const Floats guide = pattern(kW, kH, 0.0), input = pattern(kW, kH, 2.0);
  for (std::size_t at = 0; at < 6; ++at) {
    // The flag and the recorder are new for each round, so an earlier cancel cannot end a later
    // one.
    CancelFlag cancel{false};
    testing::BlurRecorder gpu;
    gpu.cancel_flag = &cancel;
    gpu.cancel_at = at;
    RenderContext context;
    context.gpu = &gpu;
    context.cancel = &cancel;
    EXPECT_FALSE(guided_filter(guide, input, kW, kH, 4.0, 0.01, context).has_value()) << "blur " << at;
    // With at = 2, for example, three calls are recorded and the other three blurs never start.
    EXPECT_EQ(gpu.calls.size(), at + 1) << "nothing runs after the cancelled blur";
  }
}

TEST(GuardMean, NoGuardReturnsTheBaseItselfAndAFullGuardTheGuidedLuma) {
  const Floats luma = pattern(kW, kH, 0.3);
  Floats base = blurred(luma, 8.0);
  const Floats base_copy = base;
  // The address is taken before the base is moved, to show that the buffer passes through
  // untouched.
  const float* data = base.data();
  for (double h : {0.0, -0.5}) {
    auto same = guard_mean(luma, std::move(base), kW, kH, 8.0, h, RenderContext{});
    ASSERT_TRUE(same);
    EXPECT_EQ(same->data(), data);  // the same buffer, not a copy
    EXPECT_EQ(*same, std::vector<float>(base_copy.begin(), base_copy.end()));
    // Moving the result back gives the next strength the same buffer, so the address check still
    // applies.
    base = std::move(*same);
  }

  // The comparison needs the same epsilon that guard_mean uses, hence the shared constant.
  const Floats guided = *guided_filter(luma, luma, kW, kH, 8.0, kHaloGuardEps, RenderContext{});
  auto full = guard_mean(luma, base_copy, kW, kH, 8.0, 1.0, RenderContext{});
  auto half = guard_mean(luma, base_copy, kW, kH, 8.0, 0.5, RenderContext{});
  ASSERT_TRUE(full && half);
  EXPECT_LE(max_diff(*full, guided), 1e-7f);
  // Strengths between 0 and 1 mix linearly: at 0.5 each value is the mean of the base and the
  // guided luma.
  for (std::size_t i = 0; i < luma.size(); ++i) ASSERT_NEAR((*half)[i], 0.5 * (base_copy[i] + guided[i]), 1e-6) << i;
  // Across the hard edge the guarded base keeps the step the plain blur smears out.
  const std::size_t row = kH / 2 * kW, left = row + kW / 2 - 2, right = row + kW / 2 + 1;
  // The edge lies between columns 23 and 24 of the middle row, and the samples are taken at
  // columns 22 and 25.
  EXPECT_GT((*full)[right] - (*full)[left], base_copy[right] - base_copy[left]);
}

}  // namespace
}  // namespace lq::core
