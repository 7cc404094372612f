#pragma once
// Test stand-ins for the AI map lookup and the warp while their sources are not in the tree:
// tests set these hooks to give every region and point a value of their choosing.
#include <cstdint>
#include <functional>
#include <utility>

namespace lq::test {

// Weight of region `index` at (u, v); unset reads 0.
inline std::function<double(std::uint8_t, double, double)> fake_ai_weight;
// Source point of (u, v); unset is the identity.
inline std::function<std::pair<double, double>(double, double)> fake_warp;

}  // namespace lq::test
