// Face reading: measures of the skin, the eyes, the lips and the face's shape on the maps' grid.
#include "lq/core/portrait/face_reading.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "lq/core/portrait/face_geometry.h"
#include "lq/core/gamma.h"
#include "lq/core/numeric.h"
#include "lq/core/par.h"
#include "lq/core/portrait/face_maps.h"

namespace lq::core {

// Samples one kind of map at evenly spaced positions from 0 to 1 on both axes, so the first and
// last cells fall on the map's edges.
std::vector<float> ai_kind_plane(const AiMaps& maps, std::size_t w, std::size_t h, std::uint8_t kind) {
  std::vector<float> plane(checked_mul(w, h));
  // Treating a side of one cell as two avoids dividing by zero; its single cell is sampled at 0.
  // Five columns sample 0, 0.25, 0.5, 0.75 and 1.
  const double sx = static_cast<double>(std::max<std::size_t>(w, 2) - 1);
  const double sy = static_cast<double>(std::max<std::size_t>(h, 2) - 1);
  par::for_rows(h, [&](std::size_t y) {
    for (std::size_t x = 0; x < w; ++x) {
      plane[y * w + x] = static_cast<float>(
          ai_map_weight(maps, kind, static_cast<double>(x) / sx, static_cast<double>(y) / sy));
    }
  });
  return plane;
}

// Returns black when the total weight is 4 or less, so callers cannot tell too little coverage
// from a truly black mean.
std::array<double, 3> weighted_mean(std::size_t cells, std::span<const std::array<double, 3>> colours,
                                    const std::function<double(std::size_t)>& weight) {
  double sum[3] = {0, 0, 0};
  double total = 0.0;
  for (std::size_t i = 0; i < std::min(cells, colours.size()); ++i) {
    const double wgt = weight(i);
    // Written as a negated test so that a NaN weight is skipped along with zero and negative ones.
    if (!(wgt > 0.0)) continue;
    for (int c = 0; c < 3; ++c) sum[c] += colours[i][c] * wgt;
    total += wgt;
  }
  if (!(total > 4.0)) return {0.0, 0.0, 0.0};
  return {sum[0] / total, sum[1] / total, sum[2] / total};
}

namespace {

using Colour = std::array<double, 3>;

// Spread over maximum: (0.8, 0.6, 0.4) gives 0.5. Near-greys and black give 0, which also avoids
// dividing by zero.
double saturation(const Colour& c) {
  const double mx = std::max({c[0], c[1], c[2]});
  const double mn = std::min({c[0], c[1], c[2]});
  if (mx - mn < 1e-6 || mx <= 0.0) return 0.0;
  return (mx - mn) / mx;
}

// Hue in degrees from the channel that holds the maximum; colours with almost no chroma return 0,
// the same value as pure red.
double hue(const Colour& c) {
  const double mx = std::max({c[0], c[1], c[2]});
  const double chroma = mx - std::min({c[0], c[1], c[2]});
  if (!(chroma >= 1e-6)) return 0.0;
  double h;
  if (c[0] == mx) h = std::fmod((c[1] - c[2]) / chroma, 6.0);
  else if (c[1] == mx) h = (c[2] - c[0]) / chroma + 2.0;
  else h = (c[0] - c[1]) / chroma + 4.0;
  // The red branch can be negative, hence the added turn: (1, 0, 0.5) gives -0.5, then -30, then
  // 330 degrees.
  return std::fmod(h * 60.0 + 360.0, 360.0);
}

// Mean of value(i) over the cells where take(i) holds; none when there are four or fewer.
template <class Take, class Value>
std::optional<double> mean_where(std::size_t cells, Take take, Value value) {
  double sum = 0.0;
  std::size_t count = 0;
  for (std::size_t i = 0; i < cells; ++i) {
    if (!take(i)) continue;
    sum += value(i);
    ++count;
  }
  if (count <= 4) return std::nullopt;
  return sum / static_cast<double>(count);
}

// Σ value * weight / Σ weight over the cells with a positive weight; none when Σ weight <= 4.
template <class Value>
std::optional<double> weighted_where(std::span<const float> weight, Value value) {
  double sum = 0.0, total = 0.0;
  for (std::size_t i = 0; i < weight.size(); ++i) {
    if (!(weight[i] > 0.0f)) continue;
    sum += value(i) * weight[i];
    total += weight[i];
  }
  if (!(total > 4.0)) return std::nullopt;
  return sum / total;
}

// Height (y extent, missing points at 0.5, NaN skipped) and x extent of one eye's contour.
double eye_openness(std::span<const FacePoint> points, std::span<const std::size_t> contour, double aspect) {
  double lo = std::numeric_limits<double>::infinity(), hi = -lo;
  for (const std::size_t i : contour) {
    const double y = i < points.size() ? points[i].y : 0.5;
    if (y < lo) lo = y;
    if (y > hi) hi = y;
  }
  // The aspect brings the width into units of the height, like the y extent. A y extent of 0.03
  // with a span of 0.05 at aspect 1.5 gives 0.03 / 0.075 = 0.4.
  const double width = landmark_box(points, contour).span * aspect;
  return (hi - lo) / std::max(width, 0.0001);
}

}  // namespace

// Brings the photo onto the maps' grid, picks the clean skin cells, then measures the other areas
// mostly against that skin or the cheeks. There is no reading without landmarks, with an empty
// grid or photo, with too few pixels, or with four or fewer clean skin cells; measures lacking
// coverage later on fall back to fixed values or to the skin's luma instead.
std::optional<FaceReading> read_face(const AiMaps& maps, const RgbaImage& photo) {
  if (!maps.face_points) return std::nullopt;
  const std::span<const FacePoint> points = *maps.face_points;
  const std::size_t W = maps.width, H = maps.height;
  const std::size_t cells = checked_mul(W, H);
  const std::size_t w = photo.width, h = photo.height;
  // Four floats make one pixel. The sampling below reads through a raw pointer, so the buffer must
  // cover the full w * h.
  if (cells == 0 || w == 0 || h == 0 || photo.pixels.size() / 4 < checked_mul(w, h)) return std::nullopt;

  // Display-encoded colours and luma of the photo pixel under each cell.
  const GammaTables& gt = gamma_tables();
  std::vector<Colour> colour(cells);
  std::vector<float> luma(cells);
  par::for_rows(H, [&](std::size_t row) {
    // The half cell offset samples at cell centres: with 4 rows over 100 photo rows, row 0 reads
    // photo row 12 rather than 0.
    const std::size_t py =
        to_index(std::floor((static_cast<double>(row) + 0.5) / static_cast<double>(H) * static_cast<double>(h)), h - 1);
    for (std::size_t col = 0; col < W; ++col) {
      const std::size_t px = to_index(std::floor((static_cast<double>(col) + 0.5) / static_cast<double>(W) *
                                                 static_cast<double>(w)),
                                      w - 1);
      const float* p = photo.pixels.data() + (py * w + px) * 4;
      const Colour c{to_gamma(gt, p[0]), to_gamma(gt, p[1]), to_gamma(gt, p[2])};
      colour[row * W + col] = c;
      luma[row * W + col] = static_cast<float>(0.2126 * c[0] + 0.7152 * c[1] + 0.0722 * c[2]);
    }
  });

  const std::vector<float> face = ai_kind_plane(maps, W, H, ai_kind::face);
  const std::vector<float> guard = ai_kind_plane(maps, W, H, ai_kind::feature_guard);
  const std::vector<float> under = ai_kind_plane(maps, W, H, ai_kind::under_eyes);
  const std::vector<float> smile = ai_kind_plane(maps, W, H, ai_kind::smile_lines);
  const std::vector<float> whites = ai_kind_plane(maps, W, H, ai_kind::eye_whites);
  const std::vector<float> eyes = ai_kind_plane(maps, W, H, ai_kind::eyes);
  const std::vector<float> lips = ai_kind_plane(maps, W, H, ai_kind::lips);
  const std::vector<float> cheeks = ai_kind_plane(maps, W, H, ai_kind::cheeks);
  const std::vector<float> lids = ai_kind_plane(maps, W, H, ai_kind::eyelids);
  const std::vector<float> irises = ai_kind_plane(maps, W, H, ai_kind::irises);

  // Clean skin: face, away from the features, the under-eye areas and the smile lines.
  std::vector<std::uint8_t> skin(cells);
  std::size_t n = 0;
  for (std::size_t i = 0; i < cells; ++i) {
    skin[i] = face[i] > 0.6f && guard[i] < 0.05f && under[i] < 0.2f && smile[i] < 0.2f;
    n += skin[i];
  }
  // Matches the limit in mean_where, so the two dereferences below hold a value, and n is a
  // nonzero divisor for the spots.
  if (n <= 4) return std::nullopt;

  FaceReading r;
  auto in_skin = [&](std::size_t i) { return skin[i] != 0; };
  auto y_of = [&](std::size_t i) { return static_cast<double>(luma[i]); };
  r.skin_luma = *mean_where(cells, in_skin, y_of);
  // Red above the mean of green and blue: (0.7, 0.5, 0.4) gives 0.25.
  r.redness = *mean_where(cells, in_skin,
                          [&](std::size_t i) { return colour[i][0] - (colour[i][1] + colour[i][2]) / 2.0; });

  // Roughness over the clean skin away from the grid's border.
  r.roughness = mean_where(
                    cells,
                    [&](std::size_t i) {
                      // All eight neighbours must exist, because the value function reads from i -
                      // W - 1 to i + W + 1 without checks. mean_where calls it only for cells
                      // accepted here.
                      const std::size_t x = i % W, y = i / W;
                      return skin[i] && x > 0 && y > 0 && x + 1 < W && y + 1 < H;
                    },
                    [&](std::size_t i) {
                      const double around = static_cast<double>(luma[i - W - 1]) + luma[i - W] + luma[i - W + 1] +
                                            luma[i - 1] + luma[i + 1] + luma[i + W - 1] + luma[i + W] + luma[i + W + 1];
                      return std::fabs(luma[i] - around / 8.0);
                    })
                    .value_or(0.0);

  const double fw = landmark_box(points, face_mesh::face_oval).span;
  // The closing size follows the face, not the grid: 512 columns and a face spanning 0.4 of them
  // give 4.5, rounded to 5. It is at least 1.
  const std::size_t k = std::max<std::size_t>(to_size(std::round(static_cast<double>(W) * fw * 0.022)), 1);
  const std::vector<float> response = dark_spot_response(luma, W, H, k);
  std::size_t spotted = 0;
  // The response is computed over the whole grid, but only clean skin cells count, so the share
  // stays between 0 and 1.
  for (std::size_t i = 0; i < cells; ++i) spotted += skin[i] && response[i] > 0.03f;
  r.spots = static_cast<double>(spotted) / static_cast<double>(n);

  // The cheek luma is the reference for the dark circles, the smile lines and the brightness
  // around the eyes. The skin's mean stands in when the cheeks have too few clean cells.
  const double cheek = mean_where(
                           cells, [&](std::size_t i) { return cheeks[i] > 0.5f && skin[i]; }, y_of)
                           .value_or(r.skin_luma);
  const auto under_luma = mean_where(
      cells, [&](std::size_t i) { return under[i] > 0.5f && eyes[i] < 0.05f; }, y_of);
  // Only an area darker than the cheek counts: 0.60 against 0.52 gives 0.08, while a brighter or
  // unmeasured one gives 0.
  r.dark_circles = under_luma && cheek - *under_luma > 0.0 ? cheek - *under_luma : 0.0;
  const auto smile_luma = mean_where(
      cells, [&](std::size_t i) { return smile[i] > 0.5f; }, y_of);
  r.smile_lines = smile_luma && cheek - *smile_luma > 0.0 ? cheek - *smile_luma : 0.0;

  r.lip_saturation = mean_where(
                         cells, [&](std::size_t i) { return lips[i] > 0.6f; },
                         [&](std::size_t i) { return saturation(colour[i]); })
                         .value_or(0.5);
  r.white_saturation = weighted_where(whites, [&](std::size_t i) { return saturation(colour[i]); }).value_or(0.0);

  auto around = [&](std::size_t i) { return combined_mask_weight(under, lids, eyes, i); };
  double around_sum = 0.0, around_luma = 0.0;
  for (std::size_t i = 0; i < cells; ++i) {
    const double a = around(i);
    around_sum += a;
    around_luma += luma[i] * a;
  }
  // A ratio to the cheek, so overall exposure largely cancels out. Too little weight gives the
  // neutral 1.0, which does not trip the eyes_hidden test below.
  r.around_eyes_luma = around_sum > 4.0 ? (around_luma / around_sum) / std::max(cheek, 0.001) : 1.0;
  const Colour skin_colour = weighted_mean(cells, colour, [&](std::size_t i) { return mask_flag_at(skin, i); });
  const Colour around_colour = weighted_mean(cells, colour, around);
  // Hue is circular, so the shorter way round is taken: 350 and 10 degrees differ by 340, which
  // becomes 20.
  const double d = std::fmod(std::fabs(hue(skin_colour) - hue(around_colour)), 360.0);
  r.around_eyes_hue = std::min(d, 360.0 - d);

  const auto iris_luma = weighted_where(irises, y_of);
  const auto white_luma = weighted_where(whites, y_of);
  // Missing irises or whites give 0, which is under the 0.15 limit below, so eyes that cannot be
  // measured are reported as hidden.
  r.iris_contrast = iris_luma && white_luma ? (*white_luma - *iris_luma) / std::max(*white_luma, 0.001) : 0.0;

  // This is the photo's aspect, not the grid's, because the landmarks are fractions of the photo's
  // sides.
  const double aspect = static_cast<double>(w) / static_cast<double>(h);
  const double chin_y = face_mesh::chin < points.size() ? points[face_mesh::chin].y : 0.5;
  // Room for both brows at ten points each; the second copy starts at 10, so the size and offset
  // must change with the lists.
  std::array<std::size_t, 20> brows;
  std::copy(face_mesh::brow_a.begin(), face_mesh::brow_a.end(), brows.begin());
  std::copy(face_mesh::brow_b.begin(), face_mesh::brow_b.end(), brows.begin() + 10);
  const double brow_y = landmark_box(points, brows).cy;
  // Face width over brow-to-chin height, both in units of the photo's height: aspect 0.75, width
  // 0.4, chin at 0.8 and brows at 0.4 give 0.3 / 0.4 = 0.75. The floor covers a chin level with or
  // above the brows.
  r.face_ratio = aspect * fw / std::max(chin_y - brow_y, 0.0001);
  r.eye_open = 0.5 *
               (eye_openness(points, first_eye_contour, aspect) + eye_openness(points, second_eye_contour, aspect));
  // Either sign is enough: little contrast between whites and irises, or surroundings darker than
  // 0.6 of the cheek.
  r.eyes_hidden = r.iris_contrast < 0.15 || r.around_eyes_luma < 0.6;
  return r;
}

}  // namespace lq::core
