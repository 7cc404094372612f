#pragma once
// The applied AI tools of a photo, kept beside the original photo as layers: each tool's model
// output with its strength, sharpness and optional area. The working source that every render,
// export and send-back reads is composed from the original photo and these layers, so changing
// a strength or an area, or removing a tool, mixes the kept outputs again without a model run.
#include <array>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "lq/ai/files.h"
#include "lq/app/core/document.h"
#include "lq/core/image.h"
#include "lq/core/mask.h"
#include "lq/core/restore/denoise_mix.h"
#include "lq/core/steps.h"

namespace lq::core {
struct AiMaps;
}

namespace lq::app {

struct AiState;
struct AiSlotResult;
using lq::ai::RestoreKind;

// One applied tool.
struct AiRestoreLayer {
  std::string device;       // where the run went
  double seconds = 0.0;     // of the run (for denoise, plus the AI Detail pass)
  std::uint64_t tiles = 0;  // parts of the main run
  double megapixels = 0.0;
  std::shared_ptr<const lq::core::Rgb16Image> image;  // the model output, full size
  double strength = 0.0;                              // 0..1
  double sharpness = 0.0;                             // denoise only: how much detail is put back
  // Denoise only: the plain detail layer (one value per pixel, 16-bit steps), the AI Detail
  // model's output on the denoised photo, and the guide of the OKLab mix.
  std::shared_ptr<const std::vector<std::int16_t>> detail_layer;
  std::shared_ptr<const lq::core::Rgb16Image> ai_detail;
  std::shared_ptr<const lq::core::DenoiseMixGuide> mix_guide;
  RestoreKind kind = RestoreKind::denoise;
};

// Where a tool applies.
struct AreaMask {
  lq::core::MaskSpec mask;
  std::vector<double> point_colours;  // three linear values per colour-range point
  lq::core::ParamMap params;          // the area parameters as received
  float outside = 0.0f;               // share of the effect kept outside the area, 0..1
};

// The layers of a photo. Every member is shared, so a copy shares the pixels.
struct AiRestoreLayers {
  std::optional<AiRestoreLayer> denoise;
  std::optional<AiRestoreLayer> sharpen;
  std::optional<AiRestoreLayer> detail;
  std::shared_ptr<const lq::core::Rgb16Image> original;  // the photo before any AI tool
  std::array<std::shared_ptr<const AreaMask>, 3> areas;  // denoise, sharpen, detail
  // The AI maps of the areas that select AI regions, and the image their focus plane follows.
  std::shared_ptr<const lq::core::AiMaps> area_maps;
  std::shared_ptr<const lq::core::Rgb16Image> area_maps_image;
  bool sharpen_on_denoise = false;
  bool detail_on_denoise = false;
};

// The tool slot and the area slot (0, 1, 2) of a kind; both denoise kinds share one.
std::optional<AiRestoreLayer>& tool_slot(AiRestoreLayers& layers, RestoreKind kind);
const std::optional<AiRestoreLayer>& tool_slot(const AiRestoreLayers& layers, RestoreKind kind);
std::size_t area_slot(RestoreKind kind);
// Whether any of the three tool slots holds a layer.
bool any_tool_applied(const AiRestoreLayers& layers);
// The applied result in the AI layer slot of `kind`, or none.
std::optional<AiSlotResult> ai_layer_result(const AiRestoreLayers& layers, RestoreKind kind);
// Whether an area is set for the AI layer slot of `kind`.
bool ai_layer_has_area(const AiRestoreLayers& layers, RestoreKind kind);
// The photo as it was before the AI restore layers were mixed in.
std::shared_ptr<const lq::core::Rgb16Image> unrestored_photo(const AiRestoreLayers& layers);

// The area mask of the parameters ("mask…" keys and "areaOutside"), or none when they select no
// mask. Colour-range points are sampled on the working-size copy of `original`.
std::optional<AreaMask> build_area_mask(const lq::core::ParamMap& params, const lq::core::Rgb16Image& original);

// Makes `area_maps` ready for the areas that select AI regions (whether or not their tool is
// applied), with the focus plane made on the denoised photo when there is one; drops them when
// no area needs them. Fails with the analysis' text.
std::expected<void, std::string> remix_ai_layers(AiRestoreLayers& layers, const Document& document, AiState* ai,
                                                 bool gpu_allowed);

// The working source: the original photo with the applied layers mixed in at their strengths
// and areas.
lq::core::Rgb16Image compose_restored_source(const AiRestoreLayers& layers);

// The document rebuilt around a new working source: new proxy, the AI maps with their focus
// plane made anew, the given layers (none: no AI tools), empty caches; everything that names the
// photo is carried over.
std::shared_ptr<Document> prepare_ai_source(const Document& document,
                                            std::shared_ptr<const lq::core::Rgb16Image> source,
                                            std::shared_ptr<const AiRestoreLayers> layers);

}  // namespace lq::app
