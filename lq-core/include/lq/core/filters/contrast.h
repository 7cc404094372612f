#pragma once
// The values pro contrast takes from the whole picture's histogram.
#include <span>

#include "lq/core/numeric.h"

namespace lq::core {

struct ProContrastLevels {
  Rgb gain{1.0, 1.0, 1.0};  // grey-world gains over the mid-tones
  double lo = 1.0;          // black point
  double hi = 1.0;          // white point, at least lo + 0.05
};

// From the histogram statistic (the three mid-tone sums, their count, then the bin counts) and
// the cast correction cc (0..1). A channel whose gain would not be finite (no such colour in
// the mid-tones) keeps the gain 1.
ProContrastLevels pro_contrast_levels(std::span<const double> histogram, double cc);

}  // namespace lq::core
