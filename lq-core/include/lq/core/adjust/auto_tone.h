#pragma once
// Automatic tone: proposes "core.basic" values from the photo itself. Tone statistics measured
// on a small copy classify the scene (normal, night, warm, foggy); fixed rules derive each
// value; two trial renders on the copy then correct whites and blacks. Sky pixels of the AI
// maps are kept from driving the ground's tone.
#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>
#include <utility>
#include <vector>

#include "lq/core/image.h"

namespace lq::core {

struct AiMaps;

// Luma L is the sRGB-encoded Rec. 709 luma of a pixel.
struct ToneStats {
  double p0_5 = 0, p1 = 0, p5 = 0, p10 = 0, p50 = 0, p90 = 0, p95 = 0, p99 = 0, p99_5 = 0;  // of all pixels
  double ground_p50 = 0, ground_p10 = 0, ground_p90 = 0;        // of the pixels that are not sky
  double sky_p90 = 0;                                           // of the sky pixels (0 without any)
  double sky_share = 0;                                         // mean sky weight
  double saturation = 0;                                        // mean (max − min) / max of ground pixels
  double neutral_r = 0.18, neutral_g = 0.18, neutral_b = 0.18;  // mean linear colour of neutral pixels
  double highlight_warmth = 0;                                  // mean R′ − B′ of the brightest tenth
};

enum class Scene : std::uint8_t { normal = 0, night = 1, warm = 2, foggy = 3 };

struct AutoToneResult {
  // "core.basic" keys in a fixed order, values rounded for the controls.
  std::vector<std::pair<std::string_view, double>> values;
  Scene scene = Scene::normal;
};

// "normal", "night", "warm" or "foggy".
std::string_view scene_name(Scene scene);

// Statistics of a linear image; `sky` holds one weight per pixel in row order (or fewer:
// missing weights count as 0).
ToneStats measure_tone(const RgbaImage& image, std::span<const float> sky);
// The proposal for a photo in linear light, with its AI maps when there are any. Cannot fail.
AutoToneResult auto_tone(const RgbaImage& image, const AiMaps* maps);

}  // namespace lq::core
