// Depth regions: the far plane (sky), enclosed near regions folded into it, and the nearness.
#include "lq/core/portrait/depth.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <span>
#include <vector>

#include "lq/core/numeric.h"
#include "lq/core/par.h"
#include "lq/core/portrait/ai_maps.h"

namespace lq::core {

DepthLevels depth_levels(std::span<const float> values) {
  std::vector<float> finite;
  finite.reserve(values.size());
  for (const float v : values) {
    if (std::isfinite(v)) finite.push_back(v);
  }
  DepthLevels levels;
  if (finite.empty()) return levels;
  const double last = static_cast<double>(finite.size() - 1);
  auto at = [&](double fraction) {
    const auto it = finite.begin() + static_cast<std::ptrdiff_t>(to_size(fraction * last));
    std::nth_element(finite.begin(), it, finite.end());
    return static_cast<double>(*it);
  };
  levels.lo = at(0.01);
  levels.hi = std::max(at(0.995), 0.000001);
  return levels;
}

namespace {

// Near regions that touch neither side nor the bottom edge become far (F = 1). A region touches
// them exactly when it holds one of their pixels, so the near pixels joined (4-connected) to a
// near pixel of those edges stay, and every other near pixel is folded.
void fold_enclosed_regions(std::span<float> far, std::size_t w, std::size_t h) {
  const std::size_t n = far.size();
  enum : std::uint8_t { kFar = 0, kNear = 1, kJoined = 2 };
  Bytes state(n);  // every value is set
  par::for_chunks(n, 1 << 15, [&](std::size_t lo, std::size_t hi) {
    for (std::size_t i = lo; i < hi; ++i) state[i] = far[i] < 0.5f ? kNear : kFar;
  });
  std::vector<std::size_t> stack;
  auto join = [&](std::size_t i) {
    if (state[i] == kNear) {
      state[i] = kJoined;
      stack.push_back(i);
    }
  };
  for (std::size_t y = 0; y < h; ++y) {
    join(y * w);
    join(y * w + w - 1);
  }
  for (std::size_t x = 0; x < w; ++x) join((h - 1) * w + x);
  while (!stack.empty()) {
    const std::size_t i = stack.back();
    stack.pop_back();
    const std::size_t x = i % w, y = i / w;
    if (x > 0) join(i - 1);
    if (x + 1 < w) join(i + 1);
    if (y > 0) join(i - w);
    if (y + 1 < h) join(i + w);
  }
  par::for_chunks(n, 1 << 15, [&](std::size_t lo, std::size_t hi) {
    for (std::size_t i = lo; i < hi; ++i) {
      if (state[i] == kNear) far[i] = 1.0f;
    }
  });
}

}  // namespace

void add_depth_maps(AiMaps& maps, const Plane& output) {
  const std::size_t dw = output.width, dh = output.height;
  const std::span<const float> d(output.data.data(), std::min(output.data.size(), checked_mul(dw, dh)));
  const std::size_t n = d.size();
  const DepthLevels levels = depth_levels(d);

  Floats far(n);  // every value is set
  const double a = 0.01 * levels.hi, b = 0.05 * levels.hi;
  // Below 1 % of hi fully far, above 5 % not far; a non-finite value is far.
  par::for_chunks(n, 1 << 15, [&](std::size_t lo, std::size_t hi) {
    for (std::size_t i = lo; i < hi; ++i) far[i] = static_cast<float>(1.0 - smoothstep(a, b, d[i]));
  });
  if (n > 0 && n == dw * dh) fold_enclosed_regions(far, dw, dh);

  std::size_t far_count = 0;
  for (const float f : far) far_count += f > 0.5f;
  if (n > 0 && static_cast<double>(far_count) / static_cast<double>(n) < 0.002) std::fill(far.begin(), far.end(), 0.0f);

  Floats weight(n);  // every value is set
  const double range = std::max(levels.hi - levels.lo, 0.000001);
  par::for_chunks(n, 1 << 15, [&](std::size_t lo, std::size_t hi) {
    for (std::size_t i = lo; i < hi; ++i) {
      const double s = clamp01((static_cast<double>(d[i]) - levels.lo) / range);
      weight[i] = static_cast<float>((1.0 - far[i]) * std::sqrt(s));
    }
  });

  maps.subject_depth.reset();
  GuidedScratch scratch;
  auto planes = unset_planes(2, checked_mul(maps.width, maps.height));
  refine_ai_plane_into(maps, weight, dw, dh, 0.001, scratch, planes[0]);
  refine_ai_plane_into(maps, far, dw, dh, 0.001, scratch, planes[1]);
  maps.depth = std::move(planes[0]);
  maps.sky = std::move(planes[1]);
}

}  // namespace lq::core
