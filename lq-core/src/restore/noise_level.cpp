// Noise level: Immerkær's fast noise-variance estimate on 64 x 64 blocks of luma, blocks too
// dark or too bright skipped, the 10th percentile of the block values returned.
#include "lq/core/restore/noise_level.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <vector>

#include "lq/core/numeric.h"
#include "lq/core/par.h"

namespace lq::core {
namespace {

// Samples blocks from interleaved 16-bit RGB and measures how strongly neighbouring luma values
// disagree. Blocks run in parallel, each writing its own slot in `values` and `accepted`; the
// accepted ones are then gathered and sorted.
constexpr std::size_t kBlock = 64;
constexpr std::size_t kStride = 96;
constexpr std::size_t kMinSide = 66;
// Equals sqrt(pi / 2) / (6 · 62 · 62), where 62 is the side of a block without its border, so it
// must change along with kBlock.
constexpr double kScale = 5.434071008131721e-5;

}  // namespace

float estimate_noise_level(std::span<const std::uint16_t> pixels, std::size_t width, std::size_t height) {
  if (width < kMinSide || height < kMinSide) return 0.0f;
  // Dividing first keeps the size product from overflowing; the side check above rules out a zero
  // height.
  if (width > SIZE_MAX / 3 / height || pixels.size() != width * height * 3) return 0.0f;
  std::vector<std::pair<std::size_t, std::size_t>> origins;
  for (std::size_t y = 0; y + kBlock <= height; y += kStride)
    for (std::size_t x = 0; x + kBlock <= width; x += kStride) origins.emplace_back(x, y);

  std::vector<float> values(origins.size());
  std::vector<char> accepted(origins.size(), 0);
  par::for_rows(origins.size(), [&](std::size_t k) {
    const auto [bx, by] = origins[k];
    std::array<float, kBlock * kBlock> luma;
    for (std::size_t y = 0; y < kBlock; ++y)
      for (std::size_t x = 0; x < kBlock; ++x) {
        const std::uint16_t* p = pixels.data() + ((by + y) * width + bx + x) * 3;
        luma[y * kBlock + x] = (0.2126f * static_cast<float>(p[0]) + 0.7152f * static_cast<float>(p[1]) +
                                0.0722f * static_cast<float>(p[2])) /
                               65535.0f;
      }
    double luma_sum = 0.0, response = 0.0;
    for (std::size_t y = 1; y + 1 < kBlock; ++y)
      for (std::size_t x = 1; x + 1 < kBlock; ++x) {
        const auto at = [&](std::size_t xx, std::size_t yy) { return static_cast<double>(luma[yy * kBlock + xx]); };
        luma_sum += at(x, y);
        // The weights add up to 0, so flat areas and even slopes give no response.
        const double k = 4.0 * at(x, y) - 2.0 * (at(x - 1, y) + at(x + 1, y) + at(x, y - 1) + at(x, y + 1)) +
                         (at(x - 1, y - 1) + at(x + 1, y - 1) + at(x - 1, y + 1) + at(x + 1, y + 1));
        response += std::fabs(k);
      }
    const double mean = luma_sum / 3844.0;
    if (mean < 0.02 || mean > 0.97) return;
    // The factor 255 expresses the result in 8-bit levels.
    values[k] = static_cast<float>(response * kScale * 255.0);
    accepted[k] = 1;
  });
  std::vector<float> kept;
  for (std::size_t k = 0; k < values.size(); ++k)
    if (accepted[k]) kept.push_back(values[k]);
  if (kept.empty()) return 0.0f;
  std::sort(kept.begin(), kept.end());
  // With 25 accepted blocks this is the third smallest value; with fewer than ten, the smallest.
  return kept[kept.size() / 10];
}

}  // namespace lq::core
