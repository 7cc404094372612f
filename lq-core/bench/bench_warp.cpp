// Reshaping a 6000 x 4000 photo (maps at 1280 x 853) with every warp section active: building
// the model, and warping the whole picture, one thread against all threads.
#include <benchmark/benchmark.h>

#include <memory>

#include "lq/core/par.h"
#include "lq/core/portrait/warp_apply.h"
#include "lq/core/portrait/warp_build.h"
#include "lq/core/testing/synthetic_maps.h"

namespace {

using namespace lq::core;
using namespace lq::core::testing;

// Times build_warp and warp_image separately on a synthetic person. person_maps draws a body and
// head mask with matching face landmarks, every_control supplies the slider steps, and build_warp
// turns both into the model that warp_image applies to a full-size picture. Maps and picture are
// static, so they are built once and stay valid for the warps that use them. In both benchmarks
// the thread limit is taken only after the inputs are ready.
constexpr std::size_t kWidth = 6000, kHeight = 4000, kMapW = 1280, kMapH = 853;

// The limit lasts only as long as the caller keeps the returned pointer, so it must be stored in a
// named variable; null means no limit.
std::unique_ptr<lq::par::ThreadLimit> limit(const benchmark::State& state) {
  return state.range(0) == 1 ? std::make_unique<lq::par::ThreadLimit>(1) : nullptr;
}

// A standing person with a landmarked face in the middle of the picture.
const AiMaps& person_maps() {
  static const AiMaps maps = [] {
    SyntheticFace f;
    f.cx = 0.5, f.cy = 0.16, f.width = 0.1, f.height = 0.16;
    // Dividing by n - 1 maps the first index to 0 and the last to exactly 1: column 1279 of 1280
    // gives 1.0.
    auto frac = [](std::size_t i, std::size_t n) { return static_cast<double>(i) / static_cast<double>(n - 1); };
    auto head = [&](double x, double y) { return in_face_ellipse(f, x, y, 0, 0, 0.5, 0.5); };
    AiMaps m = blank_maps(kMapW, kMapH);
    set_people(m,
               plane_from(kMapW, kMapH,
                          [&](std::size_t c, std::size_t r) {
                            const double x = frac(c, kMapW), y = frac(r, kMapH);
                            // The torso ends at y = 0.56, where the legs begin, so the two join
                            // without a gap.
                            const bool torso = y > 0.23 && y < 0.56 && x > 0.42 && x < 0.58;
                            // Each arm stays 0.01 of the width away from the torso, about 13 of
                            // the 1280 columns, so the arms are separate strips in the mask.
                            const bool arms = y > 0.27 && y < 0.58 &&
                                              ((x > 0.37 && x < 0.41) || (x > 0.59 && x < 0.63));
                            const bool legs = y >= 0.56 && y < 0.93 && x > 0.44 && x < 0.56;
                            return head(x, y) || torso || arms || legs ? 1.0 : 0.0;
                          }),
               plane_from(kMapW, kMapH, [&](std::size_t c, std::size_t r) {
                 return head(frac(c, kMapW), frac(r, kMapH)) ? 1.0 : 0.0;
               }));
    // Uses the same f as the head ellipse, so the landmarks fall on the head drawn in the masks;
    // moving one without the other would break that match.
    m.face_points = synthetic_face_points(f);
    return m;
  }();
  return maps;
}

std::vector<StepDto> every_control() {
  // clang-format off
  return {StepDto{"filter.body-shape",
                  {{"legs", 60}, {"slim", 40}, {"waist", 30}, {"thighs", -30}, {"arms", 50}, {"protect", 70},
                   {"push0On", 1}, {"push0X0", 30}, {"push0Y0", 30}, {"push0X1", 34}, {"push0Y1", 35},
                   {"push1On", 1}, {"push1X0", 70}, {"push1Y0", 60}, {"push1X1", 66}, {"push1Y1", 58}},
                  1.0, true},
          StepDto{"filter.face-shape",
                  {{"slimFace", 30}, {"vline", 40}, {"eyes", 50}, {"nose", 40}, {"mouth", 30}, {"chin", 30}, {"forehead", 20}},
                  1.0, true}};
  // clang-format on
}

// The model is also destroyed inside the loop, so freeing it is part of the measured time.
void BM_BuildWarp(benchmark::State& state) {
  const AiMaps& maps = person_maps();
  const auto steps = every_control();
  const auto lim = limit(state);
  for (auto _ : state) {
    auto warp = build_warp(steps, &maps, kWidth, kHeight);
    benchmark::DoNotOptimize(warp);
  }
}

void BM_WarpImage(benchmark::State& state) {
  const auto warp = build_warp(every_control(), &person_maps(), kWidth, kHeight);
  // A warp lacking one of these sections would do less work and give a flattering time, so the run
  // is reported as an error before the picture is built or the loop entered.
  if (!warp || !warp->body || !warp->arms || !warp->face || !warp->leg_knots) {
    state.SkipWithError("not every section was built");
    return;
  }
  static const RgbaImage picture = [] {
    RgbaImage img = new_image(kWidth, kHeight);
    lq::par::for_rows(kHeight, [&](std::size_t y) {
      float* row = img.row(y);
      for (std::size_t x = 0; x < kWidth; ++x) {
        row[x * 4] = static_cast<float>(x) / kWidth;
        row[x * 4 + 1] = static_cast<float>(y) / kHeight;
        // The XOR pattern adds fine detail that repeats every 256 pixels, next to the two plain
        // ramps; x = 5, y = 3 gives 6/255.
        row[x * 4 + 2] = static_cast<float>((x ^ y) & 255) / 255.0f;
        row[x * 4 + 3] = 1.0f;
      }
    });
    return img;
  }();
  const auto lim = limit(state);
  for (auto _ : state) {
    RgbaImage out = warp_image(*warp, picture);
    benchmark::DoNotOptimize(out.pixels.data());
  }
}

}  // namespace

BENCHMARK(BM_BuildWarp)->Arg(1)->Arg(0)->Unit(benchmark::kMillisecond)->UseRealTime();
// The fixed count replaces the library's own search for an iteration number, so each case reports
// the mean of three warps.
BENCHMARK(BM_WarpImage)->Arg(1)->Arg(0)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);
