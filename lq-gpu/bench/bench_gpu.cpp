// The GPU engine against the processor: the plane blur and core.basic on a 1600 x 1067 preview
// and at the largest size the device's buffer limit admits. The engine runs on the best Vulkan
// adapter (a real card where present, Mesa's software adapter otherwise); the processor runs on
// one thread (argument 1) or on all threads (argument 0).
#include <benchmark/benchmark.h>

#include <cmath>
#include <memory>
#include <random>

#include "lq/core/basic.h"
#include "lq/core/blur.h"
#include "lq/core/par.h"
#include "lq/gpu/context.h"

namespace {

using lq::gpu::GpuContext;

GpuContext* engine() {
  static const std::shared_ptr<GpuContext> ctx = [] {
    auto r = lq::gpu::start_gpu_engine({std::nullopt, std::string("1")}, lq::gpu::create_vulkan_instance,
                                       lq::gpu::builtin_shaders());
    return r ? *r : nullptr;
  }();
  return ctx.get();
}

struct Size {
  std::size_t width, height;
};

constexpr Size kPreview{1600, 1067};

// The largest 3:2 picture whose buffers of `bytes_per_pixel` fit the device's limit.
Size largest(std::size_t bytes_per_pixel) {
  const GpuContext* ctx = engine();
  const double pixels = ctx ? static_cast<double>(ctx->max_buffer_size - 16) / static_cast<double>(bytes_per_pixel) : 0;
  const auto h = static_cast<std::size_t>(std::floor(std::sqrt(pixels / 1.5)));
  return {h * 3 / 2, h};
}

Size size_of(const benchmark::State& state, std::size_t bytes_per_pixel) {
  return state.range(1) == 0 ? kPreview : largest(bytes_per_pixel);
}

std::vector<float> plane(std::size_t n) {
  std::vector<float> v(n);
  std::mt19937 rng(1);
  std::uniform_real_distribution<float> d(0.0f, 1.0f);
  for (float& x : v) x = d(rng);
  return v;
}

lq::core::RgbaImage picture(Size s) {
  std::vector<float> px(s.width * s.height * 4);
  for (std::size_t y = 0; y < s.height; ++y)
    for (std::size_t x = 0; x < s.width; ++x) {
      float* p = &px[(y * s.width + x) * 4];
      const float u = static_cast<float>(x) / static_cast<float>(s.width);
      const float v = static_cast<float>(y) / static_cast<float>(s.height);
      p[0] = u * u;
      p[1] = 0.5f + 0.4f * std::sin(12.0f * u + 7.0f * v);
      p[2] = v * (1.0f - u);
      p[3] = 1.0f;
    }
  return lq::core::RgbaImage(s.width, s.height, std::move(px));
}

const lq::core::BasicParams& basic_params() {
  // clang-format off
  static const lq::core::BasicParams p = lq::core::resolve_basic_parameters(
      {{"exposure", 0.4}, {"contrast", 20}, {"highlights", -40}, {"shadows", 30}, {"clarity", 25}, {"texture", 15},
       {"dehaze", 10}, {"vibrance", 25}, {"vignette", -30}, {"glow", 20}, {"grain", 15}, {"hue_red", 20}});
  // clang-format on
  return p;
}

// Argument 0: 0 for the GPU engine, 1 for the processor on one thread, 2 on all threads.
// Argument 1: 0 for the preview size, 1 for the largest size.
bool gpu_run(benchmark::State& state) {
  if (state.range(0) != 0) return false;
  if (!engine()) state.SkipWithError("no Vulkan device");
  return true;
}

void BM_GpuBlur(benchmark::State& state) {
  const bool gpu = gpu_run(state);
  if (gpu && !engine()) return;
  const Size s = size_of(state, 4);
  const double radius = 0.03 * static_cast<double>(std::max(s.width, s.height));
  const auto values = plane(s.width * s.height);
  std::unique_ptr<lq::par::ThreadLimit> limit = state.range(0) == 1 ? std::make_unique<lq::par::ThreadLimit>(1)
                                                                    : nullptr;
  for (auto _ : state) {
    if (gpu) {
      auto out = engine()->blur(values, s.width, s.height, radius);
      if (!out) state.SkipWithError("declined");
      benchmark::DoNotOptimize(out);
    } else {
      auto out = lq::core::box_blur_plane(values, s.width, s.height, radius, nullptr);
      benchmark::DoNotOptimize(out->data());
    }
  }
  state.counters["pixels"] = static_cast<double>(s.width * s.height);
}

void BM_GpuBasic(benchmark::State& state) {
  const bool gpu = gpu_run(state);
  if (gpu && !engine()) return;
  const lq::core::RgbaImage image = picture(size_of(state, 16));
  std::unique_ptr<lq::par::ThreadLimit> limit = state.range(0) == 1 ? std::make_unique<lq::par::ThreadLimit>(1)
                                                                    : nullptr;
  const lq::core::PictureGeometry frame{image.width, image.height, 0, 0};
  for (auto _ : state) {
    if (gpu) {
      auto out = engine()->basic(image, basic_params(), frame);
      if (!out) state.SkipWithError("declined");
      benchmark::DoNotOptimize(out);
    } else {
      auto out = lq::core::apply_basic_in_place(image, basic_params(), lq::core::RenderContext{});
      benchmark::DoNotOptimize(out->pixels.data());
    }
  }
  state.counters["pixels"] = static_cast<double>(image.width * image.height);
}

void args(benchmark::internal::Benchmark* b) {
  b->ArgNames({"path", "largest"})->Unit(benchmark::kMillisecond)->UseRealTime();
  for (int size : {0, 1})
    for (int path : {0, 1, 2}) b->Args({path, size});
}

BENCHMARK(BM_GpuBlur)->Apply(args);
BENCHMARK(BM_GpuBasic)->Apply(args);

}  // namespace
