// The preview commands' bodies: the edit rendered natively at a preview width, and the unedited
// photo at a preview width, both answered as raw pixel replies.
#include <algorithm>
#include <chrono>
#include <cstring>

#include <fmt/format.h>

#include "lq/app/ai/photo_analysis.h"
#include "lq/app/ai/restore_layers.h"
#include "lq/app/gpu/gpu_access.h"
#include "lq/app/core/runtime.h"
#include "lq/app/render/engine_warp.h"
#include "lq/app/core/guards.h"
#include "lq/app/core/startup.h"
#include "lq/app/render/renders.h"
#include "lq/core/numeric.h"
#include "lq/core/pipeline.h"

namespace lq::app {

namespace {

// Fills the progress parameter of render_recipe for a preview, which reports no steps.
void ignore_progress(std::size_t, std::size_t, std::string_view) {}

// Writes the lowest byte first whatever the machine's own byte order: 800 (0x0320) becomes 20 03
// 00 00. The caller provides room for four bytes.
void put_u32_le(std::uint8_t* out, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) out[i] = static_cast<std::uint8_t>(v >> (8 * i));
}

// The cached road: the width's result cache, held for the whole render.
std::expected<lq::core::RgbaImage, std::string> render_through_cache(const Document& document, std::uint32_t width,
                                                                     const lq::core::RgbaImage& input,
                                                                     std::span<const lq::core::StepDto> steps,
                                                                     const lq::core::RenderContext& context,
                                                                     const std::string& source_key) {
  // The guard lives until the function returns, because the render works on a RecipeCache inside
  // this map: the clear below, run by another call, must not happen in the middle of it.
  auto caches = document.render_cache.lock();
  if (!caches) return std::unexpected(std::string(kInternalStateError));
  auto it = caches->find(width);
  if (it == caches->end()) {
    // A full map drops every width, not just the oldest. This is reached only for a width that is
    // not in the map yet, so repeated renders at known widths never empty it.
    if (caches->size() >= kRenderCacheWidths) caches->clear();
    it = caches->emplace(width, std::make_shared<RecipeCache>()).first;
  }
  auto rendered = lq::core::render_recipe_cached(input, steps, context, *it->second, source_key);
  if (!rendered) return std::unexpected(render_error_text(rendered.error()));
  return std::move(*rendered);
}

}  // namespace

// Only Unsupported carries a detail, the effect's id; any other kind of render error reads as a
// cancellation.
std::string render_error_text(const lq::core::RenderError& error) {
  if (const auto* u = std::get_if<lq::core::Unsupported>(&error))
    return fmt::format("Effect not available in the native engine yet: {}", u->effect_id);
  return "Processing cancelled";
}

// Lays out a reply as width and height, four bytes each, then the pixels: a 2 x 1 RGBA picture
// takes 8 + 8 = 16 bytes. The size is not compared with the pixel count, so the caller must pass
// values that match.
lq::Bytes pack_pixels(std::uint32_t width, std::uint32_t height, std::span<const std::uint8_t> pixels) {
  lq::Bytes out(8 + pixels.size());
  put_u32_le(out.data(), width);
  put_u32_le(out.data() + 4, height);
  // An empty span may hold a null pointer, which memcpy does not allow even for zero bytes.
  if (!pixels.empty()) std::memcpy(out.data() + 8, pixels.data(), pixels.size());
  return out;
}

// Same layout as pack_pixels, but the float picture is quantised straight into the reply behind
// the header, which saves an intermediate buffer. The display transform comes last because it
// works in place on 8-bit pixels.
lq::Bytes pack_rendered(const Document& document, const lq::core::RgbaImage& image) {
  const std::size_t size = lq::checked_mul(image.pixel_count(), 4);
  lq::Bytes out(8 + size);
  put_u32_le(out.data(), static_cast<std::uint32_t>(image.width));
  put_u32_le(out.data() + 4, static_cast<std::uint32_t>(image.height));
  const std::span<std::uint8_t> pixels(out.data() + 8, size);
  lq::core::image_to_8bit(image, 4, pixels);
  apply_display_transform(document, pixels);
  return out;
}

std::expected<PreviewReply, std::string> render_native_task(const Document& document, AiState* ai, GpuState* gpu,
                                                            bool gpu_allowed, std::uint32_t width,
                                                            std::span<const lq::core::StepDto> steps) {
  // The shared pointer keeps this picture alive for the whole render, even if the preview cache is
  // emptied meanwhile.
  const auto preview = prepare_preview_source(document, *document.source, document.preview_cache, width);
  auto maps = ai_maps_for_steps(ai, steps, document, gpu_allowed);
  if (!maps) return std::unexpected(maps.error());
  // The warp is built from the full photo's size, although it is applied to the preview-sized
  // picture.
  const auto warp = build_warp(steps, maps->get(), document.source->width, document.source->height);
  std::optional<lq::core::RgbaImage> warped;
  if (warp) warped = warp_image(*warp, preview->image);
  const auto engine = current_gpu_engine(gpu);

  lq::core::RenderContext context;
  // The program's end stops a render in flight.
  context.cancel = &task_runtime().stop_flag();
  // The context only borrows raw pointers; engine, maps and warp are locals of this function so
  // that they outlive the render.
  context.gpu = engine.get();
  context.ai_maps = maps->get();
  context.warp = warp.get();
  context.full_size = false;
  // Read once before the render, so that the cache key, the figures and the log line all tell the
  // same.
  const bool on_gpu = engine && !gpu_engine_lost(gpu);

  const auto start = std::chrono::steady_clock::now();
  // A placeholder; both branches below overwrite it with a picture or a real error text.
  std::expected<lq::core::RgbaImage, std::string> rendered = std::unexpected(std::string());
  const std::size_t w = preview->image.width, h = preview->image.height;
  // A warped picture stays out of the cache because the source key says nothing about the warp, so
  // two different warps of one size would share a key. Small previews are rendered directly too.
  if (!warp && std::max(w, h) >= kCachedPreviewLongSide) {
    // Gives for example "1600x1067|maps true|gpu false". A change of size, of the maps' presence
    // or of the device therefore changes the key.
    const std::string source_key = fmt::format("{}x{}|maps {}|gpu {}", w, h, *maps != nullptr, on_gpu);
    rendered = render_through_cache(document, width, preview->image, steps, context, source_key);
  } else {
    // The warped picture is this call's own; the shared preview source is copied (in parallel).
    auto r = lq::core::render_recipe(warped ? std::move(*warped) : lq::core::copy_image(preview->image), steps, context,
                                     ignore_progress);
    if (r) rendered = std::move(*r);
    else rendered = std::unexpected(render_error_text(r.error()));
  }
  if (!rendered) return std::unexpected(rendered.error());
  const auto ms = static_cast<std::uint64_t>(
      std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start).count());

  PreviewReply reply;
  const std::size_t long_side = std::max(rendered->width, rendered->height);
  // Only large previews carry figures. The time is raised to at least 1, so a render of under a
  // millisecond does not report 0.
  if (long_side >= kCachedPreviewLongSide)
    reply.figures = PreviewFigures{std::max<std::uint64_t>(ms, 1), static_cast<std::uint32_t>(long_side), on_gpu};
  log_line(
      fmt::format("[render] preview {}×{}: {} ms ({})", rendered->width, rendered->height, ms, on_gpu ? "GPU" : "CPU"));
  reply.body = pack_rendered(document, *rendered);
  return reply;
}

// A missing "before" counts as true: the photo without its AI layers is shown if there is one.
// False, or no unrestored photo, gives the document's current source.
lq::Bytes preview_pixels_task(const Document& document, std::uint32_t width, std::optional<bool> before) {
  std::shared_ptr<const lq::core::Rgb16Image> unrestored;
  if (before.value_or(true) && document.ai_layers && *document.ai_layers)
    unrestored = unrestored_photo(**document.ai_layers);
  // The two photos need separate caches, since entries are keyed by width alone and would
  // otherwise be mixed up.
  const auto preview = unrestored ? prepare_preview_source(document, *unrestored, document.unrestored_cache, width)
                                  : prepare_preview_source(document, *document.source, document.preview_cache, width);
  // These bytes already went through the display transform in prepare_preview_source, so they are
  // packed as they are.
  return pack_pixels(static_cast<std::uint32_t>(preview->image.width),
                     static_cast<std::uint32_t>(preview->image.height), preview->rgba8);
}

}  // namespace lq::app
