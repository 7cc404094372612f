#pragma once
// Test helpers for kernels built on blur_plane: a graphics card that records every blur it is
// asked for (and then declines, or answers with a constant plane), optionally raising the
// cancel flag at a chosen call.
#include <cstddef>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "lq/core/gpu.h"

namespace lq::core::testing {

struct RecordedBlur {
  std::vector<float> values;
  std::size_t width = 0;
  std::size_t height = 0;
  double radius = 0.0;
};

class BlurRecorder : public GpuEngine {
 public:
  std::vector<RecordedBlur> calls;
  std::optional<float> constant;      // answer every blur with this value instead of declining
  CancelFlag* cancel_flag = nullptr;  // raised when the call numbered cancel_at (0-based) arrives
  std::size_t cancel_at = static_cast<std::size_t>(-1);

  std::string name() const override { return "recorder"; }
  std::optional<Floats> blur(std::span<const float> values, std::size_t width, std::size_t height,
                             double radius) override {
    if (cancel_flag && calls.size() == cancel_at) cancel_flag->store(true);
    calls.push_back({{values.begin(), values.end()}, width, height, radius});
    if (constant) return Floats(values.size(), *constant);
    return std::nullopt;
  }
  std::optional<RgbaImage> basic(const RgbaImage&, const ParamMap&, const PictureGeometry&) override {
    return std::nullopt;
  }

  std::vector<double> radii() const {
    std::vector<double> out;
    for (const auto& c : calls) out.push_back(c.radius);
    return out;
  }
};

}  // namespace lq::core::testing
