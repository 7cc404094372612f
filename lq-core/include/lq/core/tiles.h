#pragma once
// Full-size pictures are rendered in tiles. Values of the whole picture (statistics, blurs
// wider than a tile's apron) are recorded once on a small proxy, in call order, into a
// `TileCache`, and every tile replays them: the n-th statistic a tile asks for is the n-th one
// recorded, the n-th blur is sampled from the n-th recorded plane.
#include <atomic>
#include <cstddef>
#include <expected>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <vector>

#include "lq/core/buffer.h"
#include "lq/core/guarded.h"
#include "lq/core/image.h"
#include "lq/core/pipeline.h"
#include "lq/core/render_context.h"
#include "lq/core/steps.h"

namespace lq::core {

// A recorded blur: the plane, or none when the blur was small enough for every tile to compute
// itself (width and height are kept either way). Stored planes never change, so readers share them.
struct PlaneSlot {
  std::shared_ptr<const Floats> values;
  std::size_t width = 0;
  std::size_t height = 0;
};

using StatSlot = std::vector<double>;

class TileCache {
 public:
  TileCache(double scale, std::shared_ptr<const AiMaps> ai_maps, std::shared_ptr<const WarpModel> warp);

  lq::Guarded<std::vector<PlaneSlot>> planes;
  lq::Guarded<std::vector<StatSlot>> stats;
  const double scale;  // record image width / full picture width
  std::atomic<std::size_t> plane_counter{0};
  std::atomic<std::size_t> stats_counter{0};
  const std::shared_ptr<const AiMaps> ai_maps;
  const std::shared_ptr<const WarpModel> warp;
  std::mutex render_lock;  // held by a tiled render from its first tile to its last
  lq::Guarded<bool> replay{false};
};

// A cache replaying what `cache` recorded, with slot counters and a render lock of its own, so
// that two tiled renders of one recording run side by side; the recorded planes are shared.
std::shared_ptr<TileCache> replay_copy(TileCache& cache);

// Switches the cache to replay (for good) and rewinds both slot counters. Called before each tile.
void begin_tile(TileCache& cache);
bool is_replaying(TileCache& cache);
// Appends n copies of `value`.
void grow_stats_slots(std::vector<StatSlot>& stats, std::size_t n, const StatSlot& value);

// The statistics protocol. Without a cache: compute(). Replaying: the next slot's values when
// that slot exists and holds exactly `length` values, else compute() on the data at hand.
// Recording: compute() and store the result in the next slot.
std::vector<double> cached_statistic(TileCache* cache, std::size_t length,
                                     const std::function<std::vector<double>()>& compute);
// The same protocol for statistics of varying length: a replayed slot is used only when
// `accept` holds for it.
std::vector<double> cached_statistic_checked(TileCache* cache,
                                             const std::function<bool(std::span<const double>)>& accept,
                                             const std::function<std::vector<double>()>& compute);

std::vector<double> cached_mean_colour(TileCache* cache, std::span<const float> pixels, std::span<const float> weights);
std::vector<double> cached_robust_stats(TileCache* cache, const RgbaImage& image, std::span<const float> weights,
                                        double smoothness);
std::vector<double> cached_plane_sums(TileCache* cache, std::span<const float> pixels);
std::vector<double> cached_histogram(TileCache* cache, std::span<const float> pixels);

// Plane slots, used by `blur_plane` only.
std::size_t take_plane_slot(TileCache& cache);
// In replay: the slot's stored plane sampled bilinearly for a width x height plane whose
// top-left pixel lies at (frame.x, frame.y) of the full picture; nothing when the slot does not
// exist or holds no plane.
std::optional<Floats> replay_plane(TileCache& cache, std::size_t slot, const Region& frame, std::size_t width,
                                   std::size_t height);
// While recording: stores a copy of a blur's result when radius / scale > 64, else an empty slot.
void record_plane(TileCache& cache, std::size_t slot, std::span<const float> result, std::size_t width,
                  std::size_t height, double radius);

// ---- tiled rendering ------------------------------------------------------------------------

inline constexpr std::size_t kTileSize = 1536;
inline constexpr std::size_t kTileApron = 160;

// The pixels of one finished tile: the whole region rendered for it, read through the tile's rows
// (the tile's top-left pixel lies at (offset_x, offset_y) of the region), so that a sink copies
// straight from the render without an intermediate crop.
struct TilePixels {
  RgbaImage region;
  std::size_t offset_x = 0;
  std::size_t offset_y = 0;

  const float* row(std::size_t y) const { return region.row(offset_y + y) + offset_x * 4; }
};

// One finished tile: its position and size in picture pixels, and its pixels.
struct RenderedTile {
  std::size_t x = 0;
  std::size_t y = 0;
  std::size_t width = 0;
  std::size_t height = 0;
  TilePixels image;
};

// Gives the linear pixels of any rectangle inside the picture.
using TileSourceFn = std::function<RgbaImage(const PixelRect&)>;
// Takes one finished tile.
using TileSinkFn = std::function<void(RenderedTile)>;
// (tiles done, tiles in all), after every delivered tile.
using TileProgressFn = std::function<void(std::size_t done, std::size_t total)>;

// One tile of a tiled render: the tile itself and the region rendered for it (the tile grown by
// the apron on every side, clipped to the picture).
struct TilePlan {
  PixelRect tile;
  PixelRect region;
};

// The tiles covering `area` of a full_width x full_height picture, row by row, left to right.
std::vector<TilePlan> plan_tiles(std::size_t full_width, std::size_t full_height, const PixelRect& area,
                                 std::size_t tile_size = kTileSize, std::size_t apron = kTileApron);

// Renders the edit once on a proxy of the picture (full width `full_width`) and answers the
// cache of its statistics and large blurs.
std::expected<std::shared_ptr<TileCache>, RenderError> record_tile_stats(const RgbaImage& proxy, std::size_t full_width,
                                                                         std::span<const StepDto> steps, bool full_size,
                                                                         const CancelFlag* cancel,
                                                                         std::shared_ptr<const AiMaps> ai_maps,
                                                                         std::shared_ptr<const WarpModel> warp);

// Renders `area` of a full_width x full_height picture in tiles of 1536 pixels, row by row,
// each with up to 160 pixels of surrounding picture, replaying `cache` in every tile.
std::expected<void, RenderError> render_tiled(TileCache& cache, std::size_t full_width, std::size_t full_height,
                                              const PixelRect& area, std::span<const StepDto> steps, bool full_size,
                                              const CancelFlag* cancel, const TileSourceFn& source,
                                              const TileSinkFn& deliver, const TileProgressFn& progress);

namespace detail {
// The two phases with another step effect and tile geometry, for tests of the tiling alone.
std::expected<std::shared_ptr<TileCache>, RenderError> record_tile_stats_with(
    const StepEffect& effect, const RgbaImage& proxy, std::size_t full_width, std::span<const StepDto> steps,
    bool full_size, const CancelFlag* cancel, std::shared_ptr<const AiMaps> ai_maps,
    std::shared_ptr<const WarpModel> warp);
std::expected<void, RenderError> render_tiled_with(const StepEffect& effect, std::size_t tile_size, std::size_t apron,
                                                   TileCache& cache, std::size_t full_width, std::size_t full_height,
                                                   const PixelRect& area, std::span<const StepDto> steps,
                                                   bool full_size, const CancelFlag* cancel, const TileSourceFn& source,
                                                   const TileSinkFn& deliver, const TileProgressFn& progress);
}  // namespace detail

}  // namespace lq::core
