// Dust spot detection: small, soft, nearly grey dips below the local background (a 21 x 21
// median of luma), found by region growing on the smoothed ratio to that background and kept
// when their surroundings are smooth.
#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <optional>

#include "lq/core/par.h"
#include "lq/core/restore/dust.h"
#include "restore_internal.h"

namespace lq::core {
namespace {

// Finds dust spots by comparing each pixel with its local background. find_dust_spots shrinks a
// large picture, divides luma by the median background from MedianRows, smooths that ratio and
// grows regions of low values. judge_region measures each region against a band around it and
// returns a scored candidate or none. The label grid links the two: a region must be fully
// labelled before it is judged, because the band is measured from its labels. Candidates are then
// taken from the best score down, skipping those too close to a spot already kept.
constexpr std::size_t kMaxLongSide = 1400;
constexpr std::size_t kMinSide = 32;
// The window reaches 10 pixels each way, so it is 21 wide and holds up to 441 values. At the
// borders it is clipped, not padded.
constexpr std::size_t kWindowHalf = 10;
// One limit serves for both starting and growing a region: the smoothed ratio must be more than
// 1.5 percent below the background.
constexpr double kSeed = 0.985;

// u and v are the centre as fractions of width and height, and r is a fraction of the longer side,
// so a candidate does not depend on the working scale.
struct Candidate {
  double score, u, v, r;
};

// Median of the clipped window using the caller's buffer of keys.
double window_median_keys(std::span<const std::int64_t> keys, std::size_t w, std::size_t h, std::size_t x,
                          std::size_t y, std::vector<std::int64_t>& buffer) {
  const std::size_t x0 = x >= kWindowHalf ? x - kWindowHalf : 0, x1 = std::min(x + kWindowHalf, w - 1);
  const std::size_t y0 = y >= kWindowHalf ? y - kWindowHalf : 0, y1 = std::min(y + kWindowHalf, h - 1);
  buffer.clear();
  for (std::size_t yy = y0; yy <= y1; ++yy) {
    const std::int64_t* row = keys.data() + yy * w;
    buffer.insert(buffer.end(), row + x0, row + x1 + 1);
  }
  // Takes index size / 2: 220 of 441 values, or the upper of the two middle values when the count
  // is even. MedianRows::row uses the same index, so both ways pick the same median.
  const auto mid = buffer.begin() + static_cast<std::ptrdiff_t>(buffer.size() / 2);
  std::nth_element(buffer.begin(), mid, buffer.end());
  return from_total_order_key(*mid);
}

// Sorts distinct elements: chunks sorted in parallel, then merged pairwise, rounds in parallel.
template <class T>
void sort_in_parallel(std::vector<T>& items) {
  constexpr std::size_t kChunk = 1 << 15;
  const std::size_t n = items.size();
  const std::size_t chunks = (n + kChunk - 1) / kChunk;
  par::for_rows(chunks, [&](std::size_t c) {
    std::sort(items.begin() + static_cast<std::ptrdiff_t>(c * kChunk),
              items.begin() + static_cast<std::ptrdiff_t>(std::min(n, (c + 1) * kChunk)));
  });
  std::vector<T> other(n);
  // The sorted runs double in length each round. 100000 items start as 4 chunks and need two
  // rounds, at widths 32768 and 65536.
  for (std::size_t width = kChunk; width < n; width *= 2) {
    const std::size_t pairs = (n + 2 * width - 1) / (2 * width);
    par::for_rows(pairs, [&](std::size_t p) {
      // Positions are capped at n, so a last run without a partner merges with an empty range.
      // That copies it into other, which it needs because the swap makes other the current data.
      const auto at = [&](std::size_t i) { return static_cast<std::ptrdiff_t>(std::min(n, i)); };
      const std::size_t lo = p * 2 * width;
      std::merge(items.begin() + at(lo), items.begin() + at(lo + width), items.begin() + at(lo + width),
                 items.begin() + at(lo + 2 * width), other.begin() + at(lo));
    });
    items.swap(other);
  }
}

// The 21 x 21 medians of a whole grid. Every value gets its rank in (total order, index) order;
// each row task slides a window along its row and keeps the ranks inside it in a three-level
// counting tree (128 x 128 x 128 ranks), so the median is found by three short scans.
class MedianRows {
 public:
  MedianRows(std::span<const double> values, std::size_t w, std::size_t h) : w_(w), h_(h), rank_(values.size()) {
    // The size limit keeps each rank inside the leaf array, and rank >> 14 below 128.
    check(values.size() == w * h && values.size() <= kMaxValues, "MedianRows: grid too large");
    std::vector<std::pair<std::int64_t, std::uint32_t>> order(values.size());
    for (std::size_t i = 0; i < values.size(); ++i)
      order[i] = {total_order_key(values[i]), static_cast<std::uint32_t>(i)};
    sort_in_parallel(order);
    sorted_.resize(order.size());
    // Equal values differ by their index, so each grid position gets a rank of its own. sorted_
    // maps a rank back to its value, and rank_ maps a position to its rank.
    for (std::size_t r = 0; r < order.size(); ++r) {
      sorted_[r] = from_total_order_key(order[r].first);
      rank_[order[r].second] = static_cast<std::uint32_t>(r);
    }
  }

  // Row y of the background grid into out[0 .. w).
  void row(std::size_t y, double* out) const {
    // The counts take over 2 MB, so each thread keeps one set and reuses it for later rows, even
    // those of another MedianRows object. A row must therefore start with empty counts.
    thread_local Counts counts;
    counts.reset();
    const std::size_t y0 = y >= kWindowHalf ? y - kWindowHalf : 0, y1 = std::min(y + kWindowHalf, h_ - 1);
    const auto column = [&](std::size_t x, int delta) {
      for (std::size_t yy = y0; yy <= y1; ++yy) counts.add(rank_[yy * w_ + x], delta);
    };
    // Fills the window of x = 0, columns 0 to 10. The loop below adds a column only from x = 1 on,
    // so none is counted twice.
    for (std::size_t x = 0; x <= std::min(kWindowHalf, w_ - 1); ++x) column(x, 1);
    for (std::size_t x = 0; x < w_; ++x) {
      // At x = 11 column 0 leaves and column 21 enters, giving the window 1..21. The comparisons
      // also keep the unsigned subtraction from wrapping and the new column inside the grid.
      if (x > kWindowHalf) column(x - kWindowHalf - 1, -1);
      if (x > 0 && x + kWindowHalf < w_) column(x + kWindowHalf, 1);
      const std::size_t x0 = x >= kWindowHalf ? x - kWindowHalf : 0, x1 = std::min(x + kWindowHalf, w_ - 1);
      // The index is half the clipped window's area, which is below the number of counted ranks,
      // as nth requires.
      out[x] = sorted_[counts.nth(((x1 - x0 + 1) * (y1 - y0 + 1)) / 2)];
    }
    // Leave the counts empty for the thread's next row.
    for (std::size_t x = w_ > kWindowHalf + 1 ? w_ - kWindowHalf - 1 : 0; x < w_; ++x) column(x, -1);
  }

  static constexpr std::size_t kMaxValues = std::size_t{1} << 21;

 private:
  struct Counts {
    std::vector<std::uint16_t> top = std::vector<std::uint16_t>(128), mid = std::vector<std::uint16_t>(128 * 128);
    std::vector<std::uint8_t> leaf = std::vector<std::uint8_t>(kMaxValues);
    std::size_t total = 0;
    void reset() {
      // Usually returns at once, because row removes its last window again; the large fills run
      // only when counts were left behind.
      if (total == 0) return;
      std::fill(top.begin(), top.end(), 0);
      std::fill(mid.begin(), mid.end(), 0);
      std::fill(leaf.begin(), leaf.end(), 0);
      total = 0;
    }
    void add(std::uint32_t r, int delta) {
      // Each rank is counted at all three levels, which must stay in step. Rank 20000 goes to
      // top[1], mid[156] and leaf[20000].
      top[r >> 14] = static_cast<std::uint16_t>(top[r >> 14] + delta);
      mid[r >> 7] = static_cast<std::uint16_t>(mid[r >> 7] + delta);
      leaf[r] = static_cast<std::uint8_t>(leaf[r] + delta);
      total = static_cast<std::size_t>(static_cast<std::ptrdiff_t>(total) + delta);
    }
    // The rank of the k-th smallest (from 0) counted rank.
    std::uint32_t nth(std::size_t k) const {
      // Skips whole buckets while their count does not exceed k, taking each count off k, then
      // goes down to the first child of the bucket found. With ranks 3, 200 and 20000 and k = 2,
      // top[0] holds two, so k becomes 0 and the scan ends at mid[156] and then leaf 20000. k must
      // be below total, or the scan would run past the array.
      std::size_t b = 0;
      while (top[b] <= k) k -= top[b++];
      b <<= 7;
      while (mid[b] <= k) k -= mid[b++];
      b <<= 7;
      while (leaf[b] <= k) k -= leaf[b++];
      return static_cast<std::uint32_t>(b);
    }
  };

  std::size_t w_, h_;
  std::vector<std::uint32_t> rank_;
  std::vector<double> sorted_;
};

// Everything the judgement of one grown region needs.
struct Grids {
  const RgbaImage& image;
  std::size_t w, h;
  // The unsmoothed ratio measures the noise in the surroundings; the smoothed one gives depth and
  // core.
  const std::vector<double>& ratio;
  const std::vector<double>& smooth;
  const std::vector<std::uint32_t>& labels;
};

// Steps of the judgement of one complete region; a candidate or none.
std::optional<Candidate> judge_region(const Grids& g, std::span<const std::size_t> pixels, std::uint32_t label) {
  const std::size_t n = pixels.size();
  std::size_t min_x = g.w, max_x = 0, min_y = g.h, max_y = 0;
  double lowest = INFINITY;
  for (const std::size_t i : pixels) {
    const std::size_t x = i % g.w, y = i / g.w;
    min_x = std::min(min_x, x), max_x = std::max(max_x, x);
    min_y = std::min(min_y, y), max_y = std::max(max_y, y);
    lowest = std::min(lowest, g.smooth[i]);
  }
  const std::size_t bw = max_x - min_x + 1, bh = max_y - min_y + 1;
  // The cheap size limits come first, so a large region never costs a distance map.
  if (n < 8 || n > 600 || std::max(bw, bh) > 40) return std::nullopt;
  const double depth = 1.0 - lowest;

  // Band: city-block distance 3..7 from the region, inside the box grown by 8 pixels.
  const std::size_t gx0 = min_x >= 8 ? min_x - 8 : 0, gx1 = std::min(max_x + 8, g.w - 1);
  const std::size_t gy0 = min_y >= 8 ? min_y - 8 : 0, gy1 = std::min(max_y + 8, g.h - 1);
  const std::size_t gw = gx1 - gx0 + 1, gh = gy1 - gy0 + 1;
  // Larger than any distance in the box, yet small enough that adding 1 cannot overflow.
  constexpr std::uint32_t kFar = 1u << 30;
  std::vector<std::uint32_t> dist(gw * gh, kFar);
  // Only this region's pixels start at 0. Pixels of other dips count as surroundings, so they can
  // fall into the band and raise its noise.
  for (std::size_t y = 0; y < gh; ++y)
    for (std::size_t x = 0; x < gw; ++x)
      if (g.labels[(gy0 + y) * g.w + gx0 + x] == label) dist[y * gw + x] = 0;
  // Two sweeps give the exact city-block distance inside the box.
  for (std::size_t y = 0; y < gh; ++y)
    for (std::size_t x = 0; x < gw; ++x) {
      // The forward sweep carries distances from the left and from above; the backward sweep adds
      // those from the right and below.
      std::uint32_t& d = dist[y * gw + x];
      if (x > 0) d = std::min(d, dist[y * gw + x - 1] + 1);
      if (y > 0) d = std::min(d, dist[(y - 1) * gw + x] + 1);
    }
  for (std::size_t y = gh; y-- > 0;)
    for (std::size_t x = gw; x-- > 0;) {
      std::uint32_t& d = dist[y * gw + x];
      if (x + 1 < gw) d = std::min(d, dist[y * gw + x + 1] + 1);
      if (y + 1 < gh) d = std::min(d, dist[(y + 1) * gw + x] + 1);
    }
  std::vector<std::size_t> band;
  // Distances 1 and 2 are left out, which keeps the region's soft edge from counting as
  // surroundings.
  for (std::size_t y = 0; y < gh; ++y)
    for (std::size_t x = 0; x < gw; ++x)
      if (dist[y * gw + x] >= 3 && dist[y * gw + x] <= 7) band.push_back((gy0 + y) * g.w + gx0 + x);
  if (band.size() < 8) return std::nullopt;

  const double N = static_cast<double>(band.size());
  double sum = 0.0;
  for (const std::size_t i : band) sum += g.ratio[i];
  const double mean = sum / N;
  double var = 0.0;
  std::vector<double> dev;
  dev.reserve(band.size());
  for (const std::size_t i : band) {
    var += (g.ratio[i] - mean) * (g.ratio[i] - mean);
    dev.push_back(std::fabs(g.ratio[i] - 1.0));
  }
  // Plain < is not a valid ordering when NaN is present, and std::sort needs one; the total order
  // keys provide it.
  std::sort(dev.begin(), dev.end(), [](double a, double b) { return total_order_key(a) < total_order_key(b); });
  const double s = std::sqrt(var / N);
  const double p98 = dev[to_index(std::round((N - 1.0) * 0.98), dev.size() - 1)];
  // The second term catches a few strong outliers, or a band that sits away from ratio 1, which
  // the standard deviation can understate. With s = 0.004 and p98 = 0.018 the noise is 0.006, so
  // the depth must exceed 0.012.
  const double noise = std::max(s, p98 / 3.0);

  // Colour of the core against the band.
  std::vector<std::size_t> core;
  // The core holds pixels deeper than half the dip: with a lowest ratio of 0.94, those below 0.97.
  // If none qualify, the whole region is used, which avoids a division by zero.
  for (const std::size_t i : pixels)
    if (g.smooth[i] < 1.0 - 0.5 * depth) core.push_back(i);
  const std::span<const std::size_t> core_px = core.empty() ? pixels : std::span<const std::size_t>(core);
  std::array<double, 3> d{};
  for (int c = 0; c < 3; ++c) {
    double core_sum = 0.0, band_sum = 0.0;
    for (const std::size_t i : core_px) core_sum += static_cast<double>(g.image.pixels[i * 4 + c]);
    for (const std::size_t i : band) band_sum += static_cast<double>(g.image.pixels[i * 4 + c]);
    const double core_mean = core_sum / static_cast<double>(core_px.size());
    d[c] = 1.0 - core_mean / std::max(band_sum / N, 0.0001);
  }

  // These tests are written as negated comparisons so that a NaN measurement rejects the region.
  if (!(depth > 0.015)) return std::nullopt;
  if (!(noise < 0.014)) return std::nullopt;
  if (!(depth > 2.0 * noise)) return std::nullopt;
  // Rejects thin shapes: a filled disc covers about 0.79 of its box, a one-pixel diagonal of
  // length 10 only 0.1.
  if (!(static_cast<double>(n) / static_cast<double>(bw * bh) > 0.35)) return std::nullopt;
  // A grey dip darkens the three channels alike. Darkening of 0.06, 0.05 and 0.04 at depth 0.06
  // gives 0.33 and passes.
  const double spread = std::max({d[0], d[1], d[2]}) - std::min({d[0], d[1], d[2]});
  if (!(spread / std::max(depth, 0.001) < 0.9)) return std::nullopt;

  const double wd = static_cast<double>(g.w), hd = static_cast<double>(g.h);
  // The + 1 puts the centre between the outer pixel edges: columns 10 to 14 give 12.5. A box side
  // of 5 gives a radius of 3.375 pixels before scaling.
  return Candidate{depth / std::max(noise, 0.001), static_cast<double>(min_x + max_x + 1) / 2.0 / wd,
                   static_cast<double>(min_y + max_y + 1) / 2.0 / hd,
                   (0.575 * static_cast<double>(std::max(bw, bh)) + 0.5) / std::max(wd, hd)};
}

}  // namespace

std::vector<double> gaussian_smooth(std::span<const double> grid, std::size_t width, std::size_t height, double sigma) {
  check(grid.size() == checked_mul(width, height), "Plane dimensions do not match buffer length.");
  std::vector<double> out(grid.begin(), grid.end());
  // A zero, negative or NaN sigma returns an unchanged copy.
  if (!(sigma > 0.0)) return out;
  const std::vector<double> taps = restore_detail::gaussian_weights(sigma);
  restore_detail::separable_filter(grid, width, height, taps, taps, out);
  return out;
}

double window_median(std::span<const double> luma, std::size_t width, std::size_t height, std::size_t x,
                     std::size_t y) {
  check(luma.size() == checked_mul(width, height) && x < width && y < height,
        "window_median: position outside the grid");
  std::vector<std::int64_t> keys(luma.size());
  // Only the window's keys are needed; the rest stay unread.
  const std::size_t x0 = x >= kWindowHalf ? x - kWindowHalf : 0, x1 = std::min(x + kWindowHalf, width - 1);
  const std::size_t y0 = y >= kWindowHalf ? y - kWindowHalf : 0, y1 = std::min(y + kWindowHalf, height - 1);
  for (std::size_t yy = y0; yy <= y1; ++yy)
    for (std::size_t xx = x0; xx <= x1; ++xx) keys[yy * width + xx] = total_order_key(luma[yy * width + xx]);
  std::vector<std::int64_t> buffer;
  return window_median_keys(keys, width, height, x, y, buffer);
}

std::vector<double> dust_background(std::span<const double> luma, std::size_t width, std::size_t height) {
  // The ranks are built once and only read afterwards, so row tasks can share them; each task
  // writes its own output row.
  const MedianRows medians(luma, width, height);
  std::vector<double> out(luma.size());
  par::for_rows(height, [&](std::size_t y) { medians.row(y, out.data() + y * width); });
  return out;
}

std::vector<DustSpot> find_dust_spots(const RgbaImage& image) {
  const std::size_t long_side = std::max(image.width, image.height);
  std::optional<RgbaImage> scaled;
  if (long_side > kMaxLongSide) {
    // The target is a width even when height is the longer side: 4000 x 6000 gives 933. A very
    // narrow picture is held to at least 1.
    const double target = std::round(static_cast<double>(image.width) * static_cast<double>(kMaxLongSide) /
                                     static_cast<double>(long_side));
    scaled = downscale_to_width(image, std::max<std::size_t>(1, to_size(target)));
  }
  const RgbaImage& work = scaled ? *scaled : image;
  const std::size_t w = work.width, h = work.height;
  // Checked after scaling, so a long thin strip can fail here although its original short side was
  // above the limit.
  if (w < kMinSide || h < kMinSide) return {};
  const std::size_t n = w * h;

  std::vector<double> luma(n);
  par::for_chunks(n, 65536, [&](std::size_t b, std::size_t e) {
    for (std::size_t i = b; i < e; ++i) {
      const float* p = work.pixels.data() + i * 4;
      luma[i] = 0.2126 * p[0] + 0.7152 * p[1] + 0.0722 * p[2];
    }
  });
  // The vector first holds the background and is then overwritten with the ratio; the floor of
  // 0.0001 avoids dividing by a black background.
  std::vector<double> ratio = dust_background(luma, w, h);
  par::for_chunks(n, 65536, [&](std::size_t b, std::size_t e) {
    for (std::size_t i = b; i < e; ++i) ratio[i] = luma[i] / std::max(ratio[i], 0.0001);
  });
  const std::vector<double> smooth = gaussian_smooth(ratio, w, h, 1.2);

  // Label 0 means not yet visited, so numbering starts at 1.
  std::vector<std::uint32_t> labels(n, 0);
  std::vector<Candidate> candidates;
  std::vector<std::size_t> region;
  const Grids grids{work, w, h, ratio, smooth, labels};
  std::uint32_t next_label = 0;
  for (std::size_t seed = 0; seed < n; ++seed) {
    if (labels[seed] != 0 || !(smooth[seed] < kSeed)) continue;
    const std::uint32_t label = ++next_label;
    region.clear();
    region.push_back(seed);
    labels[seed] = label;
    // The region vector is both the work queue and the finished pixel list. It is walked by index
    // because push_back may move its storage.
    for (std::size_t head = 0; head < region.size(); ++head) {
      const std::size_t i = region[head];
      const std::size_t x = i % w, y = i / w;
      const auto visit = [&](std::size_t j) {
        // A pixel is labelled as it is queued, so it cannot enter a region twice or be claimed by
        // a later seed.
        if (labels[j] == 0 && smooth[j] < kSeed) {
          labels[j] = label;
          region.push_back(j);
        }
      };
      // Only the four side neighbours join, so dips that touch at a corner stay separate.
      if (x > 0) visit(i - 1);
      if (x + 1 < w) visit(i + 1);
      if (y > 0) visit(i - w);
      if (y + 1 < h) visit(i + w);
    }
    if (auto c = judge_region(grids, region, label)) candidates.push_back(*c);
  }

  // A stable sort keeps equal scores in scan order, which makes the chosen spots repeatable.
  std::stable_sort(candidates.begin(), candidates.end(),
                   [](const Candidate& a, const Candidate& b) { return a.score > b.score; });
  std::vector<DustSpot> spots;
  // Turns differences in u and v into fractions of the longer side, the unit of r. For 1400 x 700,
  // hl is 0.5.
  const double wl = static_cast<double>(w) / static_cast<double>(std::max(w, h));
  const double hl = static_cast<double>(h) / static_cast<double>(std::max(w, h));
  for (const Candidate& c : candidates) {
    if (spots.size() >= kMaxDustSpots) break;
    // Earlier spots have the higher score, so the weaker one is dropped when the centres are no
    // further apart than the larger radius.
    const bool near = std::any_of(spots.begin(), spots.end(), [&](const DustSpot& s) {
      return std::hypot((s.u - c.u) * wl, (s.v - c.v) * hl) <= std::max(s.r, c.r);
    });
    if (!near) spots.push_back(DustSpot{c.u, c.v, c.r});
  }
  return spots;
}

}  // namespace lq::core
