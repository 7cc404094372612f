#pragma once
// Body and face reshaping as one inverse warp of the whole picture.
#include <utility>

namespace lq::core {

struct WarpModel;  // defined with the warp model's builder

// The point of the unwarped photo shown at (u, v) of the warped picture; fractions, limited to 0..1.
std::pair<double, double> warp_source_point(const WarpModel& warp, double u, double v);

}  // namespace lq::core
