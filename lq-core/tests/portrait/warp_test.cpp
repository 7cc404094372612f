// Building the reshaping warp and applying it: worked examples, tiles against the whole picture,
// and hostile maps and parameters.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "lq/core/portrait/legs_guide.h"
#include "lq/core/portrait/warp_apply.h"
#include "lq/core/portrait/warp_build.h"
#include "lq/core/testing/synthetic_maps.h"

namespace lq::core {
namespace {

using namespace lq::core::testing;

// Builds warps from reshaping steps and drawn person maps, then checks where they read from and
// what they do to a picture. build_warp turns steps, maps and picture size into a WarpModel, and
// warp_source_point gives the source position for a destination position, both as fractions of the
// picture. warp_image applies that to a whole picture; warp_region does it for one tile and asks a
// callback for the source pixels it needs. The same drawn person and gradient picture serve
// several tests, so changing them shifts the expected numbers.
StepDto body(ParamMap params) { return StepDto{"filter.body-shape", std::move(params), 1.0, true}; }
StepDto face(ParamMap params) { return StepDto{"filter.face-shape", std::move(params), 1.0, true}; }

// A person filling columns c0..c1 and rows r0..r1 of a w x h grid.
AiMaps block_person(std::size_t w, std::size_t h, std::size_t c0, std::size_t r0, std::size_t c1, std::size_t r1) {
  AiMaps maps = blank_maps(w, h);
  // A cell index i stands for the fraction i / (n - 1), so on an 11-cell side index 1 is 0.1 and
  // index 9 is 0.9. The tests' expected positions rest on this.
  set_people(maps, rect_plane(w, h, c0, r0, c1, r1));
  return maps;
}

// A standing person on a 64 x 96 grid: head with landmarks, torso with arms beside it, legs.
AiMaps standing_person(bool landmarks = true) {
  constexpr std::size_t w = 64, h = 96;
  SyntheticFace f;
  f.cx = 0.5, f.cy = 0.15, f.width = 0.18, f.height = 0.16;
  auto frac = [](std::size_t i, std::size_t n) { return static_cast<double>(i) / static_cast<double>(n - 1); };
  AiMaps maps = blank_maps(w, h);
  auto in_head = [&](double x, double y) { return in_face_ellipse(f, x, y, 0, 0, 0.5, 0.5); };
  set_people(maps,
             plane_from(w, h,
                        [&](std::size_t c, std::size_t r) {
                          const double x = frac(c, w), y = frac(r, h);
                          const bool torso = y > 0.22 && y < 0.56 && x > 0.33 && x < 0.67;
                          // The gaps from 0.31 to 0.33 and from 0.67 to 0.69 leave one empty
                          // column between each arm and the torso: columns 20 and 43 of 0 to 63. A
                          // narrower gap could fall between two columns and join the arms to the
                          // body.
                          const bool arms = y > 0.26 && y < 0.58 && ((x > 0.24 && x < 0.31) || (x > 0.69 && x < 0.76));
                          const bool legs = y >= 0.56 && y < 0.92 && x > 0.37 && x < 0.63;
                          return in_head(x, y) || torso || arms || legs ? 1.0 : 0.0;
                        }),
             plane_from(w, h,
                        [&](std::size_t c, std::size_t r) { return in_head(frac(c, w), frac(r, h)) ? 1.0 : 0.0; }));
  // Without landmarks the face is still marked in the second plane, so a face section can be built
  // from the map alone.
  if (landmarks) maps.face_points = synthetic_face_points(f);
  return maps;
}

// The body step comes first, and the test with hostile values relies on that when it adds a stroke
// to steps[0].
std::vector<StepDto> every_control() {
  // clang-format off
  return {body({{"legs", 60}, {"slim", 40}, {"waist", 30}, {"thighs", -30}, {"arms", 50}, {"protect", 70},
                {"push0On", 1}, {"push0X0", 20}, {"push0Y0", 30}, {"push0X1", 24}, {"push0Y1", 35}, {"push0R", 10}}),
          face({{"slimFace", 30}, {"vline", 40}, {"eyes", 50}, {"nose", 40}, {"mouth", 30}, {"chin", 30},
                {"forehead", 20}})};
  // clang-format on
}

RgbaImage gradient(std::size_t w, std::size_t h) {
  RgbaImage img = new_image(w, h);
  for (std::size_t y = 0; y < h; ++y)
    for (std::size_t x = 0; x < w; ++x) {
      float* p = img.row(y) + x * 4;
      // Red grows with the column and green with the row, so a sampled colour tells where it was
      // read.
      p[0] = static_cast<float>(x) / static_cast<float>(w);
      p[1] = static_cast<float>(y) / static_cast<float>(h);
      // Blue jumps between neighbouring pixels, so a read that is slightly off changes it far more
      // than it changes the smooth channels.
      p[2] = static_cast<float>((x * 7 + y * 13) % 17) / 17.0f;
      p[3] = 1.0f;
    }
  return img;
}

void expect_sane(const WarpModel& warp) {
  for (int j = 0; j <= 20; ++j)
    for (int i = 0; i <= 20; ++i) {
      // The 21 x 21 points include the picture's edges, where a displacement would first lead
      // outside. A coordinate that is not a number fails the comparisons as well.
      const auto [u, v] = warp_source_point(warp, i / 20.0, j / 20.0);
      EXPECT_TRUE(u >= 0.0 && u <= 1.0 && v >= 0.0 && v <= 1.0) << i << "," << j << ": " << u << "," << v;
    }
}

TEST(BuildWarp, LegKnotsOfTheWorkedExampleAndTheirMapping) {
  const AiMaps maps = block_person(11, 11, 3, 1, 7, 9);  // person from 0.1 to 0.9 of the height
  const std::vector<StepDto> steps{body({{"legs", 100}, {"legsTop", 50}, {"legsBottom", 90}})};
  const auto warp = build_warp(steps, &maps, 100, 100);
  ASSERT_TRUE(warp && warp->leg_knots);
  // Each pair is destination, then source. The legs from 0.5 to 0.9 are 0.4 long and become 0.496
  // long: the feet go down by 0.07, and the leg start goes up by 0.026 together with the top of
  // the head.
  const std::vector<std::pair<double, double>> expected{{0, 0},      {0.074, 0.1}, {0.474, 0.5},
                                                        {0.97, 0.9}, {0.97, 0.9},  {1, 1}};
  ASSERT_EQ(warp->leg_knots->size(), expected.size());
  for (std::size_t i = 0; i < expected.size(); ++i) {
    EXPECT_NEAR((*warp->leg_knots)[i].destination_y, expected[i].first, 1e-12) << i;
    EXPECT_NEAR((*warp->leg_knots)[i].source_y, expected[i].second, 1e-12) << i;
  }
  // Only the legs slider is set, so no other section may appear.
  EXPECT_FALSE(warp->body || warp->arms || warp->face);
  // 0.985 is halfway from 0.97 to 1, so it reads halfway from 0.9 to 1, which is 0.95. The fourth
  // and fifth knots coincide, so the lookup at 0.97 must also cope with a segment of zero length.
  for (const auto& [dst, src] : {std::pair{0.474, 0.5}, {0.97, 0.9}, {0.985, 0.95}, {0.0, 0.0}, {1.0, 1.0}}) {
    EXPECT_NEAR(warp_source_point(*warp, 0.3, dst).second, src, 1e-9) << dst;
    // Leg knots move rows only, so the horizontal position comes back exactly.
    EXPECT_DOUBLE_EQ(warp_source_point(*warp, 0.3, dst).first, 0.3);
  }
}

TEST(BuildWarp, PersonAtTheBottomEdgeTakesTheStretchFromAbove) {
  const AiMaps maps = block_person(11, 11, 3, 1, 7, 10);
  const auto warp = build_warp(std::vector{body({{"legs", 100}})}, &maps, 100, 100);
  ASSERT_TRUE(warp && warp->leg_knots);
  const auto& k = *warp->leg_knots;
  EXPECT_DOUBLE_EQ(k[3].destination_y, 1.0);  // nothing moves down
  EXPECT_NEAR(k[1].destination_y, 0.1 - 0.07, 1e-12);
  // The leg start is midway between 0.1 and 1.0, at 0.55. It rises by the same 0.07 as the head,
  // so the upper body shifts without changing its height.
  EXPECT_NEAR(k[2].destination_y, 0.55 - 0.07, 1e-12);
}

TEST(PersonExtent, NeedsEightRows) {
  // Rows 1 to 7 are seven rows, one too few; rows 1 to 8 below are just enough.
  EXPECT_FALSE(person_extent(block_person(11, 11, 3, 1, 7, 7)));
  const auto e = person_extent(block_person(11, 11, 3, 1, 6, 8));
  ASSERT_TRUE(e);
  EXPECT_DOUBLE_EQ(e->left, 0.3);
  EXPECT_DOUBLE_EQ(e->right, 0.6);
  EXPECT_DOUBLE_EQ(e->centre_x, 0.45);
  // This is not half of right minus left, which would be 0.15.
  EXPECT_DOUBLE_EQ(e->half_width, 0.2);
  AiMaps zeros = blank_maps(16, 16);
  // A people plane that exists but holds only zeros counts as no person, so the three body sliders
  // give no warp at all.
  set_people(zeros, constant_plane(16, 16, 0.0f));
  EXPECT_FALSE(person_extent(zeros));
  EXPECT_FALSE(build_warp(std::vector{body({{"slim", 50}, {"legs", 50}, {"arms", 50}})}, &zeros, 300, 300));
}

TEST(BuildWarp, StrokesNeedNoMaps) {
  // Slim needs a person and is dropped without maps, but the stroke survives. It has no
  // coordinates and so starts and ends in the middle, and it is still kept.
  const std::vector<StepDto> steps{body({{"push0On", 1}, {"slim", 40}})};
  const auto warp = build_warp(steps, nullptr, 400, 200);
  ASSERT_TRUE(warp);
  EXPECT_EQ(warp->strokes.size(), 1u);
  EXPECT_FALSE(warp->leg_knots || warp->body || warp->arms || warp->face);
  // Width over height: 400 / 200.
  EXPECT_DOUBLE_EQ(warp->aspect, 2.0);
  // With no stroke and no maps nothing is left, so the result is empty and not a warp that does
  // nothing.
  EXPECT_FALSE(build_warp(std::vector{body({{"slim", 40}}), face({{"eyes", 50}})}, nullptr, 400, 200));
}

TEST(BuildWarp, EverySectionOnAStandingPerson) {
  const AiMaps maps = standing_person();
  const auto warp = build_warp(every_control(), &maps, 400, 600);
  ASSERT_TRUE(warp);
  EXPECT_EQ(warp->strokes.size(), 1u);
  ASSERT_TRUE(warp->leg_knots && warp->body && warp->arms && warp->face);
  EXPECT_EQ(warp->face->eye_circles.size(), 2u);
  // The grid is 160 columns wide and follows the picture's shape: 160 * 600 / 400 = 240 rows.
  EXPECT_EQ(warp->body->grid_rows, 240u);
  EXPECT_EQ(warp->body->person_grid.size(), 160u * 240u);
  EXPECT_EQ(warp->arms->torso_edges.size(), torso_edge_rows);
  // The slider at 50 gives 0.15, so a full slider would give 0.3.
  EXPECT_NEAR(warp->arms->amount, 0.15, 1e-12);
  EXPECT_NEAR(warp->body->bumps[1].amount, -0.3 * 0.18 * 0.7, 1e-12);
  EXPECT_NEAR(warp->face->slim_amount, 0.03, 1e-12);
  // Vertical positions grow downwards, so the chin must have the larger value.
  EXPECT_GT(warp->face->chin_y, warp->face->mouth_line_y);
  expect_sane(*warp);
  // The body narrows: a point beside the centre line reads from further out.
  const double y = 0.4;
  EXPECT_GT(warp_source_point(*warp, 0.6, y).first, 0.6);
}

TEST(BuildWarp, FaceWithoutLandmarksLeavesEyesNoseAndMouthAlone) {
  const AiMaps maps = standing_person(false);
  const std::vector<StepDto> steps{
      face({{"eyes", 100}, {"nose", 100}, {"mouth", 100}, {"slimFace", 50}, {"chin", 30}})};
  const auto warp = build_warp(steps, &maps, 400, 600);
  ASSERT_TRUE(warp && warp->face);
  // Eyes, nose and mouth need landmarks, so their amounts are zero even with full sliders.
  // Slimming and the chin still work from the face map: 50 gives 0.05 and 30 gives 0.066.
  EXPECT_TRUE(warp->face->eye_circles.empty());
  EXPECT_EQ(warp->face->eyes_amount, 0.0);
  EXPECT_EQ(warp->face->nose_amount, 0.0);
  EXPECT_EQ(warp->face->mouth_amount, 0.0);
  EXPECT_NEAR(warp->face->slim_amount, 0.05, 1e-12);
  EXPECT_NEAR(warp->face->chin_amount, 0.066, 1e-12);
  const std::vector<StepDto> eyes_only{face({{"eyes", 100}, {"nose", 100}, {"mouth", 100}})};
  const auto still = build_warp(eyes_only, &maps, 400, 600);
  // A warp is still returned here although nothing in it moves, so the points below must come back
  // exactly. They cross the face from 0.4 to 0.6 at its centre height.
  ASSERT_TRUE(still);
  for (int i = 0; i <= 10; ++i) {
    const auto [u, v] = warp_source_point(*still, 0.4 + i * 0.02, 0.15);
    EXPECT_DOUBLE_EQ(u, 0.4 + i * 0.02);
    EXPECT_DOUBLE_EQ(v, 0.15);
  }
  const AiMaps bare = block_person(11, 11, 3, 1, 7, 9);  // no face skin, no landmarks
  // With neither source for the face there is no face section, and these steps ask for nothing
  // else.
  EXPECT_FALSE(build_warp(steps, &bare, 400, 600));
}

TEST(BuildWarp, NoArmsWithoutTorsoRowsOrFace) {
  AiMaps maps = blank_maps(100, 100);
  // The second plane, which holds the face in the standing person, is left empty and no landmarks
  // are set. The arms section is then dropped, while the slim slider still gives a body: one
  // section can fail without taking the others with it.
  set_people(maps, rect_plane(100, 100, 30, 10, 70, 90), {}, {}, rect_plane(100, 100, 0, 0, 99, 50));
  const auto warp = build_warp(std::vector{body({{"arms", 60}, {"slim", 10}})}, &maps, 300, 300);
  ASSERT_TRUE(warp);
  EXPECT_FALSE(warp->arms);
  EXPECT_TRUE(warp->body);
}

TEST(BuildWarp, HostileLandmarksAndParametersGiveASaneWarp) {
  constexpr double nan = std::numeric_limits<double>::quiet_NaN();
  // The sets are points far outside the picture, points that are not numbers, huge points, too few
  // points and none at all.
  const std::vector<std::vector<FacePoint>> landmark_sets{std::vector<FacePoint>(478, FacePoint{5.0, -3.0}),
                                                          std::vector<FacePoint>(478, FacePoint{nan, nan}),
                                                          std::vector<FacePoint>(478, FacePoint{1e300, -1e300}),
                                                          std::vector<FacePoint>(3, FacePoint{0.2, 0.2}),
                                                          std::vector<FacePoint>{}};
  const RgbaImage picture = gradient(40, 60);
  for (const auto& points : landmark_sets) {
    AiMaps maps = standing_person();
    maps.face_points = points;
    for (const double v : {nan, 1e308, -1e308, std::numeric_limits<double>::infinity(), 100.0, -100.0}) {
      std::vector<StepDto> steps = every_control();
      for (auto& s : steps)
        for (auto& [k, value] : s.parameters) value = v;
      // Added after the overwriting, this stroke stays on for every value and takes default
      // positions and radius.
      steps[0].parameters["push1On"] = 1;
      const auto warp = build_warp(steps, &maps, 400, 600);
      // Refusing to build a warp is an allowed answer; only a warp that is returned must be sane.
      if (!warp) continue;
      expect_sane(*warp);
      const RgbaImage out = warp_image(*warp, picture);
      // The assertion stops at the first bad value, since one bad warp could otherwise report
      // thousands of failures.
      for (const float p : out.pixels) ASSERT_TRUE(std::isfinite(p));
    }
  }
}

TEST(WarpApplication, StrokesMoveTheEndToTheStartAndNothingBeyondTheirRadius) {
  WarpModel warp;
  // The stroke runs from (0.25, 0.5) to (0.5, 0.5) with radius 0.25. At its end the pull is
  // complete, so that point reads from the start.
  warp.strokes = {{0.25, 0.5, 0.5, 0.5, 0.25}};
  const auto [u, v] = warp_source_point(warp, 0.5, 0.5);
  EXPECT_NEAR(u, 0.25, 1e-12);
  EXPECT_NEAR(v, 0.5, 1e-12);
  // The distance is 0.25 / 0.25 = 1 radius, where the pull has faded to nothing, so the comparison
  // is exact.
  const auto edge = warp_source_point(warp, 0.75, 0.5);  // d = 1 exactly
  EXPECT_EQ(edge.first, 0.75);
  const RgbaImage picture = gradient(41, 41);
  const RgbaImage out = warp_image(warp, picture);
  std::size_t moved = 0;
  for (std::size_t y = 0; y < 41; ++y)
    for (std::size_t x = 0; x < 41; ++x) {
      // The last pixel stands for 1, so 41 pixels are divided by 40, as the warp does.
      const double dx = x / 40.0 - 0.5, dy = y / 40.0 - 0.5;
      const bool inside = std::sqrt(dx * dx + dy * dy) < 0.25;
      for (std::size_t k = 0; k < 4; ++k) {
        const float a = picture.row(y)[x * 4 + k], b = out.row(y)[x * 4 + k];
        if (!inside) {
          // Pixels outside the circle must keep their exact values; being near is not enough.
          ASSERT_EQ(a, b) << x << "," << y;
        }
        moved += a != b;
      }
    }
  // Without this, a warp that changes nothing would pass the check above.
  EXPECT_GT(moved, 0u);
  // The stroke's end shows the colour at its start.
  EXPECT_FLOAT_EQ(out.row(20)[20 * 4], picture.row(20)[10 * 4]);
}

TEST(WarpApplication, OnePixelWideAndBilinearEdges) {
  WarpModel warp;
  warp.strokes = {{0.0, 0.2, 0.0, 0.6, 0.5}};
  // With one column, width - 1 is zero, so turning a column into a fraction must not divide by it.
  const RgbaImage column = gradient(1, 9);
  const RgbaImage out = warp_image(warp, column);
  for (std::size_t y = 0; y < 9; ++y) {
    const auto [su, sv] = warp_source_point(warp, 0.0, y / 8.0);
    // The factors are width - 1 = 0 and height - 1 = 8, which turn fractions back into pixel
    // positions.
    const auto p = sample_rgba_bilinear(column, 0.0 * su, 8.0 * sv);
    EXPECT_EQ(out.row(y)[1], p[1]);
  }
  const RgbaImage img = gradient(5, 4);
  // Positions beyond the picture are held at its edge: here the last column of the first row.
  const auto corner = sample_rgba_bilinear(img, 1e9, -1e9);
  EXPECT_EQ(corner[0], img.row(0)[4 * 4]);
  // A position that is not a number reads the first pixel, so it never becomes an index out of
  // range.
  const auto nan = sample_rgba_bilinear(img, std::nan(""), std::nan(""));
  EXPECT_EQ(nan[0], img.row(0)[0]);
  // Green is 0 in the first row and 0.25 in the second, so halfway between them is 0.125.
  const auto mid = sample_rgba_bilinear(img, 0.5, 0.5);
  EXPECT_FLOAT_EQ(mid[1], 0.125f);
}

TEST(WarpRegion, TilesMatchTheWholePicture) {
  const AiMaps maps = standing_person();
  constexpr std::size_t W = 200, H = 300;
  const auto warp = build_warp(every_control(), &maps, W, H);
  // Each section must be present, or the tiles would be compared without its displacement.
  ASSERT_TRUE(warp && warp->leg_knots && warp->body && warp->arms && warp->face && !warp->strokes.empty());
  const RgbaImage picture = gradient(W, H);
  const RgbaImage whole = warp_image(*warp, picture);
  // The callback hands over just the rectangle asked for, so a source rectangle that is too small
  // shows up as wrong pixels in the tile.
  const auto read = [&](const PixelRect& r) {
    EXPECT_LE(r.x + r.width, W);
    EXPECT_LE(r.y + r.height, H);
    return crop_image(picture, r.x, r.y, r.width, r.height);
  };
  constexpr std::size_t T = 48;
  for (std::size_t ty = 0; ty < H; ty += T)
    for (std::size_t tx = 0; tx < W; tx += T) {
      // The last tiles are cut to the picture: 200 leaves a column of tiles 8 wide and 300 leaves
      // a row 12 high.
      const PixelRect rect{tx, ty, std::min(T, W - tx), std::min(T, H - ty)};
      // The whole picture's size goes in with the tile, because the warp's fractions refer to the
      // picture and not to the tile.
      const RgbaImage tile = warp_region(*warp, rect, W, H, read);
      for (std::size_t y = 0; y < rect.height; ++y)
        for (std::size_t x = 0; x < rect.width * 4; ++x)
          ASSERT_NEAR(tile.row(y)[x], whole.row(rect.y + y)[rect.x * 4 + x], 1e-6) << tx << "," << ty;
    }
  // In the bottom right corner the margin around the source must be cut at both far edges and
  // still leave something to read.
  const PixelRect corner = warp_source_rect(*warp, {W - 20, H - 20, 20, 20}, W, H);
  EXPECT_LE(corner.x + corner.width, W);
  EXPECT_LE(corner.y + corner.height, H);
  EXPECT_GT(corner.width, 0u);
}

TEST(WarpRegion, HugeOrMissingDisplacementsReadTheWholePicture) {
  constexpr double inf = std::numeric_limits<double>::infinity();
  const RgbaImage picture = gradient(30, 20);
  for (const PushStroke s : {PushStroke{0.0, 0.0, 1e300, 0.5, 0.1}, PushStroke{0.5, 0.5, inf, -inf, 0.2},
                             PushStroke{std::nan(""), 0.5, 0.5, std::nan(""), std::nan("")}}) {
    WarpModel warp;
    warp.strokes = {s};
    // When the displacement is too large or is not a number, no smaller rectangle is sure to hold
    // the source, so the whole picture is read.
    EXPECT_EQ(warp_source_rect(warp, {5, 5, 10, 10}, 30, 20), (PixelRect{0, 0, 30, 20}));
    const RgbaImage out = warp_region(warp, {5, 5, 10, 10}, 30, 20, [&](const PixelRect& r) {
      return crop_image(picture, r.x, r.y, r.width, r.height);
    });
    for (const float p : out.pixels) ASSERT_TRUE(std::isfinite(p));
  }
  WarpModel still;
  still.strokes = {{0.1, 0.1, 0.1, 0.1, 0.05}};
  // Start and end are equal, so nothing moves and only the fixed margin of 3 pixels per side
  // remains: 10 - 3 = 7, 5 - 3 = 2 and 10 + 6 = 16.
  EXPECT_EQ(warp_source_rect(still, {10, 5, 10, 10}, 30, 20), (PixelRect{7, 2, 16, 16}));
}

TEST(LegsGuide, SegmentsKnotsAndJson) {
  const AiMaps maps = block_person(11, 11, 3, 1, 7, 9);
  // A segment without the legs slider still gives a guide, so it can be shown before any stretch
  // is set. Its two knots map each row to itself.
  const std::vector<StepDto> segment_only{body({{"legsTop", 40}, {"legsBottom", 80}})};
  const auto custom = compute_legs_guide(segment_only, &maps, 100, 100);
  ASSERT_TRUE(custom);
  EXPECT_TRUE(custom->custom);
  EXPECT_DOUBLE_EQ(custom->start, 0.4);
  EXPECT_DOUBLE_EQ(custom->end, 0.8);
  EXPECT_EQ(custom->knots, (std::vector<std::pair<double, double>>{{0, 0}, {1, 1}}));
  // The text pins the order of the keys and the way numbers are written, with whole numbers
  // keeping their ".0".
  EXPECT_EQ(legs_guide_json(*custom), R"({"start":0.4,"end":0.8,"custom":true,"knots":[[0.0,0.0],[1.0,1.0]]})");

  const std::vector<StepDto> legs{body({{"legs", 100}})};
  const auto guide = compute_legs_guide(legs, &maps, 100, 100);
  ASSERT_TRUE(guide);
  EXPECT_FALSE(guide->custom);
  // With no segment of their own the legs start midway between 0.1 and 0.9 and end at the feet.
  EXPECT_DOUBLE_EQ(guide->start, 0.5);
  EXPECT_DOUBLE_EQ(guide->end, 0.9);
  EXPECT_EQ(guide->knots.size(), 6u);

  EXPECT_FALSE(compute_legs_guide(legs, nullptr, 100, 100));
  // Rows 1 to 7 are one short of the eight a person needs, so this fails in the same way as having
  // no maps.
  const AiMaps short_person = block_person(11, 11, 3, 1, 7, 7);
  EXPECT_FALSE(compute_legs_guide(legs, &short_person, 100, 100));
  // A usable person is not enough: some leg control must be set.
  EXPECT_FALSE(compute_legs_guide(std::vector{face({{"eyes", 50}})}, &maps, 100, 100));
}

}  // namespace
}  // namespace lq::core
