/*
 * Checks the portrait retouching filters, from their radius helpers up to whole and tiled renders.
 * Most tests build a small picture, run a filter by id through render, and compare the result with
 * numbers worked out in gamma or with gamma_round_trip, the baseline for a pixel the filter leaves
 * alone. Pictures hold linear floats, four per pixel, so from_gamma and gamma_at convert on the
 * way in and out. AI maps reach a filter by pointer through the RenderContext, so they must
 * outlive the render. The last two tests go through all of kIds, for tile seams and for malformed
 * input.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <memory>

#include "lq/core/aimaps.h"
#include "lq/core/filters/catalog.h"
#include "lq/core/filters.h"
#include "lq/core/filters/face.h"
#include "lq/core/gamma.h"
#include "lq/core/pipeline.h"
#include "lq/core/testing/synthetic_maps.h"
#include "lq/core/tiles.h"

namespace lq::core {
namespace {

using testing::synthetic_face_maps;
using testing::synthetic_face_photo;

// An id added here joins both closing tests. The tiled one also demands that amount 100 and
// sensitivity 90, with nothing else set, change the portrait.
constexpr std::string_view kIds[] = {"filter.skin-smoothing",  "filter.even-skin",     "filter.face-brighten",
                                     "filter.skin-tone",       "filter.skin-softener", "filter.blemish-removal",
                                     "filter.teeth-whitening", "filter.eye-whitening", "filter.lip-color",
                                     "filter.makeup",          "filter.dark-circles",  "filter.background-blur"};

// Throws because callers use the result at once; gtest turns the exception into a failure of that
// test. The image comes in by value, so a caller's picture stays intact for later comparison.
RgbaImage render(std::string_view id, RgbaImage image, const ParamMap& params, const RenderContext& ctx = {}) {
  auto out = run_filter_step(id, std::move(image), params, ctx);
  if (!out) throw std::runtime_error("render failed");
  return std::move(*out);
}

// A picture of one gamma-encoded colour per pixel.
RgbaImage from_gamma(std::initializer_list<std::array<double, 3>> colours) {
  RgbaImage img = new_image(colours.size(), 1);
  std::size_t i = 0;
  for (const auto& c : colours) {
    for (int k = 0; k < 3; ++k) img.pixels[i * 4 + k] = static_cast<float>(to_linear(c[k]));
    img.pixels[i * 4 + 3] = 1.0f;
    ++i;
  }
  return img;
}

// The index counts pixels, not floats: row 20, column 50 of a picture 60 wide is 20 * 60 + 50.
// Alpha is left out.
std::array<double, 3> gamma_at(const RgbaImage& img, std::size_t i) {
  return {to_gamma(img.pixels[i * 4]), to_gamma(img.pixels[i * 4 + 1]), to_gamma(img.pixels[i * 4 + 2])};
}

// What the gamma step alone does to a picture.
RgbaImage gamma_round_trip(RgbaImage img) {
  // Each fourth float is alpha, which is clamped but not converted. Colour is clamped in gamma,
  // between the two conversions, and narrowed to float last. Two tests compare against this with
  // exact equality, so reordering these operations can break them by one rounding step.
  for (std::size_t i = 0; i < img.pixels.size(); ++i)
    img.pixels[i] = static_cast<float>(i % 4 == 3 ? clamp01(img.pixels[i])
                                                  : to_linear(clamp01(to_gamma(img.pixels[i]))));
  return img;
}

RenderContext with_maps(const AiMaps* maps) {
  RenderContext ctx;
  ctx.ai_maps = maps;
  return ctx;
}
RenderContext full_size_with(const AiMaps* maps) {
  RenderContext ctx = with_maps(maps);
  ctx.full_size = true;
  return ctx;
}

// Runs over the length of a, so b must hold at least as many floats. Alpha counts too, and the
// result is in linear units.
float max_diff(const RgbaImage& a, const RgbaImage& b) {
  float d = 0.0f;
  for (std::size_t i = 0; i < a.pixels.size(); ++i) d = std::max(d, std::fabs(a.pixels[i] - b.pixels[i]));
  return d;
}

// The synthetic portrait with a few dark dots and a reddish blotch on the skin.
RgbaImage portrait(std::size_t w, std::size_t h) {
  RgbaImage img = synthetic_face_photo(w, h);
  // At 64 x 48 the dots land on columns 21 and 34 of rows 2, 11, 20, 29, 38 and 47. Green and blue
  // drop further than red, which makes a dot redder as well as darker.
  for (std::size_t y = 2; y < h; y += 9)
    for (std::size_t x = w / 3; x < 2 * w / 3; x += 13) {
      float* p = img.row(y) + x * 4;
      p[0] *= 0.5f;
      p[1] *= 0.4f;
      p[2] *= 0.4f;
    }
  return img;
}

TEST(PortraitFilterSizes, BlemishAndDarkCircleRadiiFollowTheFaceOrThePicture) {
  AiMaps maps;
  std::vector<FacePoint> pts(468, FacePoint{0.5, 0.5});
  pts[234] = {0.375, 0.5};
  pts[454] = {0.625, 0.5};
  maps.face_points = pts;
  const FilterFrame big{4000, 3000, 0, 0, 4000, 4000.0 / 3000.0};
  EXPECT_EQ(blemish_spot_radius(&maps, big, 0.4), 22u);  // face 1000 px wide
  const FilterFrame large{6000, 4000, 0, 0, 6000, 2.0};
  EXPECT_EQ(blemish_spot_radius(nullptr, large, 0.0), 6u);
  EXPECT_EQ(blemish_spot_radius(nullptr, FilterFrame{100, 80, 0, 0, 100, 1}, 0.0), 1u);
  pts[234] = {0.499, 0.5};  // a face 7.6 px wide: the long side decides
  // The face is (0.5009 - 0.499) * 4000 = 7.6 px wide, too narrow to use, so the expected radius
  // is 4000 * 0.0034 = 13.6, rounded to 14.
  pts[454] = {0.5009, 0.5};
  maps.face_points = pts;
  EXPECT_EQ(blemish_spot_radius(&maps, big, 0.4), static_cast<std::size_t>(std::round(4000 * 0.0034)));

  pts[234] = {0.45, 0.5};
  pts[454] = {0.55, 0.5};
  maps.face_points = pts;
  EXPECT_NEAR(dark_circles_radius(&maps, FilterFrame{2000, 1000, 0, 0, 2000, 1}), 6.0, 1e-9);  // 200 px face
  EXPECT_NEAR(dark_circles_radius(nullptr, FilterFrame{4000, 3000, 0, 0, 4000, 1}), 24.0, 1e-12);
  // Unlike the blemish radius, this one does not fall back to the long side when the face has no
  // width, which would give 24 as in the check without maps; it ends at 2.
  pts.assign(468, FacePoint{0.5, 0.5});
  maps.face_points = pts;
  EXPECT_EQ(dark_circles_radius(&maps, FilterFrame{4000, 3000, 0, 0, 4000, 1}), 2.0);  // zero-width face
}

// Works on a few flat pixels whose results can be calculated by hand. No maps are passed, so the
// effect is not confined to a face part and reaches the bare pixels.
TEST(FacePartColourFilters, WorkedExamples) {
  // Teeth whitening at 0 / 0 only passes the gamma step.
  const RgbaImage any = from_gamma({{0.8, 0.7, 0.3}, {0.2, 0.5, 0.9}, {0.5, 0.5, 0.5}});
  EXPECT_LE(max_diff(render("filter.teeth-whitening", any, {{"whiten", 0}, {"brighten", 0}}), gamma_round_trip(any)),
            1e-6f);
  // A saturated yellow keeps its colour; a pale yellow loses 85 % of it.
  const RgbaImage yellows = from_gamma({{0.9, 0.75, 0.0}, {0.8, 0.733, 0.6}});
  const RgbaImage teeth = render("filter.teeth-whitening", yellows, {{"whiten", 100}, {"brighten", 0}});
  const auto sat = gamma_at(teeth, 0), pale = gamma_at(teeth, 1);
  EXPECT_NEAR(sat[0] - sat[2], 0.9, 2e-3);
  const double l = luma(0.8, 0.733, 0.6);
  // Blue is measured from the output's own luma, so the check sees loss of colour and not a shift
  // in lightness.
  EXPECT_NEAR(pale[2] - luma(pale[0], pale[1], pale[2]), 0.15 * (0.6 - l), 2e-3);
  // Eye whitening removes 90 % of a saturated red's colour and none of a blue's.
  const RgbaImage eyes = render("filter.eye-whitening", from_gamma({{0.8, 0.5, 0.3}, {0.2, 0.3, 0.8}}),
                                {{"whiten", 100}, {"brighten", 0}});
  const auto red = gamma_at(eyes, 0), blue = gamma_at(eyes, 1);
  // Red minus blue starts at 0.8 - 0.3 = 0.5 and must shrink to 0.05, while the blue pixel keeps
  // its whole 0.8 - 0.2 = 0.6.
  EXPECT_NEAR(red[0] - red[2], 0.1 * 0.5, 2e-3);
  EXPECT_NEAR(blue[2] - blue[0], 0.6, 2e-3);
  // Lip colour at saturation -100 gives grey at the YIQ luma.
  const auto grey = gamma_at(render("filter.lip-color", from_gamma({{0.7, 0.3, 0.35}}), {{"saturation", -100}}), 0);
  const double y = 0.299 * 0.7 + 0.587 * 0.3 + 0.114 * 0.35;
  for (double c : grey) EXPECT_NEAR(c, y, 1e-3);
  // Makeup at amount 100, saturation 0: the pixel's luma; depth 100 darkens it by 60 %.
  const auto flat = gamma_at(render("filter.makeup", from_gamma({{0.7, 0.4, 0.2}}),
                                    {{"amount", 100}, {"saturation", 0}, {"depth", 0}}),
                             0);
  const auto deep = gamma_at(render("filter.makeup", from_gamma({{0.7, 0.4, 0.2}}),
                                    {{"amount", 100}, {"saturation", 0}, {"depth", 100}}),
                             0);
  for (int c = 0; c < 3; ++c) {
    EXPECT_NEAR(flat[c], luma(0.7, 0.4, 0.2), 1e-3);
    EXPECT_NEAR(deep[c], 0.4 * luma(0.7, 0.4, 0.2), 1e-3);
  }
  // Hue 0 and 360 lay the same red.
  const RgbaImage px = from_gamma({{0.5, 0.5, 0.5}});
  // Exact equality: both ends of the hue range must lead to identical floats, not just close ones.
  EXPECT_EQ(max_diff(render("filter.makeup", px, {{"color", 0}}), render("filter.makeup", px, {{"color", 360}})), 0.0f);
}

TEST(SkinFilters, NeutralSettingsOnlyPassTheGammaStep) {
  const RgbaImage img = portrait(64, 48);
  EXPECT_LE(max_diff(render("filter.skin-smoothing", img, {{"smoothing", 0}, {"texture", 100}}), gamma_round_trip(img)),
            1e-6f);
  EXPECT_LE(max_diff(render("filter.even-skin", img, {{"evenness", 0}, {"redness", 0}}), gamma_round_trip(img)), 1e-6f);
  EXPECT_LE(max_diff(render("filter.blemish-removal", img, {{"amount", 0}}), gamma_round_trip(img)), 1e-6f);
  EXPECT_LE(max_diff(render("filter.dark-circles", img, {{"amount", 0}}), gamma_round_trip(img)), 1e-6f);
  // With the area around a point, pixels beyond 1.15 x 5 % of the shorter side stay as they were.
  const RgbaImage around = render("filter.skin-smoothing", img,
                                  {{"smoothing", 100}, {"area", 1}, {"areaX", 50}, {"areaY", 50}, {"areaSize", 5}});
  // The same strength without an area. It has to differ from the round trip, otherwise the
  // equality loop below would also pass for a filter that did nothing.
  const RgbaImage whole = render("filter.skin-smoothing", img, {{"smoothing", 100}});
  const RgbaImage trip = gamma_round_trip(img);
  EXPECT_GT(max_diff(whole, trip), 1e-3f);
  for (std::size_t y = 0; y < 48; ++y)
    for (std::size_t x = 0; x < 64; ++x) {
      // Distance from the centre as a share of the shorter side. The area ends at 1.15 * 0.05 =
      // 0.0575, or 2.76 px, and checking starts beyond 0.06, or 2.88 px, which leaves a small
      // margin. The double constants keep x - 32.0 from wrapping as an unsigned subtraction would.
      const double d = std::hypot(x - 32.0, y - 24.0) / 48.0;
      if (d <= 0.06) continue;
      for (int c = 0; c < 4; ++c) ASSERT_EQ(around.row(y)[x * 4 + c], trip.row(y)[x * 4 + c]) << x << "," << y;
    }
}

// Lays a grid of dark dots on flat skin and guards the left part through face-part plane 9;
// guarded dots must survive and the others heal.
TEST(BlemishRemoval, GuardPlaneKeepsEyePixelsUntouched) {
  const std::size_t w = 80, h = 60;
  RgbaImage img = new_image(w, h);
  for (std::size_t i = 0; i < img.pixel_count(); ++i) {
    const bool dot = (i % w) % 10 == 5 && (i / w) % 10 == 5;
    // Linear values. The healing checks at the end want red above 0.4, so more than 60 % of the
    // gap from 0.1 to 0.6 must have closed.
    img.pixels[i * 4] = dot ? 0.1f : 0.6f;
    img.pixels[i * 4 + 1] = dot ? 0.05f : 0.42f;
    img.pixels[i * 4 + 2] = dot ? 0.05f : 0.33f;
    img.pixels[i * 4 + 3] = 1.0f;
  }
  AiMaps maps = testing::blank_maps(30, 20);
  maps.face_points = testing::synthetic_face_points();
  testing::set_face_part(maps, 9, testing::rect_plane(30, 20, 0, 0, 14, 19, 1.0f, 0.0f));
  const RenderContext ctx = with_maps(&maps);
  const ParamMap params{{"amount", 100}, {"sensitivity", 100}, {"size", 40}};
  const RgbaImage out = render("filter.blemish-removal", img, params, ctx);
  const RgbaImage trip = gamma_round_trip(img);
  // Pixel x falls on grid column x * 29 / 79, so the bound on x stops at 38, just left of column
  // 14, the last guarded one. Pixels nearer the guard's edge are not checked.
  for (std::size_t y = 0; y < h; ++y)
    for (std::size_t x = 0; x * 29 < 79 * 14; ++x)
      for (int c = 0; c < 3; ++c) ASSERT_EQ(out.row(y)[x * 4 + c], trip.row(y)[x * 4 + c]) << x << "," << y;
  // Unguarded dots are healed towards the skin.
  EXPECT_GT(out.row(25)[65 * 4], 0.4f);
  // Without maps nothing is guarded: the guarded dot heals too.
  EXPECT_GT(render("filter.blemish-removal", img, params).row(25)[15 * 4], 0.4f);
}

// Left half one colour, right half another; cheeks where `cheeks` says on a 30 x 20 grid.
struct TwoSides {
  RgbaImage img;
  AiMaps maps;
};
// cheek_cols counts grid columns from the left and must be at least 1, because cheek_cols - 1 is
// unsigned. With 30 the cheeks cover both halves; with 10 they end near pixel column 18, inside
// the left half.
TwoSides two_sides(std::array<double, 3> left, std::array<double, 3> right, std::size_t cheek_cols) {
  const std::size_t w = 60, h = 40;
  TwoSides t{new_image(w, h), testing::blank_maps(30, 20)};
  for (std::size_t y = 0; y < h; ++y)
    for (std::size_t x = 0; x < w; ++x) {
      const auto& c = x < w / 2 ? left : right;
      float* p = t.img.row(y) + x * 4;
      for (int k = 0; k < 3; ++k) p[k] = static_cast<float>(to_linear(c[k]));
      p[3] = 1.0f;
    }
  t.maps.face_points = testing::synthetic_face_points();  // centred face: xc = 0.5
  testing::set_face_part(t.maps, 7, testing::rect_plane(30, 20, 0, 0, cheek_cols - 1, 19, 1.0f, 0.0f));
  return t;
}

TEST(DarkCircles, CheeksOfBothSidesAndTheLiftCap) {
  // With colour at 0 only the lightness lift remains, so red and blue are expected to rise by the
  // same 0.25.
  const ParamMap lightness_only{{"amount", 100}, {"color", 0}};
  // Cheeks everywhere: each side is its own reference, so flat areas stay as they are.
  TwoSides both = two_sides({0.75, 0.6, 0.5}, {0.3, 0.2, 0.15}, 30);
  RgbaImage out = render("filter.dark-circles", both.img, {{"amount", 100}, {"color", 100}}, with_maps(&both.maps));
  EXPECT_NEAR(gamma_at(out, 20 * 60 + 50)[0], 0.3, 2e-4);
  EXPECT_NEAR(gamma_at(out, 20 * 60 + 8)[0], 0.75, 2e-4);
  // Cheeks only on the left (a profile): the right side takes the left mean, the lift capped at 0.25.
  TwoSides profile = two_sides({0.75, 0.6, 0.5}, {0.3, 0.2, 0.15}, 10);
  out = render("filter.dark-circles", profile.img, lightness_only, with_maps(&profile.maps));
  // The gaps are 0.75 - 0.3 = 0.45 in red and 0.5 - 0.15 = 0.35 in blue. Both exceed the cap, so
  // the pixel ends at 0.55 and 0.40.
  const auto right = gamma_at(out, 20 * 60 + 50);
  EXPECT_NEAR(right[0], 0.3 + 0.25, 2e-4);
  EXPECT_NEAR(right[2], 0.15 + 0.25, 2e-4);
  // A side lighter than the reference is never darkened by the lift.
  EXPECT_NEAR(gamma_at(out, 20 * 60 + 8)[1], 0.6, 2e-4);
  // No cheeks plane: the lightest local average is the reference, still capped.
  TwoSides none = two_sides({0.75, 0.6, 0.5}, {0.3, 0.2, 0.15}, 1);
  // Keeps indices 0 to 6 only, which removes the cheeks at index 7.
  none.maps.face_parts.resize(7);
  out = render("filter.dark-circles", none.img, lightness_only, with_maps(&none.maps));
  for (std::size_t i = 0; i < out.pixel_count(); ++i) {
    // The before picture can come from both.img, since it was built from the same two colours as
    // none.img.
    const auto before = gamma_at(both.img, i), after = gamma_at(out, i);
    ASSERT_GE(after[0] - before[0], -1e-4);
    ASSERT_LE(after[0] - before[0], 0.25 + 1e-4);
  }
}

TEST(BackgroundBlur, PeoplePlanesDecideTheWeights) {
  const RgbaImage img = portrait(64, 48);
  // The reference without maps. A weight that is equal at each pixel cancels out once the weighted
  // sum is divided by the summed weights, so both map cases below must return to this result.
  const RgbaImage plain = render("filter.background-blur", img, {{"amount", 30}});
  // Fewer than five people planes: weight 1 everywhere, the plain result.
  AiMaps few = testing::blank_maps(16, 12);
  few.people.assign(3, Floats(16 * 12, 1.0f));
  EXPECT_LE(max_diff(render("filter.background-blur", img, {{"amount", 30}}, with_maps(&few)), plain), 1e-5f);
  // A person everywhere: weight 0.02 everywhere, again the plain blur (no division by zero).
  AiMaps all = testing::blank_maps(16, 12);
  testing::set_people(all, testing::constant_plane(16, 12, 1.0f));
  EXPECT_LE(max_diff(render("filter.background-blur", img, {{"amount", 30}}, with_maps(&all)), plain), 1e-5f);
  // Bokeh raises bright blurred colours by up to 60 %.
  const RgbaImage white = from_gamma({{1, 1, 1}, {1, 1, 1}});
  EXPECT_EQ(render("filter.background-blur", white, {{"bokeh", 100}}).pixels[0], 1.0f);
  // Blurring cannot change a flat picture, so staying at 0.5 shows that mid grey is not bright
  // enough for the bokeh raise.
  const RgbaImage mid = from_gamma({{0.5, 0.5, 0.5}, {0.5, 0.5, 0.5}});
  EXPECT_NEAR(gamma_at(render("filter.background-blur", mid, {{"bokeh", 100}}), 0)[0], 0.5, 1e-4);
}

// A region render replays whole-picture values: tiles equal the whole render.
TEST(PortraitFilters, TiledRenderEqualsTheWholeRenderWithAndWithoutMaps) {
  // The width makes the render split into the two tiles asserted below; with a single tile there
  // would be no seam to test.
  const RgbaImage picture = portrait(1700, 40);
  auto maps = std::make_shared<AiMaps>(synthetic_face_maps(170, 40));
  for (const bool with_maps : {true, false}) {
    for (std::string_view id : kIds) {
      std::vector<StepDto> steps{StepDto{std::string(id), {{"amount", 100}, {"sensitivity", 90}}, 1.0, true}};
      const auto ai = with_maps ? maps : nullptr;
      auto whole = render_recipe(picture, steps, full_size_with(ai.get()), [](auto, auto, auto) {});
      ASSERT_TRUE(whole);
      // This pass must come first: it sees the whole picture and records what a single tile could
      // not work out. The maps are handed over here and not to render_tiled, which gets the cache
      // instead.
      auto cache = record_tile_stats(picture, picture.width, steps, true, nullptr, ai, nullptr);
      ASSERT_TRUE(cache);
      RgbaImage out = new_image(picture.width, picture.height);
      std::size_t tiles = 0;
      auto done = render_tiled(
          **cache, picture.width, picture.height, PixelRect{0, 0, picture.width, picture.height}, steps, true, nullptr,
          [&](const PixelRect& r) { return crop_image(picture, r.x, r.y, r.width, r.height); },
          [&](RenderedTile t) {
            ++tiles;
            for (std::size_t y = 0; y < t.height; ++y)
              std::copy_n(t.image.row(y), t.width * 4, out.row(t.y + y) + t.x * 4);
          },
          [](std::size_t, std::size_t) {});
      ASSERT_TRUE(done);
      EXPECT_EQ(tiles, 2u);
      EXPECT_LE(max_diff(out, *whole), 1e-5f) << id << (with_maps ? " with maps" : " without maps");
      EXPECT_GT(max_diff(*whole, gamma_round_trip(picture)), 1e-4f) << id << " changes the picture";
    }
  }
}

TEST(PortraitFilters, HostileInputGivesFiniteOutputInRange) {
  RgbaImage img = portrait(23, 17);
  const float specials[] = {std::nanf(""),
                            std::numeric_limits<float>::infinity(),
                            -std::numeric_limits<float>::infinity(),
                            1e30f,
                            -5.0f,
                            3.0f};
  // A step of 7 shares no factor with the 4 channels, so alpha is hit as well as colour. Since 7 %
  // 6 is 1, i % 6 moves through all six special values in turn.
  for (std::size_t i = 0; i < img.pixels.size(); i += 7) img.pixels[i] = specials[i % 6];

  AiMaps tiny = testing::blank_maps(1, 1);
  tiny.people.assign(5, Floats{});
  tiny.people[4] = {std::nanf("")};
  tiny.face_parts.assign(13, Floats(1, 2.0f));
  tiny.face_parts[7] = {};  // absent cheeks
  // Point 454 helps set the face width, so with these points the width is not finite either.
  std::vector<FacePoint> wild(478, FacePoint{std::nan(""), 1e300});
  wild[454] = {std::numeric_limits<double>::infinity(), -1e300};
  tiny.face_points = wild;
  AiMaps odd = synthetic_face_maps(7, 3);
  odd.face_parts[9].resize(5);  // shorter than the grid
  odd.people[4].resize(2);
  // Ten points only, so indices such as 234 and 454 do not exist.
  std::vector<FacePoint> few(10, FacePoint{-3.0, 4.0});
  odd.face_points = few;
  AiMaps face = synthetic_face_maps(20, 15);

  const double big = std::numeric_limits<double>::max();
  const double nan = std::numeric_limits<double>::quiet_NaN();
  for (std::string_view id : kIds) {
    const auto rows = filter_parameter_defs(id);
    ASSERT_TRUE(rows) << id;
    for (const double value : {big, -big, nan, 0.0, 1e9}) {
      ParamMap params;
      for (const auto& row : *rows) params[std::string(row.name)] = value;
      // Set after the loop so that the area is switched on whatever extreme value was written
      // before.
      params["area"] = 1;
      for (const AiMaps* maps : std::array<const AiMaps*, 4>{nullptr, &tiny, &odd, &face}) {
        const RgbaImage out = render(id, img, params, with_maps(maps));
        // NaN fails both comparisons, so one check covers non-finite and out-of-range values. It
        // runs on 12 * 5 * 4 = 240 renders.
        for (float v : out.pixels) ASSERT_TRUE(v >= 0.0f && v <= 1.0f) << id << " value " << value;
      }
    }
  }
}

}  // namespace
}  // namespace lq::core
