#pragma once
// Sizes the face filters derive from the AI maps' face, exposed for tests and tools.
#include <cstddef>

#include "lq/core/filters.h"

namespace lq::core {

// Blemish spot radius in whole pixels (at least 1): from the face oval's width when the maps hold
// a face wider than 8 pixels of the picture, else from the picture's long side. size is 0..1.
std::size_t blemish_spot_radius(const AiMaps* maps, const FilterFrame& frame, double size);
// The fine blur radius of dark circles: 0.006 of five face widths with a face, else of the long
// side; at least 2.
double dark_circles_radius(const AiMaps* maps, const FilterFrame& frame);

}  // namespace lq::core
