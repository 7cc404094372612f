// Full-size and region renders: a record pass of the edit's statistics on the document's proxy,
// then the photo (or a rectangle of it) rendered at full resolution in tiles on the processor.
#include <algorithm>
#include <array>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>

#include <fmt/format.h>

#include "lq/app/ai/photo_analysis.h"
#include "lq/app/core/runtime.h"
#include "lq/app/render/engine_warp.h"
#include "lq/app/photo.h"
#include "lq/app/render/tile_copy.h"
#include "lq/app/render/renders.h"
#include "lq/core/buffer.h"
#include "lq/core/json.h"
#include "lq/core/par.h"

namespace lq::app {

using lq::core::PixelRect;
using lq::core::RgbaImage;

std::string region_key(std::span<const lq::core::StepDto> steps) {
  Json key = Json::array();
  for (const auto& step : steps) {
    std::vector<std::pair<std::string_view, double>> params(step.parameters.begin(), step.parameters.end());
    std::sort(params.begin(), params.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
    Json p = Json::array();
    for (const auto& [name, value] : params) p.push_back(Json::array({name, lq::shortest_double(value)}));
    key.push_back(Json::array({step.effect_id, lq::shortest_double(step.opacity), step.enabled, std::move(p)}));
  }
  return key.dump();
}

double job_progress_fraction(std::string_view stage, std::size_t step, std::size_t steps) {
  if (stage != "render") return 0.02;
  if (steps == 0) return 0.05;
  return 0.05 + 0.85 * static_cast<double>(step) / static_cast<double>(steps);
}

RgbaImage tile_source_region(const Document& document, const PreparedRender& prepared, const PixelRect& rect) {
  const auto read = [&](const PixelRect& r) { return lq::core::source_region(*document.source, r); };
  if (!prepared.cache->warp) return read(rect);
  return warp_region(*prepared.cache->warp, rect, document.source->width, document.source->height, read);
}

void copy_tile_rows16(std::span<std::uint16_t> out, const PixelRect& area, const lq::core::RenderedTile& t) {
  lq::check(tile_fits(area, t) && out.size() == lq::checked_mul(area.width, area.height, 3),
            "copy_tile_rows16: the tile does not fit the area");
  const lq::core::TilePixels& px = t.image;
  lq::par::for_rows(t.height, [&](std::size_t row) {
    const float* src = px.row(row);
    std::uint16_t* dst = out.data() + ((t.y - area.y + row) * area.width + (t.x - area.x)) * 3;
    encode_srgb16_pixels(src, dst, t.width);
  });
}

std::expected<void, std::string> render_area(const Document& document, const PreparedRender& prepared,
                                             const PixelRect& area, std::span<const lq::core::StepDto> steps,
                                             const lq::core::TileSinkFn& deliver,
                                             const lq::core::TileProgressFn& progress) {
  const std::size_t W = document.source->width, H = document.source->height;
  auto done = lq::core::render_tiled(
      *prepared.cache, W, H, area, steps, true, &task_runtime().stop_flag(),
      [&](const PixelRect& rect) { return tile_source_region(document, prepared, rect); }, deliver, progress);
  if (!done) return std::unexpected(render_error_text(done.error()));
  return {};
}

std::expected<std::shared_ptr<PreparedRender>, std::string> prepare_render_with_maps(
    const Document& document, std::span<const lq::core::StepDto> steps, std::shared_ptr<const lq::core::AiMaps> maps) {
  auto warp = build_warp(steps, maps.get(), document.source->width, document.source->height);
  std::optional<RgbaImage> warped;
  if (warp) warped = warp_image(*warp, *document.proxy);
  const RgbaImage& record_picture = warped ? *warped : *document.proxy;
  auto cache = lq::core::record_tile_stats(record_picture, document.source->width, steps, true,
                                           &task_runtime().stop_flag(), std::move(maps), std::move(warp));
  if (!cache) return std::unexpected(render_error_text(cache.error()));
  return std::make_shared<PreparedRender>(PreparedRender{std::move(*cache)});
}

std::expected<std::shared_ptr<PreparedRender>, std::string> prepare_render(const Document& document,
                                                                           std::span<const lq::core::StepDto> steps,
                                                                           AiState* ai, bool gpu_allowed) {
  auto maps = ai_maps_for_steps(ai, steps, document, gpu_allowed);
  if (!maps) return std::unexpected(maps.error());
  return prepare_render_with_maps(document, steps, std::move(*maps));
}

namespace {

// The document's stored preparation when it was made for the same steps (a document never
// changes its pixels or its proxy), else a new one, stored for the next render of these steps.
std::expected<std::shared_ptr<PreparedRender>, std::string> stored_or_new_preparation(
    const Document& document, std::span<const lq::core::StepDto> steps, AiState* ai, bool gpu_allowed) {
  const std::string key = region_key(steps);
  {
    auto slot = document.region_prep.lock();
    if (slot && *slot && (*slot)->first == key) return (*slot)->second;
  }
  auto made = prepare_render(document, steps, ai, gpu_allowed);
  if (!made) return std::unexpected(made.error());
  auto slot = document.region_prep.lock();
  if (slot) *slot = std::make_pair(key, *made);
  return made;
}

// The 16-bit sample that a source value becomes through an edit without an active step: the
// tile's linear value of it, encoded again.
const std::array<std::uint16_t, 65536>& unedited_samples() {
  static const auto table = [] {
    auto t = std::make_unique<std::array<std::uint16_t, 65536>>();
    const auto& linear = lq::core::srgb16_to_linear_table();
    for (std::size_t v = 0; v < t->size(); ++v) (*t)[v] = encode_srgb16(linear[v]);
    return t;
  }();
  return *table;
}

// Counts the columns of `area` delivered in each row and hands `rows_done` (when set) the number
// of leading rows that are final, each time that number grows.
class RowsArrival {
 public:
  RowsArrival(const PixelRect& area, const RowsDoneFn& rows_done)
      : area_(area), rows_done_(rows_done), filled_(rows_done ? area.height : 0, 0) {}
  void operator()(const PixelRect& tile) {
    if (!rows_done_) return;
    for (std::size_t y = tile.y - area_.y; y < tile.y - area_.y + tile.height; ++y) filled_[y] += tile.width;
    const std::size_t before = final_rows_;
    while (final_rows_ < area_.height && filled_[final_rows_] == area_.width) ++final_rows_;
    if (final_rows_ > before) rows_done_(final_rows_);
  }

 private:
  PixelRect area_;
  const RowsDoneFn& rows_done_;
  std::vector<std::size_t> filled_;  // columns delivered so far in each row
  std::size_t final_rows_ = 0;
};

// An edit without an active step over an unwarped source: each tile's rows are the source's
// samples through unedited_samples, the same samples the tiles' pixels would be encoded to,
// delivered in the tiles' order without the tiles' float pixels. `out` may be the source's own
// samples when `area` is the whole picture: each sample is read once, then replaced.
void map_unedited_tiles(const lq::core::Rgb16Image& source, const PixelRect& area, RowsArrival& delivered,
                        const lq::core::TileProgressFn& progress, std::span<std::uint16_t> out) {
  const auto& samples = unedited_samples();
  const auto plan = lq::core::plan_tiles(source.width, source.height, area);
  std::size_t done = 0;
  for (const lq::core::TilePlan& t : plan) {
    lq::par::for_rows(t.tile.height, [&](std::size_t row) {
      const std::uint16_t* src = source.pixels.data() + ((t.tile.y + row) * source.width + t.tile.x) * 3;
      std::uint16_t* dst = out.data() + ((t.tile.y - area.y + row) * area.width + (t.tile.x - area.x)) * 3;
      for (std::size_t i = 0; i < t.tile.width * 3; ++i) dst[i] = samples[src[i]];
    });
    delivered(t.tile);
    progress(++done, plan.size());
  }
}

// The steps as a file is rendered from them: a step's mask view is drawn for the screen alone,
// so a file holds the edit whatever the page, or an edit it recorded, asks for.
std::vector<lq::core::StepDto> without_mask_view(std::span<const lq::core::StepDto> steps) {
  std::vector<lq::core::StepDto> out(steps.begin(), steps.end());
  for (lq::core::StepDto& step : out) step.parameters.erase(std::string("maskView"));
  return out;
}

}  // namespace

bool leaves_photo_unedited(std::span<const lq::core::StepDto> steps) {
  return std::none_of(steps.begin(), steps.end(), lq::core::is_active);
}

void render_unedited_in_place(lq::core::Rgb16Image& source, const lq::core::TileProgressFn& progress,
                              const RowsDoneFn& rows_done) {
  const PixelRect whole{0, 0, source.width, source.height};
  RowsArrival arrived(whole, rows_done);
  map_unedited_tiles(source, whole, arrived, progress, source.pixels);
}

std::expected<void, std::string> render_area_into(const Document& document, const PreparedRender& prepared,
                                                  const PixelRect& area, std::span<const lq::core::StepDto> steps,
                                                  const lq::core::TileProgressFn& progress,
                                                  std::span<std::uint16_t> out, const RowsDoneFn& rows_done) {
  lq::check(out.size() == lq::checked_mul(area.width, area.height, 3),
            "render_area_into: the buffer does not fit the area");
  RowsArrival rows_arrived(area, rows_done);
  if (!prepared.cache->warp && leaves_photo_unedited(steps)) {
    std::lock_guard render_lock(prepared.cache->render_lock);
    map_unedited_tiles(*document.source, area, rows_arrived, progress, out);
    return {};
  }
  return render_area(
      document, prepared, area, steps,
      [&](lq::core::RenderedTile tile) {
        copy_tile_rows16(out, area, tile);
        rows_arrived(PixelRect{tile.x, tile.y, tile.width, tile.height});
      },
      progress);
}

std::expected<void, std::string> render_full_size_into(const Document& document,
                                                       std::span<const lq::core::StepDto> asked, AiState* ai,
                                                       bool gpu_allowed, const StageProgressFn& progress,
                                                       std::span<std::uint16_t> out, const RowsDoneFn& rows_done) {
  progress("prepare", 0, 0, "");
  const std::size_t W = document.source->width, H = document.source->height;
  lq::check(out.size() == lq::checked_mul(W, H, 3), "render_full_size_into: the buffer does not fit the photo");
  const std::vector<lq::core::StepDto> steps = without_mask_view(asked);
  auto stored = stored_or_new_preparation(document, steps, ai, gpu_allowed);
  if (!stored) return std::unexpected(stored.error());
  // A copy of its own: a region render of the zoomed view need not wait for this one to end.
  const PreparedRender prepared{lq::core::replay_copy(*(*stored)->cache)};
  auto done = render_area_into(
      document, prepared, PixelRect{0, 0, W, H}, steps,
      [&](std::size_t n, std::size_t total) { progress("render", n, total, ""); }, out, rows_done);
  // The tiles' kept buffers are not needed until the next full-size render.
  lq::release_large_blocks();
  return done;
}

std::expected<void, std::string> render_and_write(const std::string& path, std::uint32_t width, std::uint32_t height,
                                                  std::span<std::uint16_t> pixels, std::uint8_t bits,
                                                  const PhotoMeta& meta, const RenderRowsFn& render,
                                                  const std::function<void()>& rendered) {
  if (lq::par::thread_count() < 2) {
    // On one thread the file is written after the render, so that the work keeps to that thread.
    if (auto done = render({}); !done) return done;
    if (rendered) rendered();
    return write_photo_in_place(path, width, height, pixels, bits, meta);
  }
  RowGate gate;
  std::expected<void, std::string> written;
  std::exception_ptr thrown;
  std::thread writer([&] {
    try {
      written = write_photo_as_rows_arrive(path, width, height, pixels, bits, meta,
                                           [&](std::size_t rows) { return gate.wait(rows); });
    } catch (...) {
      thrown = std::current_exception();
    }
  });
  std::expected<void, std::string> done;
  {
    // The writer is released and joined however the render ends, a panic included.
    struct Release {
      RowGate& gate;
      std::thread& writer;
      ~Release() {
        gate.stop();
        writer.join();
      }
    } release{gate, writer};
    done = render([&](std::size_t rows) { gate.publish(rows); });
    if (done && rendered) rendered();
  }
  if (thrown) std::rethrow_exception(thrown);
  if (!done) return done;
  return written;
}

std::expected<lq::Samples16, std::string> render_full_size(const Document& document,
                                                           std::span<const lq::core::StepDto> steps, AiState* ai,
                                                           bool gpu_allowed, const StageProgressFn& progress) {
  // Left unset: the tiles write every sample, in parallel, so the pages are first touched there.
  lq::Samples16 result(lq::checked_mul(document.source->width, document.source->height, 3));
  auto done = render_full_size_into(document, steps, ai, gpu_allowed, progress, result, {});
  if (!done) return std::unexpected(done.error());
  return result;
}

std::expected<lq::Bytes, std::string> render_region_task(const Document& document, AiState* ai, bool gpu_allowed,
                                                         std::uint32_t x, std::uint32_t y, std::uint32_t width,
                                                         std::uint32_t height,
                                                         std::span<const lq::core::StepDto> steps) {
  const std::size_t W = document.source->width, H = document.source->height;
  const std::size_t x0 = std::min<std::size_t>(x, W - 1);
  const std::size_t y0 = std::min<std::size_t>(y, H - 1);
  const std::size_t w = std::min(std::min<std::size_t>(width == 0 ? 1 : width, kMaxRegionSide), W - x0);
  const std::size_t h = std::min(std::min<std::size_t>(height == 0 ? 1 : height, kMaxRegionSide), H - y0);

  auto prepared = stored_or_new_preparation(document, steps, ai, gpu_allowed);
  if (!prepared) return std::unexpected(prepared.error());

  RgbaImage region = lq::core::new_image(w, h);
  const PixelRect area{x0, y0, w, h};
  auto done = render_area(
      document, **prepared, area, steps, [&](lq::core::RenderedTile tile) { copy_tile_rows(region, area, tile); },
      [](std::size_t, std::size_t) {});
  if (!done) return std::unexpected(done.error());
  return pack_rendered(document, region);
}

}  // namespace lq::app
