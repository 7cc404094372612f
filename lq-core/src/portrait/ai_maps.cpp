// The first stage of the AI maps (working size, luma, focus) and the refinement of model outputs.
#include "lq/core/portrait/ai_maps.h"

#include <algorithm>
#include <cmath>

#include "lq/core/numeric.h"
#include "lq/core/par.h"
#include "lq/core/colour/srgb.h"
#include "lq/core/portrait/raster.h"
#include "lq/core/restore/focus.h"

namespace lq::core {

MapsSize ai_maps_size(std::size_t w, std::size_t h) {
  const double s = std::min(1280.0 / static_cast<double>(std::max(w, h)), 1.0);
  return {std::max<std::size_t>(to_size(std::round(static_cast<double>(w) * s)), 1),
          std::max<std::size_t>(to_size(std::round(static_cast<double>(h) * s)), 1)};
}

AiMaps new_ai_maps(const RgbaImage& photo) {
  const MapsSize size = ai_maps_size(photo.width, photo.height);
  AiMaps maps;
  maps.width = size.width;
  maps.height = size.height;
  // The luma of the reduced copy and the focus map of the photo do not depend on each other:
  // they are built side by side (each spreads its own work over the pool).
  par::for_chunks(2, 1, [&](std::size_t lo, std::size_t hi) {
    for (std::size_t task = lo; task < hi; ++task) {
      if (task == 1) {
        maps.focus = focus_map(photo, size.width, size.height);
        continue;
      }
      // The reduced copy is made a row at a time and only its luma kept.
      maps.luma = Floats(size.width * size.height);
      resize_image_rows(photo, size.width, size.height, [&](std::size_t row, std::span<const float> rgba) {
        float* out = maps.luma.data() + row * size.width;
        for (std::size_t x = 0; x < size.width; ++x) {
          const float* p = rgba.data() + x * 4;
          const float y = 0.2126f * p[0] + 0.7152f * p[1] + 0.0722f * p[2];
          out[x] = srgb_encode_float(y);  // non-finite reads as 0, clamped to 0..1
        }
      });
    }
  });
  return maps;
}

Floats refine_ai_plane(const AiMaps& maps, std::span<const float> values, std::size_t pw, std::size_t ph, double eps,
                       GuidedScratch* scratch) {
  Floats out(checked_mul(maps.width, maps.height));  // every value is written
  GuidedScratch local;
  refine_ai_plane_into(maps, values, pw, ph, eps, scratch ? *scratch : local, out);
  return out;
}

void refine_ai_plane_into(const AiMaps& maps, std::span<const float> values, std::size_t pw, std::size_t ph, double eps,
                          GuidedScratch& s, std::span<float> out) {
  const std::size_t w = maps.width, h = maps.height;
  const std::size_t count = checked_mul(w, h);
  check(out.size() == count, "refine_ai_plane: the target's size does not match");
  if (count == 0) return;
  // A model output shorter than its stated size carries nothing usable.
  s.plane.resize(count);
  if (pw > 0 && ph > 0 && values.size() >= checked_mul(pw, ph)) {
    resize_plane_into(values, pw, ph, w, h, s.plane);
  } else {
    std::fill(s.plane.begin(), s.plane.end(), 0.0f);
  }
  const std::size_t r = std::max<std::size_t>(2, std::max(w, h) / 160);
  // Maps without a usable luma plane refine against a flat guide (a plain local mean).
  const std::vector<float> flat = maps.luma.size() == count ? std::vector<float>{} : std::vector<float>(count, 0.0f);
  guided_filter_into(flat.empty() ? std::span<const float>(maps.luma) : flat, s.plane, w, h, r, eps, s, out);
  par::for_chunks(count, 1 << 14, [&](std::size_t lo, std::size_t hi) {
    for (std::size_t k = lo; k < hi; ++k) out[k] = static_cast<float>(clamp01(out[k]));
  });
}

}  // namespace lq::core
