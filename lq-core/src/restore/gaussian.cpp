// Gaussian weights shared by the restoration tools.
#include <algorithm>
#include <cmath>

#include "lq/core/par.h"
#include "restore_internal.h"

namespace lq::core::restore_detail {

// Samples the bell curve at whole offsets from the middle tap and divides by the total, so that
// flat areas keep their level. Sigma 1 gives r = 3 and seven taps; NaN takes the early return.
std::vector<double> gaussian_weights(double sigma) {
  if (!(sigma > 0.0)) return {0.0, 1.0, 0.0};
  const std::size_t r = std::max<std::size_t>(1, to_index(std::ceil(3.0 * sigma), 4096));
  std::vector<double> taps(2 * r + 1);
  double total = 0.0;
  for (std::size_t i = 0; i < taps.size(); ++i) {
    const double d = static_cast<double>(i) - static_cast<double>(r);
    taps[i] = std::exp(-d * d / (2.0 * sigma * sigma));
    total += taps[i];
  }
  for (double& t : taps) t /= total;
  return taps;
}

}  // namespace lq::core::restore_detail
