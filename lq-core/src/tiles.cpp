/*
 * Keeps the statistics and planes that a render records on a small proxy and gives them back when
 * tiles of the full picture are rendered. A request draws a slot number from a counter, so the
 * n-th request of a tile finds what the n-th request of the recording stored. begin_tile restarts
 * the counters and switches to replay. When a slot is empty or does not fit, statistics are
 * computed on the spot and planes are reported as absent.
 */
#include "lq/core/tiles.h"

#include <algorithm>
#include <cmath>
#include <utility>

#include "lq/core/numeric.h"
#include "lq/core/par.h"
#include "lq/core/stats.h"

namespace lq::core {

namespace {

constexpr const char* kInternal = "Internal state error";

template <class L>
L checked(L lock) {
  if (!lock) lq::panic(kInternal);
  return lock;
}

}  // namespace

TileCache::TileCache(double scale_, std::shared_ptr<const AiMaps> ai_maps_, std::shared_ptr<const WarpModel> warp_)
    : scale(scale_), ai_maps(std::move(ai_maps_)), warp(std::move(warp_)) {}

// The slots are copied, but the plane values behind them stay shared. The counters are not taken
// over. Planes and stats are locked one after the other, so a recording should be finished before
// it is copied.
std::shared_ptr<TileCache> replay_copy(TileCache& cache) {
  auto copy = std::make_shared<TileCache>(cache.scale, cache.ai_maps, cache.warp);
  *checked(copy->planes.lock()) = *checked(cache.planes.lock());
  *checked(copy->stats.lock()) = *checked(cache.stats.lock());
  *checked(copy->replay.lock()) = true;
  return copy;
}

// Without the restart a second tile would ask for slots past the recorded ones: with three
// statistics per tile it would draw 3 to 5 instead of 0 to 2.
void begin_tile(TileCache& cache) {
  {
    auto replay = checked(cache.replay.lock());
    *replay = true;
  }
  cache.plane_counter.exchange(0);
  cache.stats_counter.exchange(0);
}

bool is_replaying(TileCache& cache) { return *checked(cache.replay.lock()); }

void grow_stats_slots(std::vector<StatSlot>& stats, std::size_t n, const StatSlot& value) {
  stats.insert(stats.end(), n, value);
}

std::vector<double> cached_statistic(TileCache* cache, std::size_t length,
                                     const std::function<std::vector<double>()>& compute) {
  // A slot of another length was recorded by a different request; reading it as this
  // statistic would run past its end, so the tile measures itself instead.
  return cached_statistic_checked(
      cache, [length](std::span<const double> s) { return s.size() == length; }, compute);
}

std::vector<double> cached_statistic_checked(TileCache* cache,
                                             const std::function<bool(std::span<const double>)>& accept,
                                             const std::function<std::vector<double>()>& compute) {
  if (!cache) return compute();
  // Drawn in both modes, even if the stored value is then refused; otherwise later requests would
  // read their neighbour's slot.
  const std::size_t slot = cache->stats_counter.fetch_add(1);
  if (is_replaying(*cache)) {
    {
      auto stats = checked(cache->stats.lock());
      // accept runs while the lock is held, so it must not ask this cache for a statistic; compute
      // runs without the lock.
      if (slot < stats->size() && accept((*stats)[slot])) return (*stats)[slot];
    }
    return compute();
  }
  std::vector<double> result = compute();
  auto stats = checked(cache->stats.lock());
  if (stats->size() < slot + 1) grow_stats_slots(*stats, slot + 1 - stats->size(), StatSlot{});
  (*stats)[slot] = result;
  return result;
}

std::vector<double> cached_mean_colour(TileCache* cache, std::span<const float> pixels,
                                       std::span<const float> weights) {
  return cached_statistic(cache, kMeanColourLength, [&] { return weighted_mean_colour(pixels, weights); });
}

std::vector<double> cached_robust_stats(TileCache* cache, const RgbaImage& image, std::span<const float> weights,
                                        double smoothness) {
  return cached_statistic(cache, kRobustStatsLength, [&] { return robust_channel_stats(image, weights, smoothness); });
}

std::vector<double> cached_plane_sums(TileCache* cache, std::span<const float> pixels) {
  return cached_statistic(cache, kPlaneSumsLength, [&] { return sum_plane_parallel(pixels); });
}

std::vector<double> cached_histogram(TileCache* cache, std::span<const float> pixels) {
  return cached_statistic(cache, kHistogramLength, [&] { return accumulate_histogram(pixels); });
}

std::size_t take_plane_slot(TileCache& cache) { return cache.plane_counter.fetch_add(1); }

// Samples the recorded plane bilinearly at the pixels of one region. nullopt means that the slot
// has no usable values.
std::optional<Floats> replay_plane(TileCache& cache, std::size_t slot, const Region& frame, std::size_t width,
                                   std::size_t height) {
  PlaneSlot stored;
  {
    auto planes = checked(cache.planes.lock());
    if (slot >= planes->size()) return std::nullopt;
    // Copying the slot also holds a reference to its values, so sampling can go on after the lock
    // is released.
    stored = (*planes)[slot];
  }
  const std::size_t sw = stored.width;
  const std::size_t sh = stored.height;
  if (!stored.values || sw == 0 || sh == 0 || stored.values->size() != sw * sh) return std::nullopt;

  Floats out(checked_mul(width, height));
  const float* p = stored.values->data();
  const double scale = cache.scale;
  const auto clamp_floor = [](double x, std::size_t last) {
    const double f = std::floor(x);
    return f <= 0.0 ? std::size_t{0} : to_index(f, last);
  };
  // The columns' sample positions and weights are the same on every row: found once.
  struct ColumnTap {
    std::size_t j0, j1;
    float fx;
  };
  std::vector<ColumnTap> columns(width);
  lq::par::for_chunks(width, 4096, [&](std::size_t b, std::size_t e) {
    for (std::size_t col = b; col < e; ++col) {
      // Pixel centres are mapped, hence the halves: full-size column 100 at scale 0.25 gives 100.5
      // × 0.25 − 0.5 = 24.625, so columns 24 and 25 are mixed with weight 0.625 on the second.
      // Column 0 gives −0.375, which the clamps turn into column 0 with weight 0.
      const double u = (static_cast<double>(frame.x + col) + 0.5) * scale - 0.5;
      const std::size_t j0 = clamp_floor(u, sw - 1);
      columns[col] = {j0, std::min(j0 + 1, sw - 1),
                      static_cast<float>(std::clamp(u - static_cast<double>(j0), 0.0, 1.0))};
    }
  });
  lq::par::for_rows(height, [&](std::size_t row) {
    const double v = (static_cast<double>(frame.y + row) + 0.5) * scale - 0.5;
    const std::size_t i0 = clamp_floor(v, sh - 1);
    const std::size_t i1 = std::min(i0 + 1, sh - 1);
    const float fy = static_cast<float>(std::clamp(v - static_cast<double>(i0), 0.0, 1.0));
    const float* r0 = p + i0 * sw;
    const float* r1 = p + i1 * sw;
    float* dst = out.data() + row * width;
    for (std::size_t col = 0; col < width; ++col) {
      const auto [j0, j1, fx] = columns[col];
      dst[col] = (fx * r1[j1] + (1.0f - fx) * r1[j0]) * fy + (fx * r0[j1] + (1.0f - fx) * r0[j0]) * (1.0f - fy);
    }
  });
  return out;
}

void record_plane(TileCache& cache, std::size_t slot, std::span<const float> result, std::size_t width,
                  std::size_t height, double radius) {
  PlaneSlot entry{nullptr, width, height};
  // Dividing by the scale turns the radius into full-size pixels. At scale 0.25 a radius of 20
  // becomes 80 and the values are kept; 16 becomes 64 and they are not, so replay finds a slot
  // without values.
  if (radius / cache.scale > 64.0) entry.values = std::make_shared<const Floats>(copy_values(result));
  auto planes = checked(cache.planes.lock());
  if (planes->size() < slot + 1) planes->resize(slot + 1);
  (*planes)[slot] = std::move(entry);
}

}  // namespace lq::core
