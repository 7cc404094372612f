// The masked blend of one step over a 24-megapixel image, one thread against all threads.
#include <benchmark/benchmark.h>

#include <memory>

#include "lq/core/mask.h"
#include "lq/core/par.h"
#include "lq/core/pipeline.h"

namespace {

// Times blend_masked_rows on a synthetic frame whose edited copy differs from the original by a
// constant shift in red and blue. The mask and the point colours, sampled from the unshifted
// picture, are prepared once and gathered in a MaskedStep, which the timed loop hands to chunks of
// rows. The step holds pointers to the mask and to that picture, so both must outlive the loop.
constexpr std::size_t kWidth = 6000;
constexpr std::size_t kHeight = 4000;

lq::core::RgbaImage gradient_image(float shift) {
  lq::core::RgbaImage img = lq::core::new_image(kWidth, kHeight);
  lq::par::for_rows(kHeight, [&](std::size_t y) {
    float* row = img.row(y);
    for (std::size_t x = 0; x < kWidth; ++x) {
      // At x = 3000 this gives 0.5 without shift and 0.7 with 0.2; near the right edge the shifted
      // red passes 1.0, as nothing clamps it.
      row[4 * x] = static_cast<float>(x) / kWidth + shift;
      row[4 * x + 1] = static_cast<float>(y) / kHeight;
      row[4 * x + 2] = 0.3f + shift;
      row[4 * x + 3] = 1.0f;
    }
  });
  return img;
}

// Argument 0: 1 for one thread, 0 for all. Argument 1: 0 ellipse + luminance band, 1 colour points.
void BM_MaskedBlend(benchmark::State& state) {
  // Kept to the end of the function so that set-up, blending and the final thread_count all see
  // the same limit; a null pointer leaves the thread count alone.
  const auto l = state.range(0) == 1 ? std::make_unique<lq::par::ThreadLimit>(1) : nullptr;
  const lq::core::ParamMap params =
      state.range(1) == 0 ? lq::core::ParamMap{{"maskUseEllipse", 1.0}, {"maskAngle", 20.0}, {"maskUseLum", 1.0}}
                          : lq::core::ParamMap{{"maskUsePoints", 1.0},
                                               {"maskP0On", 1.0},
                                               {"maskP1On", 1.0},
                                               {"maskP1X", 20.0},
                                               {"maskP1Neg", 1.0}};
  const lq::core::MaskSpec mask = *lq::core::parse_mask(params);
  // Static, so it is built once and shared by all cases, whereas the writable after is made anew
  // on each call.
  static const lq::core::RgbaImage before = gradient_image(0.0f);
  lq::core::RgbaImage after = gradient_image(0.2f);
  const lq::core::Region frame{kWidth, kHeight, 0, 0};
  const std::vector<double> colours = lq::core::sample_point_colours(mask, before, frame);
  const lq::core::MaskedStep step{&mask, 0.8, frame, &before, colours, nullptr, nullptr};
  for (auto _ : state) {
    lq::par::for_chunks(kHeight, 1,
                        [&](std::size_t b, std::size_t e) { lq::core::blend_masked_rows(step, before, after, b, e); });
    benchmark::DoNotOptimize(after.pixels.data());
  }
  // One item is one pixel, 24 million per iteration, so the reported rate reads as pixels per
  // second.
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * kWidth * kHeight));
  state.counters["threads"] = static_cast<double>(lq::par::thread_count());
}

}  // namespace

BENCHMARK(BM_MaskedBlend)
    ->ArgsProduct({{1, 0}, {0, 1}})
    ->ArgNames({"threads1", "points"})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
