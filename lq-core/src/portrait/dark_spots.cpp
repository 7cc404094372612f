// Dark-spot response: line closings in four directions, the smallest minus the cell's value.
#include <vector>

#include "lq/core/filters/portrait_ops.h"
#include "lq/core/numeric.h"
#include "lq/core/portrait/face_reading.h"

namespace lq::core {

std::vector<float> dark_spot_response(std::span<const float> values, std::size_t width, std::size_t height,
                                      std::size_t k) {
  const std::size_t cells = checked_mul(width, height);
  check(values.size() >= cells, "dark_spot_response: fewer values than cells");
  const Floats depth = line_closing_depth(values.first(cells), width, height, k);
  return {depth.begin(), depth.end()};
}

}  // namespace lq::core
