#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <map>
#include <string>

#include "lq/core/adjust/auto_tone.h"
#include "lq/core/aimaps.h"
#include "lq/core/numeric.h"
#include "lq/core/testing/synthetic_maps.h"

namespace lq::core {
namespace {

// A w × h picture whose column c has the linear colour f(c / (w − 1)).
RgbaImage columns(std::size_t w, std::size_t h, const std::function<Rgb(double)>& f) {
  RgbaImage img = new_image(w, h);
  for (std::size_t y = 0; y < h; ++y)
    for (std::size_t x = 0; x < w; ++x) {
      const Rgb c = f(static_cast<double>(x) / static_cast<double>(w - 1));
      float* p = img.row(y) + 4 * x;
      p[0] = static_cast<float>(c.r);
      p[1] = static_cast<float>(c.g);
      p[2] = static_cast<float>(c.b);
      p[3] = 1.0f;
    }
  return img;
}

// Grey of the given encoded value.
Rgb grey(double encoded) {
  const double v = srgb_decode(encoded);
  return {v, v, v};
}

// Encoded value along a polyline through (position, value) points.
double along(double t, std::initializer_list<std::pair<double, double>> points) {
  auto prev = *points.begin();
  for (const auto& p : points) {
    if (t <= p.first) {
      if (p.first == prev.first) return p.second;
      return prev.second + (p.second - prev.second) * (t - prev.first) / (p.first - prev.first);
    }
    prev = p;
  }
  return prev.second;
}

std::map<std::string, double> as_map(const AutoToneResult& r) {
  std::map<std::string, double> m;
  for (const auto& [k, v] : r.values) m[std::string(k)] = v;
  return m;
}

std::vector<std::string> keys(const AutoToneResult& r) {
  std::vector<std::string> out;
  for (const auto& [k, v] : r.values) out.emplace_back(k);
  return out;
}

void expect_rounded(const AutoToneResult& r) {
  for (const auto& [k, v] : r.values) {
    const double units = k == "exposure" ? v * 20.0 : v;
    EXPECT_NEAR(units, std::round(units), 1e-9) << k;
    EXPECT_FALSE(v == 0.0 && std::signbit(v)) << k << " is -0";
  }
}

const RgbaImage kNight = columns(100, 20, [](double t) {
  return grey(along(t, {{0.0, 0.02}, {0.5, 0.2}, {0.95, 0.5}, {1.0, 0.55}}));
});
const RgbaImage kFoggy = columns(100, 20, [](double t) { return grey(0.4 + 0.4 * t); });
// A wide range whose brightest tenth is warm.
const RgbaImage kWarm = columns(100, 20, [](double t) {
  if (t < 0.88) return grey(0.05 + 0.8 * t);
  return Rgb{srgb_decode(0.95), srgb_decode(0.8), srgb_decode(0.6)};
});
// Neutral tones whose blue exceeds red by ln(B / R) = 0.2, with green their geometric mean.
const RgbaImage kCool = columns(100, 20, [](double t) {
  const double g = srgb_decode(0.05 + 0.9 * t);
  return Rgb{g * std::exp(-0.1), g, g * std::exp(0.1)};
});

TEST(AutoTone, Scenes) {
  struct Case {
    const RgbaImage* image;
    Scene scene;
    std::vector<std::string> keys;
  };
  const Case cases[] = {
      {&kNight, Scene::night, {"exposure", "highlights", "shadows", "contrast", "vibrance", "whites", "blacks"}},
      {&kFoggy,
       Scene::foggy,
       {"exposure", "highlights", "shadows", "contrast", "dehaze", "vibrance", "whites", "blacks"}},
      {&kWarm,
       Scene::warm,
       {"exposure", "highlights", "shadows", "contrast", "dehaze", "vibrance", "clarity", "whites", "blacks"}},
      {&kCool,
       Scene::normal,
       {"exposure", "highlights", "shadows", "contrast", "dehaze", "wbTemperature", "vibrance", "clarity", "whites",
        "blacks"}},
  };
  for (const Case& c : cases) {
    const AutoToneResult r = auto_tone(*c.image, nullptr);
    EXPECT_EQ(r.scene, c.scene) << scene_name(c.scene);
    EXPECT_EQ(keys(r), c.keys) << scene_name(c.scene);
    expect_rounded(r);
  }

  const auto night = as_map(auto_tone(kNight, nullptr));
  EXPECT_GE(night.at("exposure"), -0.3);
  EXPECT_LE(night.at("exposure"), 0.3);
  EXPECT_LE(night.at("shadows"), 15);
  EXPECT_GE(night.at("contrast"), -5);
  EXPECT_LE(night.at("contrast"), 15);
  EXPECT_GE(night.at("vibrance"), 0);
  EXPECT_LE(night.at("vibrance"), 10);

  const ToneStats fog = measure_tone(kFoggy, {});
  const auto foggy = as_map(auto_tone(kFoggy, nullptr));
  EXPECT_GE(foggy.at("exposure"), 0.0);
  EXPECT_EQ(foggy.at("dehaze"), std::round(std::min((fog.p5 - 0.1) * 120.0 / 2.0, 30.0)));
  EXPECT_GE(foggy.at("contrast"), 0);

  // ln(B / R) = 0.2: t = 31.25, so 0.25 × min(0.35 t, 12) = 2.73..., rounded to 3; no tint.
  EXPECT_EQ(as_map(auto_tone(kCool, nullptr)).at("wbTemperature"), 3.0);
  EXPECT_EQ(scene_name(Scene::foggy), "foggy");
}

TEST(AutoTone, ExposureFloorsAndHeadroom) {
  // Bright median with p99 above 0.97: down to −0.5; with p99 below 0.97 not below −0.2.
  const RgbaImage clipped = columns(200, 5, [](double t) {
    return grey(along(t, {{0.0, 0.05}, {0.1, 0.3}, {0.12, 0.8}, {0.9, 0.82}, {0.94, 0.99}, {1.0, 1.0}}));
  });
  const RgbaImage unclipped = columns(200, 5, [](double t) {
    return grey(along(t, {{0.0, 0.05}, {0.1, 0.3}, {0.12, 0.8}, {0.9, 0.82}, {1.0, 0.9}}));
  });
  EXPECT_EQ(auto_tone(clipped, nullptr).scene, Scene::normal);
  EXPECT_EQ(as_map(auto_tone(clipped, nullptr)).at("exposure"), -0.5);
  EXPECT_EQ(as_map(auto_tone(unclipped, nullptr)).at("exposure"), -0.2);
  // A dark median with p99 at 0.97 or more: no positive exposure.
  const RgbaImage dark_with_lights = columns(200, 5, [](double t) {
    return grey(along(t, {{0.0, 0.02}, {0.5, 0.3}, {0.95, 0.6}, {0.97, 0.98}, {1.0, 1.0}}));
  });
  EXPECT_LE(as_map(auto_tone(dark_with_lights, nullptr)).at("exposure"), 0.0);
}

TEST(AutoTone, MeasuresPercentilesSkyAndNeutrals) {
  // Ten pixels of encoded luma 0.0, 0.1 .. 0.9; the last two are sky.
  const RgbaImage img = columns(10, 1, [](double t) { return grey(std::round(t * 9.0) / 10.0); });
  const std::vector<float> sky = {0, 0, 0, 0, 0, 0, 0, 0, 1, 0.75};
  const ToneStats s = measure_tone(img, sky);
  // Pixels are single precision, so the encoded values come back within 1e-6.
  EXPECT_NEAR(s.p50, 0.5, 1e-6);  // index round(0.5 × 9) = 5 (halves away from zero)
  EXPECT_NEAR(s.p99_5, 0.9, 1e-6);
  EXPECT_NEAR(s.p0_5, 0.0, 1e-6);
  EXPECT_NEAR(s.p10, 0.1, 1e-6);
  EXPECT_NEAR(s.ground_p90, 0.6, 1e-6);  // eight ground pixels: index round(0.9 × 7) = 6
  EXPECT_NEAR(s.sky_p90, 0.9, 1e-6);
  EXPECT_NEAR(s.sky_share, 0.175, 1e-9);
  EXPECT_EQ(s.saturation, 0.0);
  // Neutral: 0.2 .. 0.7 encoded; their linear means.
  double mean = 0;
  for (int k = 2; k <= 7; ++k) mean += static_cast<float>(srgb_decode(k / 10.0));
  EXPECT_NEAR(s.neutral_g, mean / 6.0, 1e-9);
  EXPECT_EQ(s.highlight_warmth, 0.0);

  // No neutral pixels: 0.18 each. Missing weights count as 0; all sky leaves the ground = all.
  const RgbaImage red = columns(4, 1, [](double) { return Rgb{0.5, 0.0, 0.0}; });
  const ToneStats r = measure_tone(red, std::vector<float>{1, 1, 1, 1});
  EXPECT_EQ(r.neutral_r, 0.18);
  EXPECT_EQ(r.ground_p50, r.p50);
  EXPECT_NEAR(r.highlight_warmth, srgb_encode(0.5), 1e-9);
  EXPECT_EQ(r.sky_share, 1.0);
}

TEST(AutoTone, SkyFromTheMaps) {
  // A bright sky over darker ground: with a sky plane the sky adds to "highlights".
  const RgbaImage img = columns(64, 48, [](double t) { return grey(0.1 + 0.6 * t); });
  RgbaImage scene = img;
  for (std::size_t y = 0; y < 16; ++y)
    for (std::size_t x = 0; x < 64; ++x)
      for (std::size_t c = 0; c < 3; ++c) scene.row(y)[4 * x + c] = static_cast<float>(srgb_decode(0.97));
  AiMaps maps = testing::blank_maps(32, 24);
  const AutoToneResult without_plane = auto_tone(scene, &maps);
  EXPECT_EQ(without_plane.values, auto_tone(scene, nullptr).values);
  testing::set_depth(maps, testing::constant_plane(32, 24, 0.5f), testing::rect_plane(32, 24, 0, 0, 31, 7));
  const auto with_sky = as_map(auto_tone(scene, &maps));
  const auto plain = as_map(without_plane);
  EXPECT_LT(with_sky.at("highlights"), plain.at("highlights"));
  EXPECT_GE(with_sky.at("highlights"), -70.0);
}

TEST(AutoTone, WidePhotosAreMeasuredOnASmallCopy) {
  // The same scene at 1280 and at 640 pixels' width gives the same proposal.
  auto scene = [](double t) { return grey(along(t, {{0.0, 0.04}, {0.3, 0.35}, {0.8, 0.7}, {1.0, 0.98}})); };
  const AutoToneResult wide = auto_tone(columns(1280, 8, scene), nullptr);
  const AutoToneResult narrow = auto_tone(columns(640, 4, scene), nullptr);
  EXPECT_EQ(wide.scene, narrow.scene);
  ASSERT_EQ(keys(wide), keys(narrow));
  for (std::size_t i = 0; i < wide.values.size(); ++i)
    EXPECT_NEAR(wide.values[i].second, narrow.values[i].second, 1.0) << wide.values[i].first;
}

}  // namespace
}  // namespace lq::core
