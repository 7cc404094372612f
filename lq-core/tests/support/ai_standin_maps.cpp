// Weak stand-in of the AI map lookup while its source is not in the tree.
#include "ai_standin.h"
#include "lq/core/aimaps.h"

namespace lq::core {

[[gnu::weak]] double ai_map_weight(const AiMaps&, std::uint8_t kind, double u, double v) {
  return lq::test::fake_ai_weight ? lq::test::fake_ai_weight(kind, u, v) : 0.0;
}

}  // namespace lq::core
