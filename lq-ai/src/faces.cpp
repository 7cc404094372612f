// The people-and-face stage: two portrait runs into the people planes, one face found by the
// detector or the face-skin region, its landmarks refined up to three times into the face parts.
#include <array>
#include <cmath>
#include <limits>

#include <fmt/format.h>

#include "lq/ai/log.h"
#include "lq/ai/vision.h"
#include "lq/core/numeric.h"
#include "lq/core/par.h"
#include "lq/core/portrait/face_maps.h"
#include "lq/core/portrait/people.h"

namespace lq::ai {

using lq::core::AiMaps;
using lq::core::FacePoint;
using lq::core::FractionBox;
using lq::core::PeopleMap;
using lq::core::RgbaImage;

namespace {

// Fills the people planes of the maps and then, if a face turns up, its landmark-based parts.
// find_faces drives the stages: segmentation, a crop from the detector or else from the people
// planes, landmark passes that tighten the crop, and a presence test. Crops travel between stages
// in photo pixels, while boxes and finished landmarks are fractions of the photo. A segmentation
// failure is returned as an error; a failure in the face stages is logged and still counts as
// success, keeping the people planes.
constexpr std::size_t kDetector = 640;
// Compared with the model's raw score, which can be negative and so is no 0..1 probability. A
// score of exactly -4.0 is rejected.
constexpr double kPresenceThreshold = -4.0;

struct Point2 {
  double x = 0.0, y = 0.0;
};

double distance(Point2 a, Point2 b) { return std::hypot(a.x - b.x, a.y - b.y); }

float encoded(float v) { return static_cast<float>(lq::srgb_encode(v)); }

// The fallback face box from the face-skin region of the people planes.
std::optional<FractionBox> fallback_box(const AiMaps& maps) {
  const auto box = lq::core::find_person_box(maps);
  if (!box) return std::nullopt;
  const double wm = static_cast<double>(maps.width), hm = static_cast<double>(maps.height);
  // Measured in map cells: a 10 x 7 box gives a side of 16, while a 7 x 7 box gives 11.2 and is
  // dropped below.
  const double side = 1.6 * std::max((box->x1 - box->x0) * wm, (box->y1 - box->y0) * hm);
  // Written as a negation so that a NaN side is rejected too.
  if (!(side >= 12.0)) return std::nullopt;
  const double cx = (box->x0 + box->x1) / 2.0 * wm, cy = (box->y0 + box->y1) / 2.0 * hm;
  // Square in map cells and not clamped, so the fractions may lie below 0 or above 1.
  return FractionBox{(cx - side / 2.0) / wm, (cy - side / 2.0) / hm, (cx + side / 2.0) / wm, (cy + side / 2.0) / hm};
}

// The detector's face, as a crop; none when it found nothing or failed (logged).
std::optional<FaceCrop> detect_face(AiEngine& engine, const RgbaImage& image,
                                    const std::optional<FractionBox>& fallback) {
  const std::vector<float> input = face_detector_input(image);
  // Needs a non-null face_detect, which find_faces checks. A busy detector counts as no face, so
  // the people planes' box takes over.
  auto held = engine.face_detect->lock();
  if (!held) {
    log_line("[ai] face detector: AI is busy");
    return std::nullopt;
  }
  const std::int64_t shape[] = {1, 3, 640, 640};
  auto outputs = run_model(*held->session, shape, input, "Face detector failed");
  if (!outputs) {
    log_line(fmt::format("[ai] face detector: {}", outputs.error()));
    return std::nullopt;
  }
  return best_detected_face(*outputs, image.width, image.height, fallback);
}

struct Landmarks {
  std::vector<FacePoint> points;
  std::optional<float> score;
};

// The landmark passes; the failure's text when a pass fails.
std::expected<Landmarks, std::string> landmark_passes(AiEngine& engine, const RgbaImage& image, FaceCrop crop) {
  // Held through all passes, so no other user of this session runs between them.
  auto held = engine.face->lock();
  if (!held) return std::unexpected(std::string("AI is busy"));
  const LandmarkLayout layout = landmark_layout(held->session->inputs());
  const std::size_t S = layout.size;
  const double W = static_cast<double>(image.width), H = static_cast<double>(image.height);
  const std::vector<std::int64_t> shape = layout.planar
                                              ? std::vector<std::int64_t>{1, 3, std::int64_t(S), std::int64_t(S)}
                                              : std::vector<std::int64_t>{1, std::int64_t(S), std::int64_t(S), 3};
  std::vector<float> input(3 * S * S);
  Landmarks result;
  // Each pass samples the crop, runs the model and derives the next crop from the face oval. The
  // points of the last pass run are returned; a failing pass discards the earlier ones.
  for (int pass = 1;; ++pass) {
    for (std::size_t y = 0; y < S; ++y) {
      for (std::size_t x = 0; x < S; ++x) {
        const double sd = static_cast<double>(S);
        // Samples at cell centres: with S = 256, side 512 and ox 100, x = 0 reads photo position
        // 101.
        const auto px = bilinear_pixel(image, crop.ox + (static_cast<double>(x) + 0.5) / sd * crop.side,
                                       crop.oy + (static_cast<double>(y) + 0.5) / sd * crop.side);
        for (std::size_t c = 0; c < 3; ++c) {
          const std::size_t at = layout.planar ? (c * S + y) * S + x : 3 * (y * S + x) + c;
          input[at] = encoded(px[c]);
        }
      }
    }
    auto outputs = run_model(*held->session, shape, input, "Face model failed");
    if (!outputs) return std::unexpected(outputs.error());
    const std::vector<float>* points = nullptr;
    std::optional<float> score;
    for (const auto& o : *outputs) {
      if (!o.values) continue;
      const auto& v = *o.values;
      // Outputs are told apart by size, not name: the first with at least 468 triples holds the
      // points, the first single value is the score. The pointer refers into this pass's outputs.
      if (!points && v.size() >= 1404 && v.size() % 3 == 0) points = &v;
      else if (!score && v.size() == 1) score = v[0];
    }
    if (!points) return std::unexpected(std::string("face model gave no points"));
    // At most 478 points are kept, and the third value of each triple is ignored.
    const std::size_t count = std::min<std::size_t>(points->size(), 1434) / 3;
    result.points.clear();
    for (std::size_t i = 0; i < count; ++i) {
      // Input pixels go back through the crop to photo fractions: with S = 256, side 512, ox 100
      // and W 1000, px = 128 gives 356, so 0.356.
      const double px = (*points)[3 * i], py = (*points)[3 * i + 1];
      result.points.push_back({(px * crop.side / static_cast<double>(S) + crop.ox) / W,
                               (py * crop.side / static_cast<double>(S) + crop.oy) / H});
    }
    result.score = score;
    Point2 lo{std::numeric_limits<double>::infinity(), std::numeric_limits<double>::infinity()};
    // Starts inverted. If each oval point is NaN, the side becomes minus infinity and the finite
    // test below ends the loop.
    Point2 hi{-lo.x, -lo.y};
    for (const std::size_t i : lq::core::face_mesh::face_oval) {
      const FacePoint p = i < result.points.size() ? result.points[i] : FacePoint{0.5, 0.5};
      if (std::isnan(p.x) || std::isnan(p.y)) continue;
      lo = {std::min(lo.x, p.x), std::min(lo.y, p.y)};
      hi = {std::max(hi.x, p.x), std::max(hi.y, p.y)};
    }
    const double side = 1.5 * std::max((hi.x - lo.x) * W, (hi.y - lo.y) * H);
    // Stops after the third pass, or earlier when the oval gives no usable crop of at least 8
    // photo pixels.
    if (!(std::isfinite(side) && side >= 8.0) || pass >= 3) break;
    const double cx = (lo.x + hi.x) / 2.0 * W, cy = (lo.y + hi.y) / 2.0 * H;
    crop = {cx - side / 2.0, cy - side / 2.0, side};
  }
  return result;
}

}  // namespace

std::vector<float> face_detector_input(const RgbaImage& image) {
  const double W = static_cast<double>(image.width), H = static_cast<double>(image.height);
  // Also enlarges small photos. 1280 x 960 gives 0.5 and fills 640 x 480, leaving the rows below
  // at zero.
  const double v = 640.0 / std::max(W, H);
  const std::size_t cw = std::min(lq::to_size(std::floor(v * W)), kDetector);
  const std::size_t ch = std::min(lq::to_size(std::floor(v * H)), kDetector);
  constexpr std::size_t plane = kDetector * kDetector;
  std::vector<float> input(3 * plane, 0.0f);
  lq::par::for_rows(ch, [&](std::size_t y) {
    for (std::size_t x = 0; x < cw; ++x) {
      const auto px = bilinear_pixel(image, (static_cast<double>(x) + 0.5) / v, (static_cast<double>(y) + 0.5) / v);
      const std::size_t at = y * kDetector + x;
      input[at] = static_cast<float>(lq::srgb_encode(px[2]) * 255.0);
      input[plane + at] = static_cast<float>(lq::srgb_encode(px[1]) * 255.0);
      input[2 * plane + at] = static_cast<float>(lq::srgb_encode(px[0]) * 255.0);
    }
  });
  return input;
}

// Walks three grids with cells of 8, 16 and 32 detector pixels and keeps the highest-ranked face
// over all of them. A grid lacking one of its three outputs is skipped.
std::optional<FaceCrop> best_detected_face(const std::vector<RunOutput>& outputs, std::size_t width, std::size_t height,
                                           const std::optional<FractionBox>& fallback) {
  const double W = static_cast<double>(width), H = static_cast<double>(height);
  // Must equal the scale in face_detector_input, or the points land in the wrong place in the
  // photo.
  const double v = 640.0 / std::max(W, H);
  bool found = false;
  double best_rank = 0.0, best_size = 0.0;
  Point2 best_centre;
  for (const int s : {8, 16, 32}) {
    const auto cls = output_by_name(outputs, fmt::format("cls_{}", s));
    const auto obj = output_by_name(outputs, fmt::format("obj_{}", s));
    const auto kps = output_by_name(outputs, fmt::format("kps_{}", s));
    if (!cls || !obj || !kps) continue;
    const std::size_t n = std::min(cls->size(), obj->size());
    const std::size_t cols = kDetector / static_cast<std::size_t>(s);
    for (std::size_t i = 0; i < n; ++i) {
      // NaN and infinity become 0, which puts the score below the threshold.
      const auto unit = [](float f) { return std::isfinite(f) ? std::clamp(f, 0.0f, 1.0f) : 0.0f; };
      // Geometric mean, so both values must be fairly high: 0.8 and 0.5 give 0.63 and pass, 0.9
      // and 0.3 give 0.52 and fail.
      const float score = std::sqrt(unit((*cls)[i]) * unit((*obj)[i]));
      if (score < 0.6f || kps->size() < 10 * i + 10) continue;
      // Point offsets are in cells. For s = 8 there are 80 columns, so i = 165 is column 5, row 2;
      // an x offset of 0.5 gives 5.5 * 8 = 44, or 88 photo pixels at v = 0.5.
      const double col = static_cast<double>(i % cols), row = static_cast<double>(i / cols);
      std::array<Point2, 5> p;
      for (std::size_t k = 0; k < 5; ++k)
        p[k] = {(static_cast<double>((*kps)[10 * i + 2 * k]) + col) * s / v,
                (static_cast<double>((*kps)[10 * i + 2 * k + 1]) + row) * s / v};
      const double de = distance(p[1], p[0]);
      // Half the distance between the sums is the distance between the midpoints of the first and
      // last pairs. Taking the larger of both measures still sizes a face whose first two points
      // nearly coincide.
      const double dm = distance({p[3].x + p[4].x, p[3].y + p[4].y}, {p[0].x + p[1].x, p[0].y + p[1].y}) / 2.0;
      const double size = std::max(de, dm);
      if (!(size >= 4.0)) continue;
      const Point2 c{(p[0].x + p[1].x + p[2].x + p[3].x + p[4].x) / 5.0,
                     (p[0].y + p[1].y + p[2].y + p[3].y + p[4].y) / 5.0};
      double rank = std::sqrt(size) * static_cast<double>(score);
      // With a score of at most 1, the bonus outweighs any face smaller than a million pixels, so
      // a centre inside the fallback box wins.
      if (fallback && fallback->x0 * W <= c.x && c.x < fallback->x1 * W && fallback->y0 * H <= c.y &&
          c.y < fallback->y1 * H)
        rank += 1000.0;
      // The strict comparison keeps the earlier face on a tie, and finer grids come first.
      if (!found || rank > best_rank) {
        found = true;
        best_rank = rank;
        best_size = size;
        best_centre = c;
      }
    }
  }
  if (!found) return std::nullopt;
  return FaceCrop{best_centre.x - 1.5 * best_size, best_centre.y - 1.5 * best_size, 3.0 * best_size};
}

// Pixel centres lie at half positions: x = 3.25 becomes 2.75, which is pixel 2 blended 75% towards
// pixel 3. The image needs at least one pixel, since width - 1 is unsigned.
std::array<float, 4> bilinear_pixel(const RgbaImage& image, double x, double y) {
  const double wmax = static_cast<double>(image.width - 1), hmax = static_cast<double>(image.height - 1);
  double xp = std::clamp(x - 0.5, 0.0, wmax), yp = std::clamp(y - 0.5, 0.0, hmax);
  // std::clamp lets NaN through, and converting NaN to an index is undefined, so it becomes 0
  // here.
  if (!(xp >= 0.0)) xp = 0.0;
  if (!(yp >= 0.0)) yp = 0.0;
  const std::size_t i0 = static_cast<std::size_t>(std::floor(xp)), j0 = static_cast<std::size_t>(std::floor(yp));
  const std::size_t i1 = std::min(i0 + 1, image.width - 1), j1 = std::min(j0 + 1, image.height - 1);
  const float fx = static_cast<float>(xp - static_cast<double>(i0)),
              fy = static_cast<float>(yp - static_cast<double>(j0));
  const float* r0 = image.row(j0);
  const float* r1 = image.row(j1);
  std::array<float, 4> out{};
  for (std::size_t c = 0; c < 4; ++c) {
    const float top = r0[i0 * 4 + c] + (r0[i1 * 4 + c] - r0[i0 * 4 + c]) * fx;
    const float bottom = r1[i0 * 4 + c] + (r1[i1 * 4 + c] - r1[i0 * 4 + c]) * fx;
    out[c] = top + (bottom - top) * fy;
  }
  return out;
}

LandmarkLayout landmark_layout(const std::vector<TensorInfo>& inputs) {
  // Missing or unexpected input details fall back to interleaved 256; a free dimension (-1) also
  // gives 256 below.
  if (inputs.empty() || !inputs[0].is_tensor || inputs[0].dims.size() != 4) return {false, 256};
  const auto& d = inputs[0].dims;
  const bool planar = d[1] == 3;
  const std::int64_t s = planar ? d[2] : d[1];
  return {planar, s > 0 ? static_cast<std::size_t>(s) : 256};
}

std::expected<void, std::string> find_faces(AiEngine& engine, AiMaps& maps, const RgbaImage& image) {
  std::vector<PeopleMap> list;
  auto whole = segment_people(engine.people.get(), image, {0.0, 0.0, 1.0, 1.0});
  if (!whole) return std::unexpected(whole.error());
  list.push_back(std::move(*whole));
  if (const auto person = lq::core::find_person_regions(list[0])) {
    // Widens by 12% of the box on each side: 0.2..0.7 becomes 0.14..0.76. The second run spends
    // its whole grid on the person.
    const double dw = 0.12 * (person->x1 - person->x0), dh = 0.12 * (person->y1 - person->y0);
    const FractionBox widened{std::max(person->x0 - dw, 0.0), std::max(person->y0 - dh, 0.0),
                              std::min(person->x1 + dw, 1.0), std::min(person->y1 + dh, 1.0)};
    auto boxed = segment_people(engine.people.get(), image, widened);
    if (!boxed) return std::unexpected(boxed.error());
    list.push_back(std::move(*boxed));
  }
  // Must come before fallback_box, which reads the people planes from the maps.
  lq::core::build_people_planes(maps, list, list.size());
  if (!engine.face) return {};

  const auto fallback = fallback_box(maps);
  std::optional<FaceCrop> crop;
  if (engine.face_detect) crop = detect_face(engine, image, fallback);
  // Reached when the detector is absent, busy, failed or found nothing. The box may not be square
  // in photo pixels, so the longer side is used.
  if (!crop && fallback) {
    const double W = static_cast<double>(image.width), H = static_cast<double>(image.height);
    crop = FaceCrop{fallback->x0 * W, fallback->y0 * H,
                    std::max((fallback->x1 - fallback->x0) * W, (fallback->y1 - fallback->y0) * H)};
  }
  if (!crop) {
    log_line("[ai] face: no face found (detector and people model)");
    return {};
  }
  auto marks = landmark_passes(engine, image, *crop);
  if (!marks) {
    log_line(fmt::format("[ai] face points: {}", marks.error()));
    return {};
  }
  const std::string presence = marks->score ? fmt::format("{:.2f}", *marks->score) : std::string("n/a");
  log_line(fmt::format("[ai] face: presence {} (needs > {})", presence, kPresenceThreshold));
  // A model without a score output is accepted as it is.
  if (marks->score && !(*marks->score > kPresenceThreshold)) return {};
  lq::core::build_face_maps(maps, std::move(marks->points));
  return {};
}

}  // namespace lq::ai
