/*
 * Proposes values for the basic adjustments from a picture's tone statistics. `auto_tone` measures
 * a copy at most 640 pixels wide, sorts the picture into a scene, and fills an ordered proposal by
 * formulas whose targets and limits depend on that scene. It then renders the proposal on the copy
 * twice, correcting whites and blacks each time by the error still measured. Values stay unrounded
 * until the passes are over, so rounding errors don't feed back into the corrections.
 */
#include "lq/core/adjust/auto_tone.h"

#include <algorithm>
#include <cmath>

#include "lq/core/aimaps.h"
#include "lq/core/basic.h"
#include "lq/core/numeric.h"
#include "lq/core/render_context.h"

namespace lq::core {
namespace {

constexpr std::size_t kWorkingWidth = 640;

// sRGB encoding of a linear value limited to 0..1; NaN counts as 0.
double encode_unit(double x) {
  // `std::clamp` would pass NaN through, and a NaN among the sorted values would break the
  // ordering `total_less` must give `std::sort`.
  if (std::isnan(x)) x = 0.0;
  return srgb_encode(std::clamp(x, 0.0, 1.0));
}

// IEEE total order for values that are not NaN: −0 before +0.
bool total_less(double a, double b) { return a < b || (a == b && std::signbit(a) && !std::signbit(b)); }

void sort_values(std::vector<double>& v) { std::sort(v.begin(), v.end(), total_less); }

// Nearest rank without interpolation; `sorted` must be ascending. With 11 values and q = 0.9 the
// index is 0.9 · 10 = 9. An empty list gives 0.
double percentile(const std::vector<double>& sorted, double q) {
  if (sorted.empty()) return 0.0;
  const std::size_t n = sorted.size();
  const std::size_t k = to_size(round_half_away(q * static_cast<double>(n - 1)));
  return sorted[std::min(k, n - 1)];
}

// Target levels of sRGB-encoded luma, on the same scale as the percentiles they are compared with.
struct Targets {
  double black, white, mid;
};

Targets scene_targets(Scene scene) {
  switch (scene) {
    case Scene::night: return {0.02, 0.9, 0.24};
    case Scene::foggy: return {0.06, 0.95, 0.55};
    case Scene::warm:
    case Scene::normal: break;
  }
  return {0.03, 0.95, 0.42};
}

// The order of the tests decides where they overlap: p95 = 0.6 and p50 = 0.2 is night even with a
// highlight warmth of 0.3.
Scene classify(const ToneStats& s) {
  if (s.p95 < 0.62 && s.p50 < 0.3) return Scene::night;
  if (s.highlight_warmth > 0.14) return Scene::warm;
  if (s.p50 > 0.5 && s.p95 - s.p5 < 0.5) return Scene::foggy;
  return Scene::normal;
}

// The ordered proposal: a later value for a key replaces it in place, a new key is appended.
class Proposal {
 public:
  // Keys are kept as views, also in the final result, so their text must outlive it; the callers
  // here pass literals.
  void set(std::string_view key, double value) {
    for (auto& [k, v] : values_)
      if (k == key) {
        v = value;
        return;
      }
    values_.emplace_back(key, value);
  }
  double get(std::string_view key) const {
    for (const auto& [k, v] : values_)
      if (k == key) return v;
    return 0.0;
  }
  ParamMap as_map() const {
    ParamMap m;
    for (const auto& [k, v] : values_) insert_param(m, k, v);
    return m;
  }
  std::vector<std::pair<std::string_view, double>> take() { return std::move(values_); }

 private:
  std::vector<std::pair<std::string_view, double>> values_;
};

double lin(double x) { return srgb_decode(clamp01(x)); }

double exposure_value(const ToneStats& s, Scene scene, const Targets& t) {
  const double head = std::max(std::log2(0.9331068418238677 / lin(std::clamp(s.p99, 0.01, 1.0))), 0.0);
  const double mid = std::clamp(0.4 * std::log2(lin(t.mid) / lin(std::clamp(s.p50, 0.01, 1.0))), -0.7, 0.7);
  double e = std::min(mid, head);
  const double floor = scene == Scene::foggy ? 0.0 : (s.p99 > 0.97 ? -0.5 : -0.2);
  e = std::max(e, floor);
  if (scene == Scene::night) e = std::clamp(e, -0.3, 0.3);
  return e;
}

void propose_white_balance(const ToneStats& s, Proposal& p) {
  // The divisions and logarithms need positive means. Written as a negation, the test also returns
  // when a mean is NaN.
  if (!(s.neutral_r > 0.0001 && s.neutral_g > 0.0001 && s.neutral_b > 0.0001)) return;
  const double t = 100.0 * std::log(s.neutral_b / s.neutral_r) / 0.64;
  // Inside the band from -35 to 15 the key is not set at all and is missing from the result. Blue
  // at 1.2 times red gives t ≈ 28.5, then 0.35 · t ≈ 10 and a proposal of 2; the clamp limits it
  // to ±3.
  if (t > 15.0 || t < -35.0) p.set("wbTemperature", round_half_away(0.25 * std::clamp(0.35 * t, -12.0, 12.0)));
  const double n = 100.0 * std::log(std::sqrt(s.neutral_r * s.neutral_b) / s.neutral_g) / -0.28;
  if (std::fabs(n) > 15.0) p.set("wbTint", round_half_away(0.35 * std::clamp(0.35 * n, -8.0, 8.0)));
}

// Sky weight of every pixel of a width × height picture, in row order; empty without a sky plane.
std::vector<float> sky_weights(const AiMaps* maps, std::size_t width, std::size_t height) {
  if (!maps || maps->sky.empty()) return {};
  std::vector<float> w(checked_mul(width, height));
  // The last column lands on 1; taking at least 2 avoids dividing by zero for a picture one pixel
  // wide.
  const double du = static_cast<double>(std::max<std::size_t>(width, 2) - 1);
  const double dv = static_cast<double>(std::max<std::size_t>(height, 2) - 1);
  for (std::size_t r = 0; r < height; ++r)
    for (std::size_t c = 0; c < width; ++c)
      w[r * width + c] = static_cast<float>(
          ai_map_weight(*maps, ai_kind::sky, static_cast<double>(c) / du, static_cast<double>(r) / dv));
  return w;
}

double rounded(std::string_view key, double v) {
  // Exposure moves in steps of 0.05, so 0.33 becomes 7 / 20 = 0.35; the other keys become whole
  // numbers.
  const double r = key == "exposure" ? round_half_away(20.0 * v) / 20.0 : round_half_away(v);
  return r == 0.0 ? 0.0 : r;  // never −0
}

}  // namespace

std::string_view scene_name(Scene scene) {
  switch (scene) {
    case Scene::night: return "night";
    case Scene::warm: return "warm";
    case Scene::foggy: return "foggy";
    case Scene::normal: break;
  }
  return "normal";
}

ToneStats measure_tone(const RgbaImage& image, std::span<const float> sky) {
  const std::size_t n = image.pixel_count();
  std::vector<double> all, ground, sky_list;
  std::vector<std::pair<double, double>> pairs;
  all.reserve(n);
  ground.reserve(n);
  pairs.reserve(n);
  double weight_sum = 0.0, sat_sum = 0.0, neutral[3] = {0.0, 0.0, 0.0};
  std::size_t sat_count = 0, neutral_count = 0;
  const float* px = image.pixels.data();
  for (std::size_t i = 0; i < n; ++i) {
    const double r = px[4 * i], g = px[4 * i + 1], b = px[4 * i + 2];
    const double L = encode_unit(luma(r, g, b));
    const double R = encode_unit(r), G = encode_unit(g), B = encode_unit(b);
    const double w = i < sky.size() ? static_cast<double>(sky[i]) : 0.0;
    all.push_back(L);
    pairs.emplace_back(L, R - B);
    weight_sum += w;
    // Sky pixels count in the whole-picture percentiles, the highlight warmth and the sky share,
    // but not in the ground, saturation or neutral figures.
    if (w > 0.5) {
      sky_list.push_back(L);
      continue;
    }
    ground.push_back(L);
    const double mx = std::max({R, G, B});
    const double s = mx > 0.0001 ? (mx - std::min({R, G, B})) / mx : 0.0;
    sat_sum += s;
    ++sat_count;
    // Near-grey midtones are chosen by encoded values, but their means are taken over the linear
    // ones.
    if (L >= 0.15 && L < 0.85 && s < 0.35) {
      neutral[0] += r;
      neutral[1] += g;
      neutral[2] += b;
      ++neutral_count;
    }
  }
  sort_values(all);
  sort_values(ground);
  sort_values(sky_list);
  // A stable sort keeps equal lumas in row order, which fixes the pixels that fall into the
  // brightest tenth.
  std::stable_sort(pairs.begin(), pairs.end(),
                   [](const auto& a, const auto& b) { return total_less(a.first, b.first); });
  // A picture that is all sky uses its overall percentiles for the ground.
  if (ground.empty()) ground = all;

  ToneStats s;
  s.p0_5 = percentile(all, 0.005);
  s.p1 = percentile(all, 0.01);
  s.p5 = percentile(all, 0.05);
  s.p10 = percentile(all, 0.1);
  s.p50 = percentile(all, 0.5);
  s.p90 = percentile(all, 0.9);
  s.p95 = percentile(all, 0.95);
  s.p99 = percentile(all, 0.99);
  s.p99_5 = percentile(all, 0.995);
  s.ground_p50 = percentile(ground, 0.5);
  s.ground_p10 = percentile(ground, 0.1);
  s.ground_p90 = percentile(ground, 0.9);
  s.sky_p90 = percentile(sky_list, 0.9);
  s.sky_share = weight_sum / static_cast<double>(std::max<std::size_t>(n, 1));
  s.saturation = sat_count ? sat_sum / static_cast<double>(sat_count) : 0.0;
  if (neutral_count) {
    const double k = static_cast<double>(neutral_count);
    s.neutral_r = neutral[0] / k;
    s.neutral_g = neutral[1] / k;
    s.neutral_b = neutral[2] / k;
  }
  const std::size_t u = pairs.size();
  // The brightest tenth, rounded up: 25 pixels give v = 22 and average the last 3. Only an empty
  // picture leaves nothing to average.
  const std::size_t v = 9 * u / 10;
  if (u > v) {
    double warmth = 0.0;
    for (std::size_t i = v; i < u; ++i) warmth += pairs[i].second;
    s.highlight_warmth = warmth / static_cast<double>(u - v);
  }
  return s;
}

AutoToneResult auto_tone(const RgbaImage& image, const AiMaps* maps) {
  const RgbaImage small = image.width > kWorkingWidth ? downscale_to_width(image, kWorkingWidth) : image;
  const std::vector<float> sky = sky_weights(maps, small.width, small.height);
  const ToneStats S = measure_tone(small, sky);
  const Scene scene = classify(S);
  const Targets t = scene_targets(scene);
  const bool night = scene == Scene::night;
  const bool foggy = scene == Scene::foggy;

  Proposal p;
  p.set("exposure", exposure_value(S, scene, t));

  // With p99 = 0.95 and a sky 0.1 brighter than the ground, highlights become -(30 + 12) = -42.
  const double sky_term = S.sky_share > 0.05 ? std::max(S.sky_p90 - S.ground_p90, 0.0) * 120.0 : 0.0;
  p.set("highlights", -std::min(std::max(S.p99 - 0.85, 0.0) * 300.0 + sky_term, 70.0));

  const double shadows = std::max(0.25 - S.ground_p10, 0.0) * 40.0 + std::max(0.2 - S.p10, 0.0) * 200.0;
  p.set("shadows", std::min(shadows, night ? 15.0 : 40.0));

  const double spread = S.ground_p90 - S.ground_p10;
  if (night) p.set("contrast", std::clamp((0.45 - spread) * 50.0, -5.0, 15.0));
  else if (foggy) p.set("contrast", std::clamp((0.5 - spread) * 60.0, 0.0, 15.0));
  else p.set("contrast", std::clamp((0.55 - spread) * 80.0, -10.0, 25.0));

  if (!night) p.set("dehaze", std::min(std::max(S.p5 - 0.1, 0.0) * 120.0 * (foggy ? 0.5 : 1.0), 30.0));
  if (scene == Scene::normal || foggy) propose_white_balance(S, p);
  // The 5 is added after the limit, so outside night vibrance runs from 5 to 35; a saturation of
  // 0.2 gives 12 + 5 = 17.
  p.set("vibrance", night ? std::clamp((0.25 - S.saturation) * 60.0, 0.0, 10.0)
                          : std::min(std::max((0.3 - S.saturation) * 120.0, 0.0), 30.0) + 5.0);
  if (scene == Scene::normal || scene == Scene::warm) p.set("clarity", 6.0);
  p.set("whites", std::clamp((t.white - S.p99_5) * 200.0, -30.0, 30.0));
  p.set("blacks", std::clamp((t.black - S.p0_5) * 250.0, -35.0, 25.0));

  // Render the proposal on the small copy, measure again and correct whites and blacks.
  const std::vector<ParamDef> defs = basic_parameter_defs();
  RenderContext trial;
  trial.full_size = true;
  // Each pass renders with the previous corrections included, so only the remaining error is
  // added: whites at 4 with a rendered p99_5 of 0.93 against 0.95 become 4 + 3 = 7.
  for (int pass = 0; pass < 2; ++pass) {
    const BasicParams params = resolve_parameters(defs, p.as_map());
    const auto rendered = apply_basic(small, params, trial);
    // If the render fails, the unedited copy is measured instead and the correction still runs.
    const ToneStats T = measure_tone(rendered ? *rendered : small, sky);
    p.set("whites", std::clamp(p.get("whites") + (t.white - T.p99_5) * 150.0, -40.0, 35.0));
    p.set("blacks", std::clamp(p.get("blacks") + (t.black - T.p0_5) * 180.0, -35.0, 30.0));
  }

  AutoToneResult result;
  result.scene = scene;
  result.values = p.take();
  for (auto& [key, value] : result.values) value = rounded(key, value);
  return result;
}

}  // namespace lq::core
