// People planes: softmax of the segmentation scores and the five planes sampled from the result.
#include "lq/core/portrait/people.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <vector>

#include "lq/core/numeric.h"
#include "lq/core/par.h"
#include "lq/core/portrait/ai_maps.h"

namespace lq::core {

// Normalises class scores and turns them into five soft planes of a requested size. softmax_chunks
// works in place on runs of scores. sample_people_planes and build_people_planes both go through
// sample_people_into, which interpolates the scores inside the result's box and writes zeros
// outside it; the first returns the sampled planes as they are, the second refines them and stores
// them in the maps.
void softmax_chunks(std::span<float> values, std::size_t n) {
  if (n == 0) return;
  // A tail shorter than n stays untouched: with 8 values and n = 3, only the first 6 are
  // normalised.
  for (std::size_t start = 0; start + n <= values.size(); start += n) {
    const std::span<float> run = values.subspan(start, n);
    float m = -3.4028235e38f;
    for (const float v : run) {
      if (v > m) m = v;  // NaN is ignored
    }
    float sum = 0.0f;
    for (float& v : run) {
      // Subtracting the maximum keeps the exponents of finite scores at or below 0, so exp cannot
      // overflow. Two equal scores become 1 and 1, then 0.5 each.
      v = std::exp(v - m);
      sum += v;
    }
    // If all scores are minus infinity the sum is 0; the floor then gives zeros instead of 0/0.
    const float divisor = std::max(sum, 1e-12f);
    for (float& v : run) v /= divisor;
  }
}

namespace {

// 0 up to z = 0, 1 from z = 1, smooth between; a non-finite z gives 0.
double ramp(double z) { return smoothstep(0.0, 1.0, z); }

}  // namespace

namespace {

using PlaneTargets = std::array<float*, people_plane::count>;

// The five planes sampled from one result into `out` (W x H values each, every value written).
void sample_people_into(std::size_t W, std::size_t H, const PeopleMap* source, const PlaneTargets& out) {
  const std::size_t cells = checked_mul(W, H);
  auto zero = [&](std::size_t lo, std::size_t hi) {
    for (float* p : out) std::fill(p + lo, p + hi, 0.0f);
  };
  // A result without six scores for every cell is not sampled.
  if (!source || cells == 0 || source->width == 0 || source->height == 0 ||
      source->scores.size() / people_class_count < checked_mul(source->width, source->height)) {
    // build_people_planes passes buffers it has not filled, so this path must write every cell
    // too.
    par::for_chunks(cells, 1 << 16, zero);
    return;
  }
  const PeopleMap& s = *source;
  const FractionBox& box = s.box;
  // The first and last pixels land on 0 and 1. A one-pixel side divides by 1, which puts its pixel
  // at 0.
  const double du = static_cast<double>(W > 1 ? W - 1 : 1);
  const double dv = static_cast<double>(H > 1 ? H - 1 : 1);
  const double bw = std::max(box.x1 - box.x0, 1e-9), bh = std::max(box.y1 - box.y0, 1e-9);
  par::for_rows(H, [&](std::size_t j) {
    const double v = static_cast<double>(j) / dv;
    // Written as a negated test so that a NaN bound also leads to zeros.
    if (!(v >= box.y0 && v <= box.y1)) {
      zero(j * W, (j + 1) * W);
      return;
    }
    // With a box from 0.25 to 0.75 and 5 source rows, v = 0.5 gives 0.25 / 0.5 * 4 = 2, exactly
    // row 2.
    const double fy = (v - box.y0) / bh * static_cast<double>(s.height - 1);
    const std::size_t y0 = to_index(std::floor(fy), s.height - 1);
    // On the last source row both indices coincide, so nothing is read past the end.
    const std::size_t y1 = std::min(y0 + 1, s.height - 1);
    const double wy = fy - static_cast<double>(y0);
    for (std::size_t i = 0; i < W; ++i) {
      const std::size_t at = j * W + i;
      const double u = static_cast<double>(i) / du;
      if (!(u >= box.x0 && u <= box.x1)) {
        zero(at, at + 1);
        continue;
      }
      const double fx = (u - box.x0) / bw * static_cast<double>(s.width - 1);
      const std::size_t x0 = to_index(std::floor(fx), s.width - 1);
      const std::size_t x1 = std::min(x0 + 1, s.width - 1);
      const double wx = fx - static_cast<double>(x0);
      const float* c00 = s.scores.data() + (y0 * s.width + x0) * people_class_count;
      const float* c10 = s.scores.data() + (y0 * s.width + x1) * people_class_count;
      const float* c01 = s.scores.data() + (y1 * s.width + x0) * people_class_count;
      const float* c11 = s.scores.data() + (y1 * s.width + x1) * people_class_count;
      auto score = [&](std::size_t k) {
        const double top = c00[k] + (static_cast<double>(c10[k]) - c00[k]) * wx;
        const double bottom = c01[k] + (static_cast<double>(c11[k]) - c01[k]) * wx;
        return top + (bottom - top) * wy;
      };
      // Scores up to 0.1 give 0 and scores from 0.6 give 1; 0.35 lies halfway.
      out[people_plane::face_skin][at] = static_cast<float>(ramp((score(3) - 0.1) * 2.0));
      out[people_plane::body_skin][at] = static_cast<float>(ramp((score(2) - 0.1) * 2.0));
      out[people_plane::hair][at] = static_cast<float>(ramp((score(1) - 0.1) * 2.0));
      out[people_plane::clothes][at] = static_cast<float>(ramp((score(4) - 0.1) * 2.0));
      // The person plane is the inverse of class 0: 1 up to a score of 0.4, falling to 0 at 0.9.
      out[people_plane::person][at] = static_cast<float>(1.0 - ramp((score(0) - 0.4) * 2.0));
    }
  });
}

}  // namespace

std::vector<std::vector<float>> sample_people_planes(std::size_t W, std::size_t H, const PeopleMap* source) {
  const std::size_t cells = checked_mul(W, H);
  std::vector<std::vector<float>> planes(people_plane::count);
  PlaneTargets out;
  for (std::size_t k = 0; k < planes.size(); ++k) {
    planes[k].resize(cells);
    out[k] = planes[k].data();
  }
  sample_people_into(W, H, source, out);
  return planes;
}

void build_people_planes(AiMaps& maps, std::span<const PeopleMap> results, std::size_t count) {
  count = std::min(count, results.size());
  const std::size_t W = maps.width, H = maps.height, cells = checked_mul(W, H);
  // The sampled planes are working buffers; only the refined planes are kept.
  std::array<Floats, people_plane::count> sampled;  // kept blocks; every value is written
  PlaneTargets out;
  for (std::size_t k = 0; k < sampled.size(); ++k) {
    sampled[k].resize(cells);
    out[k] = sampled[k].data();
  }
  // Only the last of the first `count` results is sampled; with none, the null source gives zero
  // planes.
  sample_people_into(W, H, count > 0 ? &results[count - 1] : nullptr, out);
  maps.subject_depth.reset();
  // Shared by all planes: guided_filter_into keeps the guide's box means in its scratch and reuses
  // them while guide and radius stay the same.
  GuidedScratch scratch;
  std::vector<Floats> planes = unset_planes(people_plane::count, cells);
  for (std::size_t k = 0; k < planes.size(); ++k)
    refine_ai_plane_into(maps, sampled[k], W, H, 0.0002, scratch, planes[k]);
  // Replaced only after the last refinement, because each one still takes `maps` as input.
  maps.people = std::move(planes);
}

}  // namespace lq::core
