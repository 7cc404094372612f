#pragma once
// What a render carries to every step, and how a render fails.
#include <cstddef>
#include <optional>
#include <string>
#include <variant>

#include "lq/core/cancel.h"

namespace lq::core {

class GpuEngine;
class TileCache;
struct AiMaps;
struct LutTable;
struct WarpModel;

// The picture an image is a rectangle of: its size and the rectangle's origin in it.
struct Region {
  std::size_t full_width = 0;
  std::size_t full_height = 0;
  std::size_t x = 0;
  std::size_t y = 0;
};

struct RenderContext {
  std::optional<Region> region{};      // absent: the image is the whole picture
  const CancelFlag* cancel = nullptr;  // set means stop
  TileCache* tile_cache = nullptr;     // statistics and large blurs recorded on the whole picture
  GpuEngine* gpu = nullptr;            // the graphics card, for core.basic and blurs
  const AiMaps* ai_maps = nullptr;     // AI maps of the photo
  const WarpModel* warp = nullptr;     // body and face reshaping applied to the source
  bool full_size = false;              // true for full-resolution renders
  const LutTable* lut = nullptr;       // the colour table of the "filter.lut" step being rendered

  bool cancelled() const { return is_cancelled(cancel); }
};

// An active step the engine cannot render.
struct Unsupported {
  std::string effect_id;
  bool operator==(const Unsupported&) const = default;
};

using RenderError = std::variant<Cancelled, Unsupported>;

// The picture a width × height image belongs to: the context's region, or the image itself.
inline Region picture_frame(const RenderContext& context, std::size_t width, std::size_t height) {
  return context.region ? *context.region : Region{width, height, 0, 0};
}

}  // namespace lq::core
