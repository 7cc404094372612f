// Spot numbers: a dust spot packed into one whole number, as steps and the page carry it.
#include <array>
#include <cmath>
#include <string>

#include "lq/core/restore/dust.h"

namespace lq::core {
namespace {

// round(x) held to lo..hi; NaN gives lo.
double rounded_within(double x, double lo, double hi) {
  const double r = std::round(x);
  // The negated comparison also catches NaN, which would pass a plain r < lo test.
  if (!(r >= lo)) return lo;
  return r > hi ? hi : r;
}

const std::array<std::string, kMaxDustSpots>& spot_keys() {
  // Built on first use and then shared, so lookups do not create strings.
  static const auto keys = [] {
    std::array<std::string, kMaxDustSpots> k;
    for (std::size_t i = 0; i < k.size(); ++i) k[i] = "spot" + std::to_string(i);
    return k;
  }();
  return keys;
}

}  // namespace

double pack_spot(const DustSpot& spot) {
  const double U = rounded_within(spot.u * 10000.0, 0.0, 10000.0);
  const double V = rounded_within(spot.v * 10000.0, 0.0, 10000.0);
  // R is at least 1, which lets unpack_spot treat a remainder of 0 as no spot.
  const double R = rounded_within(spot.r * 10000.0, 1.0, 999.0);
  // V has 10001 possible values, hence that base. U = 5000, V = 2500 and R = 120 pack to
  // 50007500120. The largest result is near 1e11, which a double holds exactly.
  return 1000.0 * (10001.0 * U + V) + R;
}

std::optional<DustSpot> unpack_spot(double value) {
  if (!std::isfinite(value) || value < 1.0) return std::nullopt;
  const double t = std::round(value);
  // Peels the parts off in reverse: 50007500120 leaves R = 120 and q = 50007500, which splits into
  // V = 2500 and U = 5000.
  const double R = std::fmod(t, 1000.0);
  const double q = std::round((t - R) / 1000.0);
  const double V = std::fmod(q, 10001.0);
  const double U = std::round((q - V) / 10001.0);
  if (!(R >= 1.0) || !(U <= 10000.0)) return std::nullopt;
  return DustSpot{U / 10000.0, V / 10000.0, R / 10000.0};
}

std::optional<DustSpot> next_spot(const ParamMap& params, SpotCursor& cursor) {
  const auto& keys = spot_keys();
  while (cursor.next < keys.size()) {
    const auto it = params.find(keys[cursor.next]);
    // Advances before the tests, so an absent or invalid key is passed over and the next call
    // resumes after the last key tried.
    ++cursor.next;
    if (it == params.end()) continue;
    if (auto spot = unpack_spot(it->second)) return spot;
  }
  return std::nullopt;
}

std::vector<DustSpot> collect_spots(const ParamMap& params) {
  std::vector<DustSpot> spots;
  spots.reserve(4);
  SpotCursor cursor;
  while (auto spot = next_spot(params, cursor)) spots.push_back(*spot);
  return spots;
}

}  // namespace lq::core
