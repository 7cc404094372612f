/*
 * Blends the results of the AI restoration tools with the untouched photo into one 16-bit source
 * image. remix_ai_layers first brings the maps read by area masks up to date,
 * compose_restored_source then mixes the layers pixel by pixel, and prepare_ai_source builds a
 * document around the result. The tools' full-strength images stay in AiRestoreLayers, so a new
 * strength or area needs a new composition but no new restoration run. Areas are stored apart from
 * the layers, by area_slot, and count in the composition just while their tool is applied.
 */
#include "lq/app/ai/restore_layers.h"

#include <algorithm>
#include <cmath>

#include "lq/app/ai/ai_tools.h"
#include "lq/app/core/open_photo.h"
#include "lq/app/ai/photo_analysis.h"
#include "lq/core/aimaps.h"
#include "lq/core/numeric.h"
#include "lq/core/par.h"
#include "lq/core/restore/focus.h"

namespace lq::app {
namespace {

using lq::core::Rgb16Image;

// The maps' focus plane made anew on `photo` at the size of the maps' planes.
void refocus(lq::core::AiMaps& maps, const lq::core::RgbaImage& photo) {
  maps.focus = lq::core::focus_map(photo, maps.width, maps.height);
}

// sRGB decoding of every 16-bit value, in double precision; made on first use.
const std::vector<double>& linear_table() {
  // The local static is built once even if several threads ask first. Its 65536 doubles take 512
  // KiB, and the last entry decodes 65535 / 65535 = 1.0.
  static const std::vector<double> table = [] {
    std::vector<double> t(65536);
    for (std::size_t i = 0; i < t.size(); ++i) t[i] = lq::srgb_decode(static_cast<double>(i) / 65535.0);
    return t;
  }();
  return table;
}

// One tool's area as the composition uses it: none means the whole photo.
struct AreaUse {
  const AreaMask* area = nullptr;
  bool reads_colour = false;
};

// The area of a tool that is not applied is passed over. The pointer borrows from `layers`, which
// must outlive the result.
AreaUse area_use(const AiRestoreLayers& layers, bool applied, std::size_t slot) {
  const AreaMask* area = applied ? layers.areas[slot].get() : nullptr;
  if (!area) return {};
  return {area, area->mask.points_on || area->mask.lum};
}

// The composing loop reads each layer at the photo's own offsets without testing bounds, so equal
// sizes must be settled before it starts.
void check_same_size(const Rgb16Image& image, const Rgb16Image& original) {
  lq::check(image.width == original.width && image.height == original.height &&
                image.pixels.size() == original.pixels.size(),
            "compose_restored_source: a layer does not have the photo's size");
}

}  // namespace

// The default branch gives both denoise kinds the same slot, so one replaces the other; the
// layer's own `kind` tells which of them is held.
std::optional<AiRestoreLayer>& tool_slot(AiRestoreLayers& layers, RestoreKind kind) {
  switch (kind) {
    case RestoreKind::sharpen: return layers.sharpen;
    case RestoreKind::detail: return layers.detail;
    default: return layers.denoise;
  }
}

// Reuses the switch above. Nothing is written through the cast, and the reference goes back out as
// const.
const std::optional<AiRestoreLayer>& tool_slot(const AiRestoreLayers& layers, RestoreKind kind) {
  return tool_slot(const_cast<AiRestoreLayers&>(layers), kind);
}

// These numbers must agree with the order of the `areas` array in compose_restored_source: denoise
// 0, sharpen 1, detail 2.
std::size_t area_slot(RestoreKind kind) {
  switch (kind) {
    case RestoreKind::sharpen: return 1;
    case RestoreKind::detail: return 2;
    default: return 0;
  }
}

bool any_tool_applied(const AiRestoreLayers& layers) { return layers.denoise || layers.sharpen || layers.detail; }

std::optional<AiSlotResult> ai_layer_result(const AiRestoreLayers& layers, RestoreKind kind) {
  const auto& slot = tool_slot(layers, kind);
  if (!slot) return std::nullopt;
  return AiSlotResult{slot->kind, slot->strength, slot->sharpness,
                      AiRunInfo{slot->seconds, slot->device, slot->tiles, slot->megapixels}};
}

bool ai_layer_has_area(const AiRestoreLayers& layers, RestoreKind kind) {
  return layers.areas[area_slot(kind)] != nullptr;
}

std::shared_ptr<const Rgb16Image> unrestored_photo(const AiRestoreLayers& layers) { return layers.original; }

// Gives nothing when the parameters hold no mask, which the caller takes as no area.
std::optional<AreaMask> build_area_mask(const lq::core::ParamMap& params, const Rgb16Image& original) {
  auto mask = lq::core::parse_mask(params);
  if (!mask) return std::nullopt;
  AreaMask area;
  const auto outside = params.find("areaOutside");
  // areaOutside is a percentage: 25 becomes 0.25 and 150 is held at 1. A missing or non-finite
  // value counts as 0, so the tool has no effect outside the area.
  const double value = outside != params.end() && std::isfinite(outside->second) ? outside->second : 0.0;
  area.outside = static_cast<float>(std::clamp(value / 100.0, 0.0, 1.0));
  // Point colours come from the unrestored photo, the same pixels whose colours the composition
  // later hands to mask_weight. Taken from a restored image, they would shift with the tools'
  // settings.
  if (mask->points_on) {
    const lq::core::RgbaImage proxy = make_proxy(original);
    area.point_colours = lq::core::sample_point_colours(*mask, proxy,
                                                        lq::core::Region{proxy.width, proxy.height, 0, 0});
  }
  area.mask = std::move(*mask);
  // The parameters are kept as given so that ai_restore_area_body can spot a request that changes
  // nothing.
  area.params = params;
  return area;
}

// Makes area_maps fit the areas and the image they belong to; it has to run before
// compose_restored_source, which reads them. On an error the maps held before stay in place.
std::expected<void, std::string> remix_ai_layers(AiRestoreLayers& layers, const Document& document, AiState* ai,
                                                 bool gpu_allowed) {
  AiNeeds needs;
  bool any = false;
  // Every stored area counts here, even one whose tool is not applied at the moment.
  for (const auto& area : layers.areas) {
    if (!area || !area->mask.ai) continue;
    any = true;
    const AiNeeds region = ai_region_needs(area->mask.ai_index);
    needs.depth = needs.depth || region.depth;
    needs.people = needs.people || region.people;
  }
  if (!any) {
    layers.area_maps = nullptr;
    layers.area_maps_image = nullptr;
    return {};
  }
  // With a denoise present, focus is judged on its full-strength image, not on the mixed photo, so
  // a change of strength leaves the maps valid.
  std::shared_ptr<const Rgb16Image> image = layers.denoise ? layers.denoise->image : layers.original;
  // The test compares the image pointer, not its pixels: a new denoise run makes a new image and
  // so forces new maps. The held maps must also contain each plane the areas now need.
  if (const auto& held = layers.area_maps; held && layers.area_maps_image == image &&
                                           (!needs.depth || !held->depth.empty()) &&
                                           (!needs.people || !held->people.empty()))
    return {};
  auto analysis = analyse_photo(ai, document, gpu_allowed, needs.depth, needs.people);
  if (!analysis) return std::unexpected(std::move(analysis.error()));
  // The analysis may share its maps with the document's slot, so focus is replaced on a copy.
  // Depth and people stay as found on the document's proxy.
  auto maps = std::make_shared<lq::core::AiMaps>(*analysis->maps);
  refocus(*maps, make_proxy(*image));
  layers.area_maps = std::move(maps);
  layers.area_maps_image = std::move(image);
  return {};
}

// Each tool contributes a difference from the image it was worked out on, scaled by its strength
// and its area's weight. Denoise forms the base, then sharpen and detail are added; rounding
// happens once, at the end.
Rgb16Image compose_restored_source(const AiRestoreLayers& layers) {
  const Rgb16Image& original = *layers.original;
  const std::size_t width = original.width, height = original.height;
  const AiRestoreLayer* denoise = layers.denoise ? &*layers.denoise : nullptr;
  const AiRestoreLayer* sharpen = layers.sharpen ? &*layers.sharpen : nullptr;
  const AiRestoreLayer* detail = layers.detail ? &*layers.detail : nullptr;
  for (const AiRestoreLayer* layer : {denoise, sharpen, detail})
    if (layer) check_same_size(*layer->image, original);
  if (denoise && denoise->ai_detail) check_same_size(*denoise->ai_detail, original);
  if (denoise && denoise->detail_layer)
    lq::check(denoise->detail_layer->size() == width * height, "compose_restored_source: detail layer size");

  const double a = denoise ? lq::clamp01(denoise->strength) : 0.0;
  const double b = sharpen ? lq::clamp01(sharpen->strength) : 0.0;
  const double c = detail ? lq::clamp01(detail->strength) : 0.0;
  // Colour is denoised twice as fast as brightness. At a = 0.3, half is 0.6: channels first move
  // 60% of the way, then (ln - ls) * -0.3 takes brightness back to 30%. From a = 0.5 on half stays
  // at 1, and at a = 1 the result is the denoised pixel.
  const double half = std::min(2.0 * a, 1.0);
  const double d = denoise ? denoise->sharpness : 0.0;
  const std::array<AreaUse, 3> areas = {area_use(layers, denoise != nullptr, 0),
                                        area_use(layers, sharpen != nullptr, 1),
                                        area_use(layers, detail != nullptr, 2)};
  // Decoding colours costs three table reads per pixel, so it is skipped unless an applied area
  // selects by points or lum; otherwise the masks are given black.
  const bool colour_needed = std::any_of(areas.begin(), areas.end(), [](const AreaUse& u) { return u.reads_colour; });
  const std::vector<double>* linear = colour_needed ? &linear_table() : nullptr;
  const lq::core::AiMaps* maps = layers.area_maps.get();
  const double fw = static_cast<double>(width), fh = static_cast<double>(height);

  const std::uint16_t* src = original.pixels.data();
  // A null pointer means the part is absent. Without a denoise, np falls back to the source pixel,
  // so n equals s and the denoise terms come out as zero.
  const std::uint16_t* den = denoise ? denoise->image->pixels.data() : nullptr;
  const std::uint16_t* aid = denoise && denoise->ai_detail ? denoise->ai_detail->pixels.data() : nullptr;
  const std::int16_t* plain = denoise && denoise->detail_layer ? denoise->detail_layer->data() : nullptr;
  const std::uint16_t* shp = sharpen ? sharpen->image->pixels.data() : nullptr;
  const std::uint16_t* det = detail ? detail->image->pixels.data() : nullptr;
  // The flag records which image the run used; it counts just while a denoise is there to supply
  // that image.
  const bool sharpen_on_n = layers.sharpen_on_denoise && denoise;
  const bool detail_on_n = layers.detail_on_denoise && denoise;

  Rgb16Image out;
  out.width = width;
  out.height = height;
  out.pixels.resize(original.pixels.size());
  std::uint16_t* dst = out.pixels.data();

  // Rows may run in parallel: each writes its own stretch of `dst` and just reads what is shared.
  // Anything added here that rows change in common would break this.
  lq::par::for_rows(height, [&](std::size_t y) {
    for (std::size_t xcol = 0; xcol < width; ++xcol) {
      const std::size_t index = y * width + xcol;
      const std::uint16_t* sp = src + index * 3;
      const std::uint16_t* np = den ? den + index * 3 : sp;
      double s[3], n[3], x[3], t[3] = {0.0, 0.0, 0.0}, v[3];
      for (int k = 0; k < 3; ++k) {
        s[k] = static_cast<double>(sp[k]);
        n[k] = static_cast<double>(np[k]);
      }
      // With a guide, the mix is worked out from it for this pixel; the brightness and colour
      // formula below serves layers without one.
      if (denoise && denoise->mix_guide) {
        const auto mixed = lq::core::mix_denoised_rows(*denoise->mix_guide, index, sp, np, static_cast<float>(a));
        for (int k = 0; k < 3; ++k) x[k] = static_cast<double>(mixed[k]);
      } else {
        const double ln = 0.2126 * n[0] + 0.7152 * n[1] + 0.0722 * n[2];
        const double ls = 0.2126 * s[0] + 0.7152 * s[1] + 0.0722 * s[2];
        for (int k = 0; k < 3; ++k) x[k] = s[k] + half * (n[k] - s[k]) + (ln - ls) * (a - half);
      }
      // Sharpness adds detail on top of the denoised pixel, from one source or the other. With n =
      // 20000, AI detail 21000 and d = 0.5, a channel gains 1000 * 0.8 * 0.5 = 400. The plain
      // layer has one value per pixel and adds it to all three channels alike, so 100 gives 100 *
      // 6 * 0.5 = 300 on each.
      if (d > 0.0) {
        if (aid) {
          for (int k = 0; k < 3; ++k) t[k] = (static_cast<double>(aid[index * 3 + k]) - n[k]) * 0.8 * d;
        } else if (plain) {
          const double value = static_cast<double>(plain[index]) * 6.0 * d;
          t[0] = t[1] = t[2] = value;
        }
      }
      const lq::Rgb colour = linear ? lq::Rgb{(*linear)[sp[0]], (*linear)[sp[1]], (*linear)[sp[2]]}
                                    : lq::Rgb{0.0, 0.0, 0.0};
      auto weight = [&](const AreaUse& use) {
        if (!use.area) return 1.0;
        const AreaMask& area = *use.area;
        const double m = lq::core::mask_weight(area.mask, static_cast<double>(xcol), static_cast<double>(y), fw, fh,
                                               colour, area.point_colours, maps, nullptr);
        const double l = lq::core::restore_luma_weight(area.mask, colour.r, colour.g, colour.b);
        const double outside = static_cast<double>(area.outside);
        // Scales the mask into the range from `outside` to 1. With m = 1, l = 0.5 and outside =
        // 0.2 the weight is 0.5 * 0.8 + 0.2 = 0.6; where the mask is 0 it is 0.2.
        return m * l * (1.0 - outside) + outside;
      };
      const double w_denoise = weight(areas[0]);
      // The weight scales the whole change from the original, added detail included, so a weight
      // of 0 gives the original pixel back.
      for (int k = 0; k < 3; ++k) v[k] = (x[k] + t[k] - s[k]) * w_denoise + s[k];
      if (shp) {
        const double w = weight(areas[1]);
        // The difference must be taken from the image the tool was run on. With s = 31000, n =
        // 30000 and a sharpened 30600 made from n, b = 0.5 and w = 1 add 300; measured from s it
        // would be -200, with the denoise change mixed in.
        const double* base = sharpen_on_n ? n : s;
        for (int k = 0; k < 3; ++k) v[k] += (static_cast<double>(shp[index * 3 + k]) - base[k]) * b * w;
      }
      if (det) {
        const double w = weight(areas[2]);
        const double* base = detail_on_n ? n : s;
        for (int k = 0; k < 3; ++k) v[k] += (static_cast<double>(det[index * 3 + k]) - base[k]) * c * w;
      }
      std::uint16_t* op = dst + index * 3;
      // The added differences can leave the 16-bit range, so the value is held to 0..65535 before
      // the cast.
      for (int k = 0; k < 3; ++k)
        op[k] = static_cast<std::uint16_t>(std::clamp(lq::round_half_away(v[k]), 0.0, 65535.0));
    }
  });
  return out;
}

// The passed document keeps its source, proxy and maps; the changes go into a copy. `source` must
// not be null, while null `layers` means that no tool is applied.
std::shared_ptr<Document> prepare_ai_source(const Document& document, std::shared_ptr<const Rgb16Image> source,
                                            std::shared_ptr<const AiRestoreLayers> layers) {
  auto made = copy_document(document);
  // The proxy is made before the next line moves `source` away.
  made->proxy = std::make_shared<const lq::core::RgbaImage>(make_proxy(*source));
  made->source = std::move(source);
  std::shared_ptr<const lq::core::AiMaps> old_maps;
  if (auto slot = document.ai_maps.lock(); slot && slot->has_value()) old_maps = **slot;
  // Depth and people planes are carried over, so steps that use them need no new model run; focus
  // alone is made again, since restoring changes sharpness. This needs the new proxy to be in
  // place.
  if (old_maps) {
    auto maps = std::make_shared<lq::core::AiMaps>(*old_maps);
    refocus(*maps, *made->proxy);
    *made->ai_maps.lock() = std::shared_ptr<const lq::core::AiMaps>(std::move(maps));
  }
  // No layers is stored as an empty optional, not as a null pointer inside a filled one.
  if (layers) made->ai_layers = std::move(layers);
  else made->ai_layers = std::nullopt;
  return made;
}

}  // namespace lq::app
