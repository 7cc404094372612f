#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "lq/core/numeric.h"
#include "lq/core/portrait/warp.h"

namespace lq::core {
namespace {

const double kNaN = std::numeric_limits<double>::quiet_NaN();

void expect_point(std::pair<double, double> got, double x, double y, double tol = 1e-12) {
  EXPECT_NEAR(got.first, x, tol);
  EXPECT_NEAR(got.second, y, tol);
}

TEST(WarpSourcePoint, EmptyModelIsTheIdentityLimitedToThePicture) {
  const WarpModel warp;
  expect_point(warp_source_point(warp, 0.3, 0.7), 0.3, 0.7, 0);
  expect_point(warp_source_point(warp, -0.2, 1.5), 0.0, 1.0, 0);
  expect_point(warp_source_point(warp, kNaN, 0.5), 0.0, 0.5, 0);
}

TEST(WarpSourcePoint, PushStrokesMoveContentWithinTheirRadius) {
  WarpModel warp;
  warp.aspect = 2.0;
  warp.strokes = {{0.3, 0.4, 0.5, 0.5, 0.1}};
  // At the stroke's end the full stroke vector: the content of (x0, y0) is shown there.
  expect_point(warp_source_point(warp, 0.5, 0.5), 0.3, 0.4);
  // Exactly at the radius (x distance scaled by the aspect) nothing moves, nor beyond it.
  expect_point(warp_source_point(warp, 0.55, 0.5), 0.55, 0.5, 0);
  expect_point(warp_source_point(warp, 0.5, 0.6), 0.5, 0.6, 0);
  expect_point(warp_source_point(warp, 0.9, 0.9), 0.9, 0.9, 0);
  // Half way out: w = (1 - 0.25)^2.
  const double w = 0.75 * 0.75;
  expect_point(warp_source_point(warp, 0.5, 0.55), 0.5 - 0.2 * w, 0.55 - 0.1 * w);
}

TEST(WarpSourcePoint, StrokesApplyFromTheLastToTheFirst) {
  WarpModel warp;
  // The first push moves 0.2 -> 0.4, the second 0.4 -> 0.6: at 0.6 the picture shows what was at 0.2.
  warp.strokes = {{0.2, 0.5, 0.4, 0.5, 0.1}, {0.4, 0.5, 0.6, 0.5, 0.1}};
  expect_point(warp_source_point(warp, 0.6, 0.5), 0.2, 0.5);
  // A stroke that pushes beyond the picture is limited to it.
  warp.strokes = {{-0.5, 0.5, 0.1, 0.5, 0.2}};
  expect_point(warp_source_point(warp, 0.1, 0.5), 0.0, 0.5, 0);
}

TEST(WarpSourcePoint, LegKnotsRemapRowsPiecewiseLinearly) {
  WarpModel warp;
  warp.leg_knots = std::vector<LegKnot>{{0, 0}, {0.074, 0.1}, {0.474, 0.5}, {0.97, 0.9}, {0.97, 0.9}, {1, 1}};
  struct Case {
    double dest, source;
  };
  const Case cases[] = {{0.0, 0.0},    {0.037, 0.05}, {0.474, 0.5}, {0.722, 0.7}, {0.97, 0.9},
                        {0.985, 0.95}, {1.0, 1.0},    {1.2, 1.0},   {-0.1, 0.0}};
  for (const Case& c : cases) {
    const auto [x, y] = warp_source_point(warp, 0.42, c.dest);
    EXPECT_EQ(x, 0.42);
    EXPECT_NEAR(y, c.source, 1e-12) << c.dest;
  }
}

BodyWarp slim_body() {
  BodyWarp body;
  body.centre_x = 0.5;
  body.half_width = 0.1;
  body.slim_amount = 0.18;
  body.neck_line_y = 0.2;
  body.bottom_y = 0.9;
  body.feather = 0.08;
  body.protect = 0.0;
  // Person grid of 11 x 2 cells: columns 6 and beyond are the person.
  body.grid_columns = 11;
  body.grid_rows = 2;
  for (int row = 0; row < 2; ++row) {
    for (int col = 0; col < 11; ++col) body.person_grid.push_back(col >= 6 ? 1.0f : 0.0f);
  }
  return body;
}

TEST(WarpSourcePoint, BodySlimmingScalesAboutTheCentreLine) {
  WarpModel warp;
  warp.body = slim_body();
  // Between neck and feet, within 1.3 half widths: x moves away from the centre by slim.
  expect_point(warp_source_point(warp, 0.55, 0.5), 0.5 + 0.05 * 1.18, 0.5);
  expect_point(warp_source_point(warp, 0.45, 0.5), 0.5 - 0.05 * 1.18, 0.5);
  // Above the neck line's feather, below the feet's, and beyond 2.2 half widths: untouched.
  expect_point(warp_source_point(warp, 0.55, 0.1), 0.55, 0.1, 0);
  expect_point(warp_source_point(warp, 0.55, 0.99), 0.55, 0.99, 0);
  expect_point(warp_source_point(warp, 0.75, 0.5), 0.75, 0.5, 0);
  // Half way into the neck ramp: C = 0.5.
  expect_point(warp_source_point(warp, 0.55, 0.16), 0.5 + 0.05 * 1.09, 0.16);

  // Bumps act without slim; a zero half-height bump does nothing.
  warp.body->slim_amount = 0.0;
  warp.body->bumps = {{0.5, 0.1, 0.2}, {0.7, 0.0, 5.0}};
  expect_point(warp_source_point(warp, 0.55, 0.5), 0.5 + 0.05 * 1.2, 0.5);
  expect_point(warp_source_point(warp, 0.55, 0.55), 0.5 + 0.05 * (1 + 0.2 * 0.5), 0.55);
  expect_point(warp_source_point(warp, 0.55, 0.7), 0.55, 0.7, 0);
}

TEST(WarpSourcePoint, ProtectFollowsThePersonGrid) {
  WarpModel warp;
  warp.body = slim_body();
  warp.body->protect = 1.0;
  // x = 0.45 reads grid column 4.5: no person, fully protected. x = 0.55 reads column 5.5,
  // half person.
  expect_point(warp_source_point(warp, 0.45, 0.5), 0.45, 0.5, 0);
  expect_point(warp_source_point(warp, 0.55, 0.5), 0.5 + 0.05 * (1 + 0.18 * 0.5), 0.5);
  warp.body->protect = 0.5;
  expect_point(warp_source_point(warp, 0.45, 0.5), 0.5 - 0.05 * (1 + 0.18 * 0.5), 0.5);

  warp.body->person_grid.pop_back();
  EXPECT_THROW(warp_source_point(warp, 0.45, 0.5), Panic);
}

ArmsWarp straight_arms() {
  ArmsWarp arms;
  arms.torso_edges.assign(torso_edge_rows, {0.4, 0.6});
  arms.amount = 0.3;
  arms.shoulder_y = 0.2;
  arms.feather = 0.05;
  arms.arm_middle_y = 0.5;
  arms.arm_end_y = 0.8;
  arms.inner_margin = 0.05;
  arms.outer_falloff = 0.1;
  arms.centre_x = 0.5;
  return arms;
}

TEST(WarpSourcePoint, ArmsShiftThePictureBeyondTheTorsoEdges) {
  WarpModel warp;
  warp.arms = straight_arms();
  const double y = 0.3;  // full strength between shoulder and arm middle
  // Inside the inner lines nothing moves; beyond the falloff neither.
  expect_point(warp_source_point(warp, 0.47, y), 0.47, y, 0);
  expect_point(warp_source_point(warp, 0.29, y), 0.29, y, 0);
  // Within the falloff outside the left edge: t = s(0.2) = 0.104.
  const double t = 0.2 * 0.2 * (3 - 0.4);
  expect_point(warp_source_point(warp, 0.38, y), 0.38 - 0.3 * (0.45 - 0.38) * (1 - t), y);
  // Right side, inside the edge: l = 0.55, t = 0 (x left of the edge counts as full).
  expect_point(warp_source_point(warp, 0.58, y), 0.58 + 0.3 * (0.58 - 0.55), y);
  // Above the shoulders' feather and below the arm end: untouched.
  expect_point(warp_source_point(warp, 0.38, 0.1), 0.38, 0.1, 0);
  expect_point(warp_source_point(warp, 0.38, 0.85), 0.38, 0.85, 0);
}

TEST(WarpSourcePoint, ArmsUseWhicheverNeighbouringRowHasEdges) {
  WarpModel warp;
  warp.arms = straight_arms();
  const double y = 100.5 / 239;  // between rows 100 and 101
  auto& edges = warp.arms->torso_edges;
  edges[100] = {0.3, 0.7};
  edges[101] = {0.4, 0.6};
  // Interpolated left edge 0.35: inner line 0.4.
  expect_point(warp_source_point(warp, 0.38, y), 0.38 - 0.3 * (0.4 - 0.38), y);
  edges[101] = {kNaN, kNaN};
  // Row 100 alone: left edge 0.3, inner line 0.35, x = 0.38 is inside it.
  expect_point(warp_source_point(warp, 0.38, y), 0.38, y, 0);
  edges[100] = {kNaN, kNaN};
  expect_point(warp_source_point(warp, 0.38, y), 0.38, y, 0);
}

FaceWarp plain_face() {
  FaceWarp face;
  face.centre_x = 0.5;
  face.eye_line_y = 0.4;
  face.chin_y = 0.8;
  face.left_half_width = 0.1;
  face.right_half_width = 0.2;
  face.mouth_line_y = 0.7;
  face.brow_line_y = 0.35;
  face.face_top_y = 0.25;
  return face;
}

TEST(WarpSourcePoint, FaceFeaturesMagnifyAroundTheirCentres) {
  WarpModel warp;
  warp.aspect = 1.5;
  warp.face = plain_face();
  warp.face->eyes_amount = 0.22;
  warp.face->eye_circles = {{0.45, 0.4, 0.03}};
  // At the eye's centre nothing moves; half way out k = 1 - 0.75^2 * 0.22.
  expect_point(warp_source_point(warp, 0.45, 0.4), 0.45, 0.4);
  const double k = 1 - 0.75 * 0.75 * 0.22;
  expect_point(warp_source_point(warp, 0.45 + 0.01, 0.4), 0.45 + 0.01 * k, 0.4);
  expect_point(warp_source_point(warp, 0.45, 0.415), 0.45, 0.4 + 0.015 * k);
  // Without eye circles the eyes amount does nothing.
  warp.face->eye_circles.clear();
  expect_point(warp_source_point(warp, 0.46, 0.4), 0.46, 0.4, 0);

  // The nose moves x only; the mouth both.
  warp.face->nose_amount = 0.2;
  warp.face->nose_cx = 0.5;
  warp.face->nose_cy = 0.55;
  warp.face->nose_radius_x = 0.06;
  warp.face->nose_radius_y = 0.04;
  expect_point(warp_source_point(warp, 0.52, 0.55), 0.5 + 0.02 * (0.2 * 0.75 * 0.75 + 1), 0.55);
  warp.face->nose_amount = 0.0;
  warp.face->mouth_amount = 0.18;
  warp.face->mouth_cx = 0.5;
  warp.face->mouth_cy = 0.7;
  warp.face->mouth_radius = 0.06;
  const double km = 1 - 0.18 * 0.75 * 0.75;
  expect_point(warp_source_point(warp, 0.52, 0.7), 0.5 + 0.02 * km, 0.7);
}

TEST(WarpSourcePoint, ChinAndForeheadFollowTheirProfiles) {
  WarpModel warp;
  warp.face = plain_face();
  warp.face->chin_amount = 0.22;
  // Chin zone from the mouth line (0.7), L = 0.1: full at the chin, back to 0 at m = 1.6.
  expect_point(warp_source_point(warp, 0.5, 0.8), 0.5, 0.8 - 0.22 * 0.1);
  expect_point(warp_source_point(warp, 0.5, 0.75), 0.5, 0.75 - 0.22 * 0.1 * 0.5);
  expect_point(warp_source_point(warp, 0.5, 0.83), 0.5, 0.83 - 0.22 * 0.1 * 0.5);
  expect_point(warp_source_point(warp, 0.5, 0.86), 0.5, 0.86, 1e-15);
  expect_point(warp_source_point(warp, 0.5, 0.65), 0.5, 0.65, 0);
  // Beyond 1.5 half widths to the side (left half width 0.1) nothing moves.
  expect_point(warp_source_point(warp, 0.34, 0.8), 0.34, 0.8, 0);
  // At 1.25 half widths the side weight is 0.5 (right half width 0.2: x = 0.75).
  expect_point(warp_source_point(warp, 0.75, 0.8), 0.75, 0.8 - 0.22 * 0.1 * 0.5);

  warp.face->chin_amount = 0.0;
  warp.face->forehead_amount = 0.2;
  // Forehead zone upwards from the brow line (0.35), L = 0.1.
  expect_point(warp_source_point(warp, 0.5, 0.25), 0.5, 0.25 + 0.2 * 0.1);
  expect_point(warp_source_point(warp, 0.5, 0.4), 0.5, 0.4, 0);
}

TEST(WarpSourcePoint, SlimFaceAndVLineNarrowBelowTheEyes) {
  WarpModel warp;
  warp.face = plain_face();
  warp.face->slim_amount = 0.1;
  // m = 0.5 (y = 0.6): G = 1; a = 0.5 inside the face: x scales by 1.1 about the centre.
  expect_point(warp_source_point(warp, 0.55, 0.6), 0.5 + 0.05 * 1.1, 0.6);
  // Above the eye line nothing moves; beyond 1.8 half widths neither.
  expect_point(warp_source_point(warp, 0.55, 0.35), 0.55, 0.35, 0);
  expect_point(warp_source_point(warp, 0.3, 0.6), 0.3, 0.6, 0);
  // V-line grows towards the chin: at m = 0.5 it adds 0.5 * vline.
  warp.face->slim_amount = 0.0;
  warp.face->vline_amount = 0.14;
  expect_point(warp_source_point(warp, 0.55, 0.6), 0.5 + 0.05 * (1 + 0.14 * 0.5), 0.6);
}

TEST(WarpSourcePoint, SectionsRunInOrderOnTheMovedPoint) {
  // Knots first move the row; the body section then reads the remapped row.
  WarpModel warp;
  warp.leg_knots = std::vector<LegKnot>{{0, 0}, {0.5, 0.1}, {1, 1}};
  warp.body = slim_body();
  // Destination row 0.5 reads source row 0.1, above the neck line: no slimming.
  expect_point(warp_source_point(warp, 0.55, 0.5), 0.55, 0.1);
  // Destination row 0.75 reads 0.55, inside the body.
  expect_point(warp_source_point(warp, 0.55, 0.75), 0.5 + 0.05 * 1.18, 0.55);
}

}  // namespace
}  // namespace lq::core
