// The water reflection, dust removal and defringe filter steps through the dispatch.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "lq/core/filters.h"
#include "lq/core/pipeline.h"
#include "lq/core/restore/dust.h"
#include "lq/core/testing/pictures.h"

namespace lq::core {
namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

// A textured picture with soft dark dips, purple edges beside bright bands and a calm lower half.
RgbaImage scene(std::size_t w, std::size_t h) {
  RgbaImage img = new_image(w, h);
  for (std::size_t y = 0; y < h; ++y)
    for (std::size_t x = 0; x < w; ++x) {
      float* p = img.row(y) + x * 4;
      // Bands are 23 pixels wide and one in three is bright: columns 0 to 22 are, 23 to 68 carry
      // the sine texture, and 69 starts the next bright band.
      const bool bright = (x / 23) % 3 == 0;
      const double base = bright ? 0.95 : 0.3 + 0.15 * std::sin(x * 0.05 + y * 0.21);
      // The second column of a band gets the fringe. In a bright band that makes red 0.95 + 0.25 =
      // 1.2, green 0.95 x 0.75 = 0.7125 and blue 0.95 + 0.375 = 1.325, so the filters also meet
      // values above 1.
      const double purple = (x % 23) == 1 ? 0.25 : 0.0;
      double dip = 1.0;
      for (double cx : {200.0, 1530.0, 1545.0, 1700.0}) {
        // Distances run from the pixel's centre, hence the + 0.5. A dip takes 12% off at its
        // centre and has a sigma of 2 pixels, so it is gone within a few pixels.
        const double dx = x + 0.5 - cx, dy = y + 0.5 - 40.0;
        dip *= 1.0 - 0.12 * std::exp(-(dx * dx + dy * dy) / 8.0);
      }
      p[0] = static_cast<float>((base + purple) * dip);
      p[1] = static_cast<float>(base * dip * (1.0 - purple));
      p[2] = static_cast<float>((base + 1.5 * purple) * dip);
      p[3] = 1.0f;
    }
  return img;
}

std::vector<StepDto> restore_steps() {
  ParamMap dust{{"strength", 90.0}};
  const double us[] = {200.0, 1530.0, 1545.0, 1700.0};
  // The spots sit on the dips of scene() only for an 1800 x 100 picture: 200 / 1800 across and 40
  // / 100 down. Changing the size or the centres in one place means changing the other. The keys
  // are spot0, spot3, spot6 and spot9, so the numbering has gaps.
  for (int i = 0; i < 4; ++i) dust["spot" + std::to_string(i * 3)] = pack_spot({us[i] / 1800.0, 0.4, 0.004});
  std::vector<StepDto> steps;
  steps.push_back(StepDto{"filter.dust-removal", dust, 1.0, true});
  steps.push_back(StepDto{"filter.defringe", {{"redCyan", 40.0}, {"blueYellow", -30.0}, {"green", 80.0}}, 1.0, true});
  steps.push_back(StepDto{"filter.water-reflection",
                          {{"position", 45.0},
                           {"rotation", 3.0},
                           {"clear", 70.0},
                           {"clarity", 60.0},
                           {"saturation", 30.0},
                           {"brightness", 20.0}},
                          0.8,
                          true});
  return steps;
}

TEST(RestoreSteps, TheThreeFiltersRenderNatively) {
  for (const char* id : {"filter.water-reflection", "filter.dust-removal", "filter.defringe"})
    EXPECT_TRUE(is_native_filter(id)) << id;
}

TEST(RestoreSteps, ATiledRenderWithTheWholePictureAsProxyEqualsTheWholeRender) {
  const RgbaImage picture = scene(1800, 100);
  const auto steps = restore_steps();
  for (std::size_t k = 0; k <= steps.size(); ++k) {
    // Each step alone, then all three together.
    const std::vector<StepDto> run = k < steps.size() ? std::vector<StepDto>{steps[k]} : steps;
    auto whole = render_recipe(picture, run, RenderContext{.full_size = true}, [](auto, auto, auto) {});
    ASSERT_TRUE(whole);
    // The picture goes in twice, as the image to tile and as its own proxy, so anything measured
    // on the proxy is measured at full resolution and cannot explain a difference.
    const auto tiled = testing::render_tiled_whole(picture, picture, run);
    ASSERT_TRUE(tiled);
    // With a single tile the comparison would say nothing about seams, so the split itself is
    // asserted.
    EXPECT_EQ(tiled->tiles, 2u);
    const RgbaImage& out = tiled->image;
    double worst = 0.0;
    for (std::size_t i = 0; i < out.pixels.size(); ++i)
      worst = std::max(worst, std::fabs(double(out.pixels[i]) - double(whole->pixels[i])));
    EXPECT_LE(worst, 1e-5) << "steps from " << k;
    // Two renders that both did nothing would also agree, so the steps must change the picture.
    EXPECT_NE(whole->pixels, picture.pixels);
  }
}

TEST(RestoreSteps, GarbageSpotsAndExtremeParametersOnTinyPicturesStayFinite) {
  ParamMap garbage{{"strength", 1e300}};
  for (int i = 0; i < 61; ++i) {
    const double values[] = {kNaN,
                             -1.0,
                             1e300,
                             0.5,
                             99999999999.0,
                             1.0,
                             1000.0 * (10001.0 * 10000 + 10000) + 999,
                             pack_spot({0.5, 0.5, 0.0999})};
    // The eight values repeat over 61 keys, so valid spots, at i = 7, 15 and so on up to 55, are
    // mixed in among the broken ones.
    garbage["spot" + std::to_string(i)] = values[i % 8];
  }
  EXPECT_LE(collect_spots(garbage).size(), kMaxDustSpots);
  // Six maps in all: the garbage spots, an empty map for the defaults, and one for each of four
  // values. The latter hold the keys of all three filters, so a filter also receives keys meant
  // for the others.
  std::vector<ParamMap> params = {garbage, {}};
  for (double v : {-1e300, 1e300, kNaN, 0.0}) {
    // clang-format off
    params.push_back({{"position", v}, {"rotation", v}, {"clear", v}, {"brightness", v}, {"clarity", v},
                      {"saturation", v}, {"feather", v}, {"purple", v}, {"purpleHue", v}, {"green", v},
                      {"greenHue", v}, {"redCyan", v}, {"blueYellow", v}, {"strength", v}});
    // clang-format on
  }
  for (auto [w, h] : {std::pair<std::size_t, std::size_t>{1, 1}, {1, 17}, {17, 1}, {40, 30}})
    for (const char* id : {"filter.water-reflection", "filter.dust-removal", "filter.defringe"})
      for (const ParamMap& p : params) {
        RgbaImage img = new_image(w, h);
        // The pattern runs from 0 to 10/7, about 1.43, so it includes samples above 1, in alpha as
        // well.
        for (std::size_t i = 0; i < img.pixels.size(); ++i) img.pixels[i] = float((i * 37) % 11) / 7.0f;
        auto out = run_filter_step(id, img, p, RenderContext{});
        ASSERT_TRUE(out) << id;
        for (float x : out->pixels) ASSERT_TRUE(std::isfinite(x)) << id << " " << w << "x" << h;
      }
}

}  // namespace
}  // namespace lq::core
