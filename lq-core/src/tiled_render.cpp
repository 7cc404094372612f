/*
 * Renders a large picture in tiles, in two passes that share one TileCache. The record pass runs
 * the steps on a small proxy and keeps what they measured, not the picture they made. The tile
 * pass fetches each tile with a border of surrounding pixels, runs the same steps while the cache
 * replays the measurements, and hands the result to a sink. Recordings are found by the order of
 * requests, so both passes need the same step list and recording has to come first.
 */
#include <algorithm>
#include <mutex>
#include <string_view>

#include "lq/core/numeric.h"
#include "lq/core/pipeline.h"
#include "lq/core/tiles.h"

namespace lq::core {

namespace {

void ignore_progress(std::size_t, std::size_t, std::string_view) {}

// Adding the remainder as 0 or 1 avoids the wrap that a + b - 1 could cause: 1000 by 512 gives 1 +
// 1 = 2. A b of 0 is not allowed.
std::size_t ceil_div(std::size_t a, std::size_t b) { return a / b + (a % b != 0); }

// The context borrows raw pointers to the cache and to the maps and warp the cache holds, so the
// cache has to outlive it.
RenderContext tile_context(TileCache& cache, std::optional<Region> region, const CancelFlag* cancel, bool full_size) {
  RenderContext context;
  context.region = region;
  context.cancel = cancel;
  context.tile_cache = &cache;
  context.ai_maps = cache.ai_maps.get();
  context.warp = cache.warp.get();
  context.full_size = full_size;
  return context;
}

}  // namespace

// Tiles come row by row and cover the area without overlap. With tile size 512, apron 64 and a
// picture and area 1000 wide, the second tile starts at 512 and is 488 wide; its region runs from
// 448 to 1000, as 1064 is cut at the picture's edge.
std::vector<TilePlan> plan_tiles(std::size_t full_width, std::size_t full_height, const PixelRect& area,
                                 std::size_t tile_size, std::size_t apron) {
  const std::size_t columns = ceil_div(area.width, tile_size);
  const std::size_t rows = ceil_div(area.height, tile_size);
  std::vector<TilePlan> plan;
  if (columns == 0 || rows == 0) return plan;
  // The sizes are compared by subtraction because x + width could wrap; the test before each
  // subtraction keeps that from wrapping too.
  check(area.x <= full_width && area.width <= full_width - area.x && area.y <= full_height &&
            area.height <= full_height - area.y,
        "Tile area lies outside the picture.");
  plan.reserve(columns * rows);
  for (std::size_t ty = 0; ty < rows; ++ty) {
    for (std::size_t tx = 0; tx < columns; ++tx) {
      const std::size_t X = area.x + tile_size * tx;
      const std::size_t Y = area.y + tile_size * ty;
      const std::size_t TW = std::min(area.width - tile_size * tx, tile_size);
      const std::size_t TH = std::min(area.height - tile_size * ty, tile_size);
      // The values are unsigned, so the comparison comes before the subtraction. The apron may
      // reach outside the area, but not outside the picture.
      const std::size_t RX = X > apron ? X - apron : 0;
      const std::size_t RY = Y > apron ? Y - apron : 0;
      const std::size_t RX2 = std::min(X + TW + apron, full_width);
      const std::size_t RY2 = std::min(Y + TH + apron, full_height);
      plan.push_back({PixelRect{X, Y, TW, TH}, PixelRect{RX, RY, RX2 - RX, RY2 - RY}});
    }
  }
  return plan;
}

namespace detail {

std::expected<std::shared_ptr<TileCache>, RenderError> record_tile_stats_with(
    const StepEffect& effect, const RgbaImage& proxy, std::size_t full_width, std::span<const StepDto> steps,
    bool full_size, const CancelFlag* cancel, std::shared_ptr<const AiMaps> ai_maps,
    std::shared_ptr<const WarpModel> warp) {
  const double scale = static_cast<double>(proxy.width) / static_cast<double>(full_width);
  auto cache = std::make_shared<TileCache>(scale, std::move(ai_maps), std::move(warp));
  // Without an active step the render would measure nothing and hand back its copy unchanged:
  // the proxy is not copied (an empty edit's export would fault in a proxy-sized copy for it).
  if (std::none_of(steps.begin(), steps.end(), [](const StepDto& s) { return is_active(s); })) return cache;
  const RenderContext context = tile_context(*cache, std::nullopt, cancel, full_size);
  auto rendered = render_recipe_with(effect, copy_image(proxy), steps, context, ignore_progress);
  if (!rendered) return std::unexpected(rendered.error());
  return cache;
}

std::expected<void, RenderError> render_tiled_with(const StepEffect& effect, std::size_t tile_size, std::size_t apron,
                                                   TileCache& cache, std::size_t full_width, std::size_t full_height,
                                                   const PixelRect& area, std::span<const StepDto> steps,
                                                   bool full_size, const CancelFlag* cancel, const TileSourceFn& source,
                                                   const TileSinkFn& deliver, const TileProgressFn& progress) {
  // Held for the whole call: the slot counters restart at each tile, and a second render on the
  // same cache would shift them. The callbacks run under this lock, so they must not start a
  // render on this cache.
  std::lock_guard render_lock(cache.render_lock);
  const std::vector<TilePlan> plan = plan_tiles(full_width, full_height, area, tile_size, apron);
  if (plan.empty()) return {};
  // The record pass refuses such a list already; refusing it here too spares the first
  // tile's source pixels when a cache is replayed with another list.
  if (auto unsupported = find_unsupported_step(steps)) return std::unexpected(Unsupported{std::move(*unsupported)});

  std::size_t done = 0;
  for (const TilePlan& t : plan) {
    // Tested before the source is asked, so a cancelled render fetches no further tile. Tiles
    // already delivered stay delivered.
    if (is_cancelled(cancel)) return std::unexpected(Cancelled{});
    RgbaImage region = source(t.region);
    begin_tile(cache);
    const RenderContext context = tile_context(cache, Region{full_width, full_height, t.region.x, t.region.y}, cancel,
                                               full_size);
    auto rendered = render_recipe_with(effect, std::move(region), steps, context, ignore_progress);
    if (!rendered) return std::unexpected(rendered.error());
    // The pixels still include the apron; the last two values say where the tile starts in them.
    // For tile x 512 and region x 448 that is 64, and at the picture's left edge 0.
    deliver(RenderedTile{t.tile.x, t.tile.y, t.tile.width, t.tile.height,
                         TilePixels{std::move(*rendered), t.tile.x - t.region.x, t.tile.y - t.region.y}});
    ++done;
    progress(done, plan.size());
  }
  return {};
}

}  // namespace detail

std::expected<std::shared_ptr<TileCache>, RenderError> record_tile_stats(const RgbaImage& proxy, std::size_t full_width,
                                                                         std::span<const StepDto> steps, bool full_size,
                                                                         const CancelFlag* cancel,
                                                                         std::shared_ptr<const AiMaps> ai_maps,
                                                                         std::shared_ptr<const WarpModel> warp) {
  return detail::record_tile_stats_with(apply_step, proxy, full_width, steps, full_size, cancel, std::move(ai_maps),
                                        std::move(warp));
}

std::expected<void, RenderError> render_tiled(TileCache& cache, std::size_t full_width, std::size_t full_height,
                                              const PixelRect& area, std::span<const StepDto> steps, bool full_size,
                                              const CancelFlag* cancel, const TileSourceFn& source,
                                              const TileSinkFn& deliver, const TileProgressFn& progress) {
  return detail::render_tiled_with(apply_step, kTileSize, kTileApron, cache, full_width, full_height, area, steps,
                                   full_size, cancel, source, deliver, progress);
}

}  // namespace lq::core
