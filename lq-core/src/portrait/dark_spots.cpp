// Dark-spot response: line closings in four directions, the smallest minus the cell's value.
#include <algorithm>
#include <cmath>
#include <limits>
#include <vector>

#include "lq/core/numeric.h"
#include "lq/core/par.h"
#include "lq/core/portrait/face_reading.h"

namespace lq::core {
namespace {

// Running extreme over the cells within k of each cell of a line, clipped at its ends.
template <class Pick>
void running(const std::vector<float>& in, std::vector<float>& out, std::size_t k, Pick pick) {
  const std::size_t n = in.size();
  out.resize(n);
  for (std::size_t i = 0; i < n; ++i) {
    const std::size_t lo = i > k ? i - k : 0;
    const std::size_t hi = std::min(i + k, n - 1);
    float m = in[lo];
    for (std::size_t j = lo + 1; j <= hi; ++j) m = pick(m, in[j]);
    out[i] = m;
  }
}

}  // namespace

std::vector<float> dark_spot_response(std::span<const float> values, std::size_t width, std::size_t height,
                                      std::size_t k) {
  const std::size_t cells = checked_mul(width, height);
  check(values.size() >= cells, "dark_spot_response: fewer values than cells");
  std::vector<float> out(cells, std::numeric_limits<float>::infinity());
  if (cells == 0) return out;
  k = std::min(k, std::max(width, height));
  const auto max_of = [](float a, float b) { return std::fmax(a, b); };
  const auto min_of = [](float a, float b) { return std::fmin(a, b); };

  // A line starts at (x, y) and steps by (dx, dy) until it leaves the grid. Lines of one
  // direction never share a cell, so they run in parallel.
  struct Start {
    std::size_t x, y;
  };
  auto run_direction = [&](std::ptrdiff_t dx, std::ptrdiff_t dy, const std::vector<Start>& starts) {
    par::for_chunks(starts.size(), 16, [&](std::size_t b, std::size_t e) {
      std::vector<float> line, dilated, closed;
      std::vector<std::size_t> index;
      for (std::size_t s = b; s < e; ++s) {
        line.clear();
        index.clear();
        std::ptrdiff_t x = static_cast<std::ptrdiff_t>(starts[s].x), y = static_cast<std::ptrdiff_t>(starts[s].y);
        while (x >= 0 && y >= 0 && x < static_cast<std::ptrdiff_t>(width) && y < static_cast<std::ptrdiff_t>(height)) {
          const std::size_t i = static_cast<std::size_t>(y) * width + static_cast<std::size_t>(x);
          index.push_back(i);
          line.push_back(values[i]);
          x += dx;
          y += dy;
        }
        running(line, dilated, k, max_of);
        running(dilated, closed, k, min_of);
        for (std::size_t j = 0; j < index.size(); ++j) {
          const float d = closed[j] - line[j];
          if (d < out[index[j]]) out[index[j]] = d;
        }
      }
    });
  };
  std::vector<Start> rows, columns, down_right, down_left;
  for (std::size_t y = 0; y < height; ++y) rows.push_back({0, y});
  for (std::size_t x = 0; x < width; ++x) columns.push_back({x, 0});
  for (std::size_t x = 0; x < width; ++x) down_right.push_back({x, 0});
  for (std::size_t y = 1; y < height; ++y) down_right.push_back({0, y});
  for (std::size_t x = 0; x < width; ++x) down_left.push_back({x, 0});
  for (std::size_t y = 1; y < height; ++y) down_left.push_back({width - 1, y});
  run_direction(1, 0, rows);
  run_direction(0, 1, columns);
  run_direction(1, 1, down_right);
  run_direction(-1, 1, down_left);
  return out;
}

}  // namespace lq::core
