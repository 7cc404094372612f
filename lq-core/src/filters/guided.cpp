// The guided filter and the halo guard. Every mean is a `blur_plane` of the caller's radius,
// taken in a fixed order: a tiled render replays large blurs by call order.
#include "lq/core/filters/guided.h"

#include <algorithm>
#include <utility>

#include "lq/core/blur.h"
#include "lq/core/numeric.h"
#include "lq/core/par.h"

namespace lq::core {
namespace {

constexpr std::size_t kGrain = std::size_t{1} << 16;

// body(i) for every element, spread over the pool; element-wise steps write only element i.
template <class Body>
void for_elements(std::size_t n, Body&& body) {
  par::for_chunks(n, kGrain, [&](std::size_t b, std::size_t e) {
    for (std::size_t i = b; i < e; ++i) body(i);
  });
}

}  // namespace

std::expected<Floats, Cancelled> guided_filter(std::span<const float> guide, std::span<const float> input,
                                               std::size_t width, std::size_t height, double radius, double eps,
                                               const RenderContext& context) {
  const std::size_t n = checked_mul(width, height);
  check(guide.size() == n && input.size() == n, "Plane dimensions do not match buffer length.");
  const auto blur = [&](std::span<const float> plane) { return blur_plane(context, plane, width, height, radius); };

  auto mean_i = blur(guide);
  if (!mean_i) return std::unexpected(Cancelled{});
  auto mean_p = blur(input);
  if (!mean_p) return std::unexpected(Cancelled{});
  Floats mean_ii, mean_ip;
  {
    Floats sq(n);
    for_elements(n, [&](std::size_t i) { sq[i] = guide[i] * guide[i]; });
    auto m = blur(sq);
    if (!m) return std::unexpected(Cancelled{});
    mean_ii = std::move(*m);
    for_elements(n, [&](std::size_t i) { sq[i] = guide[i] * input[i]; });
    m = blur(sq);
    if (!m) return std::unexpected(Cancelled{});
    mean_ip = std::move(*m);
  }

  // a and b overwrite the two means they are made from (element i reads only element i).
  Floats& a = mean_ii;
  Floats& b = mean_ip;
  const Floats& mi = *mean_i;
  const Floats& mp = *mean_p;
  for_elements(n, [&](std::size_t i) {
    const double m_i = mi[i], m_p = mp[i];
    const double var = std::max(static_cast<double>(mean_ii[i]) - m_i * m_i, 0.0);
    const double av = (static_cast<double>(mean_ip[i]) - m_i * m_p) / (var + eps);
    const double bv = m_p - av * m_i;
    a[i] = static_cast<float>(av);
    b[i] = static_cast<float>(bv);
  });
  mean_i = Floats{};
  mean_p = Floats{};

  auto mean_a = blur(a);
  if (!mean_a) return std::unexpected(Cancelled{});
  a = Floats{};
  auto mean_b = blur(b);
  if (!mean_b) return std::unexpected(Cancelled{});
  b = Floats{};

  Floats out = std::move(*mean_a);
  const Floats& mb = *mean_b;
  for_elements(n, [&](std::size_t i) { out[i] = out[i] * guide[i] + mb[i]; });
  return out;
}

std::expected<Floats, Cancelled> guard_mean(std::span<const float> luma, Floats base, std::size_t width,
                                            std::size_t height, double radius, double halo_guard,
                                            const RenderContext& context) {
  if (!(halo_guard > 0.0)) return base;
  auto g = guided_filter(luma, luma, width, height, radius, kHaloGuardEps, context);
  if (!g) return std::unexpected(Cancelled{});
  check(base.size() == g->size(), "Plane dimensions do not match buffer length.");
  for_elements(base.size(), [&](std::size_t i) {
    const double bv = base[i];
    base[i] = static_cast<float>(bv + halo_guard * (static_cast<double>((*g)[i]) - bv));
  });
  return base;
}

}  // namespace lq::core
