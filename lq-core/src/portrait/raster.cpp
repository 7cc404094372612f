// Raster operations of the AI maps: resampling, box means, the guided filter, polygon fill.
#include "lq/core/portrait/raster.h"

#include <algorithm>
#include <bit>
#include <cstdint>
#include <cmath>
#include <fmt/format.h>
#include <limits>

#include "lq/core/numeric.h"
#include "lq/core/par.h"

namespace lq::core {
namespace {

void check_plane(std::size_t length, std::size_t width, std::size_t height, const char* what) {
  if (length < checked_mul(width, height)) {
    panic(fmt::format("{}: {} values are fewer than {}x{}", what, length, width, height));
  }
}

// One axis of an area-averaging resize: the source span [lo, hi) of output index i.
struct AreaSpan {
  std::size_t lo, hi;
};
std::vector<AreaSpan> area_spans(std::size_t source, std::size_t target) {
  const double scale = static_cast<double>(source) / static_cast<double>(target);
  std::vector<AreaSpan> spans(target);
  for (std::size_t i = 0; i < target; ++i) {
    const std::size_t hi = std::min(source, to_size(std::ceil(static_cast<double>(i + 1) * scale)));
    const std::size_t lo = std::min(to_size(std::floor(static_cast<double>(i) * scale)), hi - 1);
    spans[i] = {lo, hi};
  }
  return spans;
}

// One axis of a bilinear resize: the two source indices and the weight of the second.
struct LinearTap {
  std::size_t i0, i1;
  double f;
};
std::vector<LinearTap> linear_taps(std::size_t source, std::size_t target) {
  const double scale = static_cast<double>(source) / static_cast<double>(target);
  std::vector<LinearTap> taps(target);
  for (std::size_t i = 0; i < target; ++i) {
    const double pos = std::max((static_cast<double>(i) + 0.5) * scale - 0.5, 0.0);
    const std::size_t i0 = to_index(std::floor(pos), source - 1);
    taps[i] = {i0, std::min(i0 + 1, source - 1), pos - static_cast<double>(i0)};
  }
  return taps;
}

// Where a resize writes its rows: `row(j)` gives the n * channels values of output row j and
// `done(j, values)` follows once they are written. Rows are written on the pool's threads.
struct IntoBuffer {
  float* out;
  std::size_t row_values;
  float* row(std::size_t j) const { return out + j * row_values; }
  void done(std::size_t, const float*) const {}
};
struct ToCallback {
  std::size_t row_values;
  const std::function<void(std::size_t, std::span<const float>)>& callback;
  float* row(std::size_t) const {
    thread_local std::vector<float> scratch;
    scratch.resize(row_values);
    return scratch.data();
  }
  void done(std::size_t j, const float* values) const { callback(j, {values, row_values}); }
};

// Resizes `channels` interleaved channels at once; every channel gets exactly the arithmetic of
// a single-plane resize.
template <std::size_t channels, class Sink>
void resize_channels(const float* src, std::size_t a, std::size_t b, const Sink& sink, std::size_t n, std::size_t m) {
  const double sx = static_cast<double>(a) / static_cast<double>(n);
  const double sy = static_cast<double>(b) / static_cast<double>(m);
  if (sx > 1.0 || sy > 1.0) {
    const auto xs = area_spans(a, n);
    const auto ys = area_spans(b, m);
    par::for_rows(m, [&](std::size_t j) {
      const AreaSpan ry = ys[j];
      float* out = sink.row(j);
      double sum[channels];
      for (std::size_t i = 0; i < n; ++i) {
        const AreaSpan rx = xs[i];
        std::fill_n(sum, channels, 0.0);
        for (std::size_t y = ry.lo; y < ry.hi; ++y) {
          const float* row = src + (y * a + rx.lo) * channels;
          for (std::size_t x = 0; x < rx.hi - rx.lo; ++x) {
            for (std::size_t c = 0; c < channels; ++c) sum[c] += row[x * channels + c];
          }
        }
        const double count = static_cast<double>((ry.hi - ry.lo) * (rx.hi - rx.lo));
        float* o = out + i * channels;
        for (std::size_t c = 0; c < channels; ++c) o[c] = static_cast<float>(sum[c] / count);
      }
      sink.done(j, out);
    });
    return;
  }
  const auto xs = linear_taps(a, n);
  const auto ys = linear_taps(b, m);
  par::for_rows(m, [&](std::size_t j) {
    const LinearTap ty = ys[j];
    const float* r0 = src + ty.i0 * a * channels;
    const float* r1 = src + ty.i1 * a * channels;
    float* out = sink.row(j);
    for (std::size_t i = 0; i < n; ++i) {
      const LinearTap tx = xs[i];
      float* o = out + i * channels;
      for (std::size_t c = 0; c < channels; ++c) {
        const double v00 = r0[tx.i0 * channels + c], v10 = r0[tx.i1 * channels + c];
        const double v01 = r1[tx.i0 * channels + c], v11 = r1[tx.i1 * channels + c];
        const double top = v00 + (v10 - v00) * tx.f;
        const double bottom = v01 + (v11 - v01) * tx.f;
        o[c] = static_cast<float>(top + (bottom - top) * ty.f);
      }
    }
    sink.done(j, out);
  });
}

// The channel count is a constant of each version, so the per-pixel sums stay in registers;
// every channel gets exactly the arithmetic of a single-plane resize.
void resize_interleaved(const float* src, std::size_t a, std::size_t b, std::size_t channels, float* out, std::size_t n,
                        std::size_t m) {
  if (channels == 4) resize_channels<4>(src, a, b, IntoBuffer{out, n * 4}, n, m);
  else resize_channels<1>(src, a, b, IntoBuffer{out, n}, n, m);
}

}  // namespace

void resize_plane_into(std::span<const float> values, std::size_t a, std::size_t b, std::size_t n, std::size_t m,
                       std::span<float> out) {
  check(out.size() == checked_mul(n, m), "resize_plane: the target's size does not match");
  if (out.empty()) return;
  check(a > 0 && b > 0, "resize_plane: the source has a zero side");
  check_plane(values.size(), a, b, "resize_plane");
  resize_interleaved(values.data(), a, b, 1, out.data(), n, m);
}

std::vector<float> resize_plane(std::span<const float> values, std::size_t a, std::size_t b, std::size_t n,
                                std::size_t m) {
  std::vector<float> out(checked_mul(n, m), 0.0f);
  resize_plane_into(values, a, b, n, m, out);
  return out;
}

Floats resize_image_to(const RgbaImage& image, std::size_t width, std::size_t height) {
  Floats out(checked_mul(width, height, 4));
  if (out.empty()) return out;
  check_plane(image.pixels.size() / 4, image.width, image.height, "resize_image_to");
  resize_interleaved(image.pixels.data(), image.width, image.height, 4, out.data(), width, height);
  return out;
}

void resize_image_rows(const RgbaImage& image, std::size_t width, std::size_t height,
                       const std::function<void(std::size_t, std::span<const float>)>& row) {
  if (checked_mul(width, height, 4) == 0) return;
  check_plane(image.pixels.size() / 4, image.width, image.height, "resize_image_rows");
  resize_channels<4>(image.pixels.data(), image.width, image.height, ToCallback{width * 4, row}, width, height);
}

void box_blur_window(const PlaneWindow& window, std::size_t width, std::size_t height, std::size_t r,
                     std::span<float> out, Floats* scratch) {
  check_plane(out.size(), width, height, "box_blur_window");
  const PlaneWindow& in = window;
  if (in.x0 >= in.x1 || in.y0 >= in.y1) return;
  check(in.x1 <= width && in.y1 <= height, "box_blur_window: the window leaves the grid");
  r = std::min(r, std::max(width, height));  // a wider window reaches nothing more
  // Output columns and rows whose windows reach the input window; all others stay 0.
  const std::size_t ox0 = in.x0 > r ? in.x0 - r : 0, ox1 = std::min(in.x1 + r, width);
  const std::size_t oy0 = in.y0 > r ? in.y0 - r : 0, oy1 = std::min(in.y1 + r, height);
  const std::size_t ow = ox1 - ox0, rows = in.y1 - in.y0;
  Floats local;
  Floats& across = scratch ? *scratch : local;
  across.resize(checked_mul(ow, rows));
  // Rows: each output sums its window from the left in single precision, exactly as a direct
  // sum over the clamped window; a zero-padded line makes every window 2r + 1 long (adding a
  // zero changes no sum), so the sums run for many outputs at once.
  par::for_chunks(rows, 8, [&](std::size_t lo, std::size_t hi) {
    std::vector<float> line(ow + 2 * r), acc(ow);
    for (std::size_t k = lo; k < hi; ++k) {
      // line[p] holds column ox0 + p - r.
      std::fill(line.begin(), line.end(), 0.0f);
      std::copy_n(in.values + k * in.stride, in.x1 - in.x0,
                  line.begin() + static_cast<std::ptrdiff_t>(in.x0 - ox0 + r));
      std::fill(acc.begin(), acc.end(), 0.0f);
      for (std::size_t j = 0; j <= 2 * r; ++j) {
        const float* src = line.data() + j;
        for (std::size_t i = 0; i < ow; ++i) acc[i] += src[i];
      }
      float* o = across.data() + k * ow;
      for (std::size_t i = 0; i < ow; ++i) {
        const std::size_t x = ox0 + i;
        const std::size_t c0 = x > r ? x - r : 0, c1 = std::min(x + r + 1, width);
        o[i] = acc[i] / static_cast<float>(c1 - c0);
      }
    }
  });
  // Columns: the rows of a window in order from the top; rows outside the input window add zeros.
  par::for_rows(oy1 - oy0, [&](std::size_t j) {
    const std::size_t y = oy0 + j;
    const std::size_t lo = y > r ? y - r : 0, hi = std::min(y + r + 1, height);
    const std::size_t k0 = std::max(lo, in.y0), k1 = std::min(hi, in.y1);
    float* o = out.data() + y * width + ox0;
    for (std::size_t k = k0; k < k1; ++k) {
      const float* row = across.data() + (k - in.y0) * ow;
      for (std::size_t i = 0; i < ow; ++i) o[i] += row[i];
    }
    const float n = static_cast<float>(hi - lo);
    for (std::size_t i = 0; i < ow; ++i) o[i] /= n;
  });
}

std::vector<float> box_blur_mask(std::span<const float> values, std::size_t width, std::size_t height, std::size_t r,
                                 Floats* scratch) {
  const std::size_t count = checked_mul(width, height);
  check_plane(values.size(), width, height, "box_blur_mask");
  std::vector<float> out(count);
  // The window of values that are not zero (NaN counts as not zero).
  std::vector<std::size_t> first(height, width), last(height, 0);
  par::for_rows(height, [&](std::size_t y) {
    const float* row = values.data() + y * width;
    std::size_t x = 0;
    while (x < width && row[x] == 0.0f) ++x;
    if (x == width) return;
    first[y] = x;
    std::size_t e = width;
    while (row[e - 1] == 0.0f) --e;
    last[y] = e;
  });
  PlaneWindow window{values.data(), width, width, height, 0, 0};
  for (std::size_t y = 0; y < height; ++y) {
    if (first[y] >= last[y]) continue;
    window.x0 = std::min(window.x0, first[y]);
    window.x1 = std::max(window.x1, last[y]);
    window.y0 = std::min(window.y0, y);
    window.y1 = y + 1;
  }
  if (window.x0 >= window.x1) return out;
  window.values = values.data() + window.y0 * width + window.x0;
  box_blur_window(window, width, height, r, out, scratch);
  return out;
}

namespace {

// The clamped box mean of value(i) over the w x h grid into out, through a summed-area table with
// a leading row and column of zeros: row prefix sums first (rows in parallel), then each table row
// is the one above plus the row's prefix sums, exactly the recurrence S(x+1, y+1) = S(x+1, y) +
// (sum of row y up to x).
// Every value is read while the table is built, before `out` is written: out may be the source.
template <class Value, class Table>
void box_means_into(Value value, std::size_t width, std::size_t height, std::size_t r, Table& table, double* out) {
  r = std::min(r, std::max(width, height));  // a wider window reaches nothing more
  const std::size_t sw = width + 1;
  table.resize(checked_mul(sw, height + 1));
  std::fill_n(table.begin(), sw, 0.0);
  // Each row's running sum is a chain of dependent additions: four rows advance side by side so
  // that their chains overlap (every row still sums from the left).
  par::for_chunks(height, 16, [&](std::size_t lo, std::size_t hi) {
    std::size_t y = lo;
    for (; y + 4 <= hi; y += 4) {
      double* t0 = table.data() + (y + 1) * sw;
      double* t1 = t0 + sw;
      double* t2 = t1 + sw;
      double* t3 = t2 + sw;
      t0[0] = t1[0] = t2[0] = t3[0] = 0.0;
      double s0 = 0.0, s1 = 0.0, s2 = 0.0, s3 = 0.0;
      const std::size_t i0 = y * width;
      for (std::size_t x = 0; x < width; ++x) {
        s0 += value(i0 + x);
        s1 += value(i0 + width + x);
        s2 += value(i0 + 2 * width + x);
        s3 += value(i0 + 3 * width + x);
        t0[x + 1] = s0;
        t1[x + 1] = s1;
        t2[x + 1] = s2;
        t3[x + 1] = s3;
      }
    }
    for (; y < hi; ++y) {
      double* t = table.data() + (y + 1) * sw;
      double sum = 0.0;
      t[0] = 0.0;
      for (std::size_t x = 0; x < width; ++x) {
        sum += value(y * width + x);
        t[x + 1] = sum;
      }
    }
  });
  // Columns are independent: bands of columns run in parallel, each walking down the rows.
  par::for_chunks(width, 64, [&](std::size_t lo, std::size_t hi) {
    for (std::size_t y = 1; y <= height; ++y) {
      double* t = table.data() + y * sw + 1;
      const double* above = t - sw;
      for (std::size_t x = lo; x < hi; ++x) t[x] = above[x] + t[x];
    }
  });
  par::for_rows(height, [&](std::size_t y) {
    const std::size_t r0 = y > r ? y - r : 0;
    const std::size_t r1 = std::min(y + r + 1, height);
    const double* t0 = table.data() + r0 * sw;
    const double* t1 = table.data() + r1 * sw;
    double* o = out + y * width;
    auto edge = [&](std::size_t x) {
      const std::size_t c0 = x > r ? x - r : 0;
      const std::size_t c1 = std::min(x + r + 1, width);
      const double area = static_cast<double>((c1 - c0) * (r1 - r0));
      o[x] = (t1[c1] - t0[c1] - t1[c0] + t0[c0]) / area;
    };
    // Where the whole window width fits, the area is the same for the row: one simple loop.
    const std::size_t inner0 = std::min(r, width);
    const std::size_t inner1 = width > r ? std::max(width - r, inner0) : inner0;
    for (std::size_t x = 0; x < inner0; ++x) edge(x);
    const double area = static_cast<double>((2 * r + 1) * (r1 - r0));
    for (std::size_t x = inner0; x < inner1; ++x) {
      o[x] = (t1[x + r + 1] - t0[x + r + 1] - t1[x - r] + t0[x - r]) / area;
    }
    for (std::size_t x = inner1; x < width; ++x) edge(x);
  });
}

}  // namespace

std::vector<double> box_means(std::span<const double> values, std::size_t width, std::size_t height, std::size_t r) {
  const std::size_t count = checked_mul(width, height);
  check_plane(values.size(), width, height, "box_means");
  std::vector<double> out(count);
  if (count == 0) return out;
  std::vector<double> table;
  box_means_into([&](std::size_t i) { return values[i]; }, width, height, r, table, out.data());
  return out;
}

std::vector<Floats> unset_planes(std::size_t count, std::size_t cells) {
  std::vector<Floats> planes;
  planes.reserve(count);
  for (std::size_t k = 0; k < count; ++k) planes.emplace_back(cells);
  return planes;
}

std::vector<float> guided_filter(std::span<const float> guide, std::span<const float> input, std::size_t width,
                                 std::size_t height, std::size_t r, double eps, GuidedScratch* scratch) {
  std::vector<float> out(checked_mul(width, height));
  GuidedScratch local;
  guided_filter_into(guide, input, width, height, r, eps, scratch ? *scratch : local, out);
  return out;
}

void guided_filter_into(std::span<const float> guide, std::span<const float> input, std::size_t width,
                        std::size_t height, std::size_t r, double eps, GuidedScratch& s, std::span<float> out) {
  const std::size_t count = checked_mul(width, height);
  check_plane(guide.size(), width, height, "guided_filter");
  check_plane(input.size(), width, height, "guided_filter");
  check(out.size() == count, "guided_filter: the target's size does not match");
  const auto I = [&](std::size_t i) { return static_cast<double>(guide[i]); };
  const auto P = [&](std::size_t i) { return static_cast<double>(input[i]); };
  const bool same_guide = s.guide_r == r && s.guide.size() == count && s.mean_i.size() == count &&
                          s.mean_ii.size() == count &&
                          std::equal(s.guide.begin(), s.guide.end(), guide.begin(), [](float x, float y) {
                            return std::bit_cast<std::uint32_t>(x) == std::bit_cast<std::uint32_t>(y);
                          });
  if (!same_guide) {
    s.guide.clear();
    s.mean_i.resize(count);
    s.mean_ii.resize(count);
    box_means_into(I, width, height, r, s.table, s.mean_i.data());
    box_means_into([&](std::size_t i) { return I(i) * I(i); }, width, height, r, s.table, s.mean_ii.data());
    s.guide.assign(guide.begin(), guide.begin() + static_cast<std::ptrdiff_t>(count));
    s.guide_r = r;
  }
  s.a.resize(count);
  s.b.resize(count);
  box_means_into(P, width, height, r, s.table, s.b.data());                                           // mean_p
  box_means_into([&](std::size_t i) { return I(i) * P(i); }, width, height, r, s.table, s.a.data());  // mean_Ip
  par::for_chunks(count, 1 << 14, [&](std::size_t lo, std::size_t hi) {
    for (std::size_t k = lo; k < hi; ++k) {
      const double mi = s.mean_i[k], mp = s.b[k];
      const double ak = (s.a[k] - mi * mp) / (s.mean_ii[k] - mi * mi + eps);
      s.a[k] = ak;
      s.b[k] = mp - ak * mi;
    }
  });
  box_means_into([&](std::size_t i) { return s.a[i]; }, width, height, r, s.table, s.a.data());  // mean_a
  box_means_into([&](std::size_t i) { return s.b[i]; }, width, height, r, s.table, s.b.data());  // mean_b
  par::for_chunks(count, 1 << 14, [&](std::size_t lo, std::size_t hi) {
    for (std::size_t k = lo; k < hi; ++k) out[k] = static_cast<float>(s.a[k] * I(k) + s.b[k]);
  });
}

void for_each_polygon_span(std::span<const PolygonPoint> points, std::size_t width, std::size_t height,
                           const std::function<void(std::size_t, std::size_t, std::size_t)>& span) {
  if (points.size() < 3 || width == 0 || height == 0) return;
  double min_y = std::numeric_limits<double>::infinity();
  double max_y = -std::numeric_limits<double>::infinity();
  for (const PolygonPoint& p : points) {
    if (p.y < min_y) min_y = p.y;  // NaN compares false and is skipped
    if (p.y > max_y) max_y = p.y;
  }
  const std::size_t first = to_size(std::floor(min_y));
  const double top = std::ceil(max_y);
  if (!(top >= 0.0)) return;
  const std::size_t last = std::min(to_size(top), height - 1);
  std::vector<double> crossings;
  for (std::size_t y = first; y <= last; ++y) {
    const double yc = static_cast<double>(y) + 0.5;
    crossings.clear();
    for (std::size_t j = 0; j < points.size(); ++j) {
      const PolygonPoint& pj = points[j];
      const PolygonPoint& pk = points[j + 1 < points.size() ? j + 1 : 0];
      if ((pj.y <= yc) == (pk.y <= yc)) continue;
      const double x = (yc - pj.y) / (pk.y - pj.y) * (pk.x - pj.x) + pj.x;
      if (!std::isnan(x)) crossings.push_back(x);  // a NaN vertex gives no crossing (and no unordered sort)
    }
    std::sort(crossings.begin(), crossings.end());
    for (std::size_t c = 0; c + 1 < crossings.size(); c += 2) {
      const std::size_t x0 = to_size(std::round(std::max(crossings[c], 0.0)));
      const std::size_t x1 = std::min(to_size(std::round(crossings[c + 1])), width);
      if (x0 < x1) span(y, x0, x1);
    }
  }
}

std::vector<float> fill_polygon_mask(std::span<const PolygonPoint> points, std::size_t width, std::size_t height) {
  std::vector<float> out(checked_mul(width, height), 0.0f);
  for_each_polygon_span(points, width, height, [&](std::size_t y, std::size_t x0, std::size_t x1) {
    std::fill(out.begin() + static_cast<std::ptrdiff_t>(y * width + x0),
              out.begin() + static_cast<std::ptrdiff_t>(y * width + x1), 1.0f);
  });
  return out;
}

}  // namespace lq::core
