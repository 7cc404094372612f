// Weak stand-in of the warp lookup while its source is not in the tree.
#include "ai_standin.h"
#include "lq/core/warp.h"

namespace lq::core {

[[gnu::weak]] std::pair<double, double> warp_source_point(const WarpModel&, double u, double v) {
  return lq::test::fake_warp ? lq::test::fake_warp(u, v) : std::pair{u, v};
}

}  // namespace lq::core
