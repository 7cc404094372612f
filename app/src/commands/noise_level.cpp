#include "lq/app/commands/noise_level.h"

#include <fmt/format.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdlib>

#include "lq/app/core/startup.h"
#include "lq/app/reply/json_writer.h"
#include "lq/app/ai/restore_layers.h"
#include "lq/core/restore/noise_level.h"

namespace lq::app {

namespace {

// The double that reads back as the shortest text of a single-precision value (4 → 4.0,
// 0.59f → 0.59), so replies show what the value means rather than its binary tail.
double as_shown(float v) { return std::strtod(fmt::format("{}", v).c_str(), nullptr); }

}  // namespace

std::string noise_level_json(float sigma) {
  // A level that is not a number proposes as a clean photo; an infinite one takes the caps.
  const double s = std::isnan(sigma) ? 0.0 : std::max(static_cast<double>(sigma), 0.0);
  const double strength = std::clamp(0.35 + 0.06 * s, 0.35, 0.95);
  const double sharpness = std::clamp(0.65 - 0.025 * s, 0.35, 0.65);
  JsonWriter w;
  w.begin_object().key("sigma");
  if (std::isfinite(sigma)) w.float_number(as_shown(sigma));
  else w.null();
  w.key("strength").float_number(as_shown(static_cast<float>(strength)));
  w.key("sharpness").float_number(as_shown(static_cast<float>(sharpness)));
  w.end_object();
  return w.take();
}

Outcome ai_noise_level_task(AppState& state, const Document& document) {
  if (auto cached = noise_estimate_for(state, document.key)) return JsonText{noise_level_json(*cached)};
  const auto start = std::chrono::steady_clock::now();
  // Always the photo before any AI tool, so the reading stays valid while tools come and go.
  std::shared_ptr<const lq::core::Rgb16Image> photo;
  if (document.ai_layers && *document.ai_layers) photo = unrestored_photo(**document.ai_layers);
  if (!photo) photo = document.source;
  const float sigma = lq::core::estimate_noise_level(photo->pixels, photo->width, photo->height);
  const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start);
  log_line(fmt::format("[ai] noise level {:.2f} of 255 ({} ms)", sigma, ms.count()));
  store_noise_estimate(state, document.key, sigma);
  return JsonText{noise_level_json(sigma)};
}

}  // namespace lq::app
