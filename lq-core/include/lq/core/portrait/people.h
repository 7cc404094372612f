#pragma once
// The people stage of the AI maps: class probabilities from the segmentation's raw scores, and
// the five people planes (face skin, body skin, hair, clothes, person).
#include <cstddef>
#include <span>
#include <vector>

#include "lq/core/aimaps.h"

namespace lq::core {

// Softmax over each complete run of n values, in place; a shorter tail stays as it is.
void softmax_chunks(std::span<float> values, std::size_t n);
// The five people planes of a W x H grid sampled from one result, before refinement; all 0
// outside the result's box (and without a usable result).
std::vector<std::vector<float>> sample_people_planes(std::size_t W, std::size_t H, const PeopleMap* source);
// Replaces the maps' people planes from the last of `count` segmentation results.
void build_people_planes(AiMaps& maps, std::span<const PeopleMap> results, std::size_t count);

}  // namespace lq::core
