#pragma once
// The editing renders: the open photo prepared at a preview width, the preview renders that
// answer the page, and the full-size and region renders in tiles.
#include <cstddef>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "lq/app/core/state.h"
#include "lq/app/photo.h"
#include "lq/core/buffer.h"
#include "lq/core/cache.h"
#include "lq/core/guarded.h"
#include "lq/core/image.h"
#include "lq/core/steps.h"
#include "lq/core/tiles.h"

namespace lq::app {

// ---- preview source ----------------------------------------------------------------------

// The open photo at one preview width: 8-bit sRGB RGBA bytes (after the display transform) and
// the same pixels in linear light (decoded before the transform). Built once, never changed.
struct PreviewSource {
  lq::Bytes rgba8;
  lq::core::RgbaImage image;
};

using PreviewCache = Guarded<std::unordered_map<std::uint32_t, std::shared_ptr<const PreviewSource>>>;

inline constexpr std::size_t kPreviewCacheEntries = 9;
inline constexpr std::size_t kTransformChunkBytes = 16384;

// `source` scaled to `width` (clamped to 64..8192, at most the source's width), cached per
// clamped width in `cache`; `document` gives the display transform.
std::shared_ptr<const PreviewSource> prepare_preview_source(const Document& document,
                                                            const lq::core::Rgb16Image& source, PreviewCache& cache,
                                                            std::size_t width);
// The document's display transform over 8-bit RGBA bytes in place (nothing without one), in
// chunks of 16,384 bytes on the data-parallel pool; a chunk that fails keeps its input.
void apply_display_transform(const Document& document, std::span<std::uint8_t> bytes);

// ---- preview renders ---------------------------------------------------------------------

// The raw pixel reply: width and height as little-endian 32-bit numbers, then the pixel bytes.
lq::Bytes pack_pixels(std::uint32_t width, std::uint32_t height, std::span<const std::uint8_t> pixels);
// A rendered picture as a raw pixel reply of 8-bit sRGB RGBA through the document's display
// transform, converted straight into the reply.
lq::Bytes pack_rendered(const Document& document, const lq::core::RgbaImage& image);

// The result cache of one preview width.
struct RecipeCache : lq::core::RenderCache {};

inline constexpr std::size_t kRenderCacheWidths = 2;
inline constexpr std::size_t kCachedPreviewLongSide = 600;

// What a large preview leaves in the GPU state.
struct PreviewFigures {
  std::uint64_t ms = 0;
  std::uint32_t long_side = 0;
  bool on_gpu = false;
};

struct PreviewReply {
  lq::Bytes body;                         // the raw pixel reply
  std::optional<PreviewFigures> figures;  // only for previews whose long side is 600 or more
};

// The body of `render_native`: the edit rendered over the preview source at `width`.
std::expected<PreviewReply, std::string> render_native_task(const Document& document, AiState* ai, GpuState* gpu,
                                                            bool gpu_allowed, std::uint32_t width,
                                                            std::span<const lq::core::StepDto> steps);
// The body of `preview_pixels`: the unedited photo at `width`; the "before" picture (the photo
// without its AI restore layers) unless `before` is false.
lq::Bytes preview_pixels_task(const Document& document, std::uint32_t width, std::optional<bool> before);

// ---- full-size and region renders ---------------------------------------------------------

// A record pass of an edit's statistics on the document's proxy, ready for tiled renders.
struct PreparedRender {
  std::shared_ptr<lq::core::TileCache> cache;
};

// (stage, step, steps, effect) of a full-size render.
using StageProgressFn =
    std::function<void(std::string_view stage, std::size_t step, std::size_t steps, std::string_view effect)>;

inline constexpr std::size_t kMaxRegionSide = 6000;

std::expected<std::shared_ptr<PreparedRender>, std::string> prepare_render(const Document& document,
                                                                           std::span<const lq::core::StepDto> steps,
                                                                           AiState* ai, bool gpu_allowed);
// The record pass with the AI maps given (the AI state is not asked).
std::expected<std::shared_ptr<PreparedRender>, std::string> prepare_render_with_maps(
    const Document& document, std::span<const lq::core::StepDto> steps, std::shared_ptr<const lq::core::AiMaps> maps);
// `area` of the photo rendered at full size in tiles, each read from the 16-bit source
// (through the warp when there is one) and handed to `deliver`.
std::expected<void, std::string> render_area(const Document& document, const PreparedRender& prepared,
                                             const lq::core::PixelRect& area, std::span<const lq::core::StepDto> steps,
                                             const lq::core::TileSinkFn& deliver,
                                             const lq::core::TileProgressFn& progress);
// A finished tile of a render of `area` encoded to 16-bit sRGB (three values a pixel) into
// `out`, which holds the area's pixels row by row. A tile outside the area panics.
void copy_tile_rows16(std::span<std::uint16_t> out, const lq::core::PixelRect& area, const lq::core::RenderedTile& t);
// The whole photo rendered in tiles: width x height x 3 sRGB-encoded 16-bit values. These are
// the renders of the files written for the user (export, batch, send-back, silent replay): no
// step's mask view is drawn, whatever "maskView" the steps carry; previews and regions draw it.
// render_full_size_into writes them into `out` (of that size) and, when `rows_done` is set,
// calls it from the rendering thread with the number of leading rows that are final, each time
// that number grows.
using RowsDoneFn = std::function<void(std::size_t rows)>;
// Whether `steps` leave the photo as it is (no step is active): their render into 16-bit
// samples is the source's samples encoded again and reads neither the proxy nor statistics of it.
bool leaves_photo_unedited(std::span<const lq::core::StepDto> steps);
// The whole photo `source` as an edit that leaves it as it is renders it, written over its own
// samples tile by tile, with render_area_into's progress and rows-done reports: an export that
// owns its decoded photo needs no result buffer of its own.
void render_unedited_in_place(lq::core::Rgb16Image& source, const lq::core::TileProgressFn& progress,
                              const RowsDoneFn& rows_done);
// `area` rendered in tiles into `out` (its pixels row by row, three values each), with
// `rows_done` as for render_full_size_into, counted from the area's top.
std::expected<void, std::string> render_area_into(const Document& document, const PreparedRender& prepared,
                                                  const lq::core::PixelRect& area,
                                                  std::span<const lq::core::StepDto> steps,
                                                  const lq::core::TileProgressFn& progress,
                                                  std::span<std::uint16_t> out, const RowsDoneFn& rows_done);
std::expected<void, std::string> render_full_size_into(const Document& document,
                                                       std::span<const lq::core::StepDto> steps, AiState* ai,
                                                       bool gpu_allowed, const StageProgressFn& progress,
                                                       std::span<std::uint16_t> out, const RowsDoneFn& rows_done);
std::expected<lq::Samples16, std::string> render_full_size(const Document& document,
                                                           std::span<const lq::core::StepDto> steps, AiState* ai,
                                                           bool gpu_allowed, const StageProgressFn& progress);
// Runs `render`, which fills `pixels` (width x height x 3 samples) and reports through its
// argument the rows that are final, while another thread writes the photo file as they arrive:
// the encoding overlaps the render instead of following it. On one thread the file is written
// after the render. `rendered`, when set, is called once the render has succeeded. The render's
// error comes first.
using RenderRowsFn = std::function<std::expected<void, std::string>(const RowsDoneFn& rows_done)>;
std::expected<void, std::string> render_and_write(const std::string& path, std::uint32_t width, std::uint32_t height,
                                                  std::span<std::uint16_t> pixels, std::uint8_t bits,
                                                  const PhotoMeta& meta, const RenderRowsFn& render,
                                                  const std::function<void()>& rendered = {});
// The body of `render_region`: the clamped rectangle at 100 % as a raw pixel reply.
std::expected<lq::Bytes, std::string> render_region_task(const Document& document, AiState* ai, bool gpu_allowed,
                                                         std::uint32_t x, std::uint32_t y, std::uint32_t width,
                                                         std::uint32_t height,
                                                         std::span<const lq::core::StepDto> steps);
// Equal exactly when the step lists are equal (effect, opacity, enabled flag, parameters).
std::string region_key(std::span<const lq::core::StepDto> steps);
// The linear pixels of a rectangle of the full picture, through the warp when there is one.
lq::core::RgbaImage tile_source_region(const Document& document, const PreparedRender& prepared,
                                       const lq::core::PixelRect& rect);
// The fraction the silent filter job writes to its progress file for a stage-progress report of
// `render_full_size`: 0.05 + 0.85 x step / steps while rendering tiles, 0.02 for other stages.
double job_progress_fraction(std::string_view stage, std::size_t step, std::size_t steps);
// The engine's wording of a render failure.
std::string render_error_text(const lq::core::RenderError& error);

}  // namespace lq::app
