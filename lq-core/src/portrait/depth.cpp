// Depth regions: the far plane (sky), enclosed near regions folded into it, and the nearness.
#include "lq/core/portrait/depth.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <vector>

#include "lq/core/numeric.h"
#include "lq/core/portrait/ai_maps.h"

namespace lq::core {

// The levels are order statistics of the finite values: the 1 % and 99.5 % ranks, so a few extreme
// values cannot set the range. With 1001 finite values these are sorted positions 10 and 995. When
// nothing is finite the default levels come back unchanged.
DepthLevels depth_levels(std::span<const float> values) {
  std::vector<float> finite;
  finite.reserve(values.size());
  for (const float v : values) {
    // NaN has no place in an ordering, and nth_element needs a consistent one.
    if (std::isfinite(v)) finite.push_back(v);
  }
  DepthLevels levels;
  if (finite.empty()) return levels;
  const double last = static_cast<double>(finite.size() - 1);
  auto at = [&](double fraction) {
    const auto it = finite.begin() + static_cast<std::ptrdiff_t>(to_size(fraction * last));
    // Each call reorders `finite` but keeps its contents, so the second rank is still right after
    // the first call.
    std::nth_element(finite.begin(), it, finite.end());
    return static_cast<double>(*it);
  };
  levels.lo = at(0.01);
  // The floor keeps hi above zero, which gives the far ramp in add_depth_maps a width even for an
  // all-zero plane.
  levels.hi = std::max(at(0.995), 0.000001);
  return levels;
}

namespace {

// Near regions that touch neither side nor the bottom edge become far (F = 1).
void fold_enclosed_regions(std::vector<float>& far, std::size_t w, std::size_t h) {
  const std::size_t n = far.size();
  std::vector<std::uint8_t> near(n), visited(n, 0);
  // Nearness is fixed before the search starts, so cells folded into the far plane later do not
  // change which regions exist.
  for (std::size_t i = 0; i < n; ++i) near[i] = far[i] < 0.5f;
  std::vector<std::size_t> region, stack;
  for (std::size_t start = 0; start < n; ++start) {
    if (!near[start] || visited[start]) continue;
    region.clear();
    bool touches = false;
    // Cells are marked when pushed, not when popped, so a cell reached from several neighbours
    // enters the stack and the region once.
    visited[start] = 1;
    stack.push_back(start);
    while (!stack.empty()) {
      const std::size_t i = stack.back();
      stack.pop_back();
      region.push_back(i);
      const std::size_t x = i % w, y = i / w;
      // The top row is left out on purpose: a region touching only the top edge still counts as
      // enclosed and becomes far.
      if (x == 0 || x == w - 1 || y == h - 1) touches = true;
      auto visit = [&](std::size_t j) {
        if (near[j] && !visited[j]) {
          visited[j] = 1;
          stack.push_back(j);
        }
      };
      if (x > 0) visit(i - 1);
      if (x + 1 < w) visit(i + 1);
      if (y > 0) visit(i - w);
      if (y + 1 < h) visit(i + w);
    }
    if (!touches) {
      for (const std::size_t i : region) far[i] = 1.0f;
    }
  }
}

}  // namespace

void add_depth_maps(AiMaps& maps, const Plane& output) {
  const std::size_t dw = output.width, dh = output.height;
  // The output may hold fewer values than its dimensions promise; n then falls short of dw * dh.
  const std::span<const float> d(output.data.data(), std::min(output.data.size(), checked_mul(dw, dh)));
  const std::size_t n = d.size();
  const DepthLevels levels = depth_levels(d);

  std::vector<float> far(n);
  // With hi = 2 the ramp runs from 0.02 to 0.1, so a value of 0.06 is half far.
  const double a = 0.01 * levels.hi, b = 0.05 * levels.hi;
  // Below 1 % of hi fully far, above 5 % not far; a non-finite value is far.
  for (std::size_t i = 0; i < n; ++i) far[i] = static_cast<float>(1.0 - smoothstep(a, b, d[i]));
  // Folding steps between rows by index, so it runs only on a complete grid.
  if (n > 0 && n == dw * dh) fold_enclosed_regions(far, dw, dh);

  std::size_t far_count = 0;
  for (const float f : far) far_count += f > 0.5f;
  // Counted after folding, so folded regions add to the share. Of 10000 cells, 19 far ones are
  // cleared and 20 are kept. Clearing must precede the weights below, which are scaled by 1 - far.
  if (n > 0 && static_cast<double>(far_count) / static_cast<double>(n) < 0.002) std::fill(far.begin(), far.end(), 0.0f);

  std::vector<float> weight(n);
  const double range = std::max(levels.hi - levels.lo, 0.000001);
  for (std::size_t i = 0; i < n; ++i) {
    // The square root lifts the middle of the range: a quarter of the way from lo to hi weighs 0.5
    // where the cell is not far.
    const double s = clamp01((static_cast<double>(d[i]) - levels.lo) / range);
    weight[i] = static_cast<float>((1.0 - far[i]) * std::sqrt(s));
  }

  maps.subject_depth.reset();
  GuidedScratch scratch;
  auto planes = unset_planes(2, checked_mul(maps.width, maps.height));
  refine_ai_plane_into(maps, weight, dw, dh, 0.001, scratch, planes[0]);
  refine_ai_plane_into(maps, far, dw, dh, 0.001, scratch, planes[1]);
  maps.depth = std::move(planes[0]);
  maps.sky = std::move(planes[1]);
}

}  // namespace lq::core
